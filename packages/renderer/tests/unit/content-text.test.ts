import { describe, expect, it } from "vitest";
import type { Entity, FilePreviewDto, FilePreviewEntry, TextItem } from "../../src/host/types";
import {
  HIGHLIGHT_MAX_CHARS,
  flattenTokens,
  grammarFor,
  grammarForItem,
  maskedLabel,
  splitChunks,
  styleChunk,
} from "../../src/shared/content-chunks";
import { reasonLine, showsFileText, singleEntry, singleEntryText } from "../../src/shared/file-preview-model";
import { viewModeLabel } from "../../src/shared/preview-interaction";

const secret = (start: number, end: number, subtype?: string): Entity => ({
  type: "secret",
  value: "x",
  position: [start, end],
  ...(subtype !== undefined ? { attributes: { subtype } } : {}),
});
const color = (value: string, at: number): Entity => ({ type: "color", value, position: [at, at + value.length] });
const textItem = (text: string, extra: Partial<TextItem> = {}): TextItem => ({
  id: "t",
  kind: "text",
  text,
  formats: [],
  entities: [],
  manualSecret: false,
  capturedAt: 0,
  updatedAt: 0,
  pinned: false,
  collectionId: null,
  ...extra,
});

describe("grammars", () => {
  it.each([
    [[{ format: "code", category: "code", language: "python" }], "python"],
    [[{ format: "code", category: "code", language: "cobol" }, { format: "json", category: "data" }], "json"],
    [[{ format: "markdown", category: "markup" }], "markdown"],
    [[{ format: "csv", category: "data" }], null],
    [[], null],
  ])("%j picks %s", (formats, grammar) => {
    expect(grammarFor(formats)).toBe(grammar);
  });

  it("colours up to 50,000 characters and no more", () => {
    const formats = [{ format: "json", category: "data" }];
    expect(grammarForItem(textItem("a".repeat(HIGHLIGHT_MAX_CHARS), { formats }))).toBe("json");
    expect(grammarForItem(textItem("a".repeat(HIGHLIGHT_MAX_CHARS + 1), { formats }))).toBeNull();
    expect(grammarForItem(textItem("short cut", { formats, fullTextLength: 60_000 }))).toBeNull();
  });
});

describe("splitChunks", () => {
  it("cuts secrets and colours out of the plain text", () => {
    const text = "key=SECRET and #ff0000 end";
    const chunks = splitChunks([color("#ff0000", 15), secret(4, 10)], text);
    expect(chunks.map((c) => [c.kind, c.text])).toEqual([
      ["plain", "key="],
      ["secret", "SECRET"],
      ["plain", " and "],
      ["color", "#ff0000"],
      ["plain", " end"],
    ]);
  });

  it("drops a colour inside a secret, a second overlapping colour, and entities past the text", () => {
    const text = "#fff #000000";
    expect(splitChunks([secret(0, 4), color("#fff", 0)], text).map((c) => c.kind)).toEqual(["secret", "plain"]);
    expect(splitChunks([color("#000000", 5), color("#000", 5)], text).map((c) => [c.kind, c.text])).toEqual([
      ["plain", "#fff "],
      ["color", "#000000"],
    ]);
    expect(splitChunks([color("#abcdef", 20)], text)).toEqual([{ key: "p0", kind: "plain", text, start: 0 }]);
  });

  it("never styles a secret's text and styles plain text by its spans", () => {
    const text = "let a=SECRET;";
    const spans = flattenTokens(
      [[
        { offset: 0, content: "let", color: "var(--k)", fontStyle: 2 },
        { offset: 3, content: " a=", color: undefined },
        { offset: 6, content: "SECRET;", color: "var(--s)", fontStyle: 1 },
      ]],
      text.length,
    )!;
    const chunks = splitChunks([secret(6, 12)], text);
    expect(chunks.map((c) => c.kind)).toEqual(["plain", "secret", "plain"]);
    expect(styleChunk(chunks[0], spans)).toEqual([
      { key: "s0", text: "let", color: "var(--k)", bold: true },
      { key: "s3", text: " a=" },
    ]);
    expect(styleChunk(chunks[2], spans)).toEqual([{ key: "s12", text: ";", color: "var(--s)", italic: true }]);
  });

  it("gives up on tokens that overlap or run past the text", () => {
    expect(flattenTokens([[{ offset: 0, content: "ab" }, { offset: 1, content: "b" }]], 2)).toBeNull();
    expect(flattenTokens([[{ offset: 0, content: "abc" }]], 2)).toBeNull();
    expect(flattenTokens([[{ offset: 0, content: "" }, { offset: 0, content: "ab" }]], 2)).toEqual([
      { start: 0, end: 2, color: undefined, fontStyle: undefined },
    ]);
  });

  it.each([
    ["aws-key", "[AWS-KEY]"],
    ["", "•••••"],
    [undefined, "•••••"],
  ])("masks a secret with subtype %j as %s", (subtype, label) => {
    expect(maskedLabel(secret(0, 1, subtype))).toBe(label);
  });
});

describe("view mode label", () => {
  it.each([
    [{ peekingOriginal: true, chainExports: true, mode: "diff" as const, showsFileText: true }, "file contents"],
    [{ peekingOriginal: true, chainExports: false, mode: "result" as const, showsFileText: false }, "original"],
    [{ peekingOriginal: false, chainExports: true, mode: "diff" as const, showsFileText: false }, "result · exports on apply"],
    [{ peekingOriginal: false, chainExports: false, mode: "diff" as const, showsFileText: false }, "diff"],
    [{ peekingOriginal: false, chainExports: false, mode: "result" as const, showsFileText: false }, "result"],
  ])("%j reads %s", (input, label) => {
    expect(viewModeLabel(input)).toBe(label);
  });
});

describe("file preview", () => {
  const dto = (entries: FilePreviewEntry[], total = entries.length): FilePreviewDto => ({ entries, total });

  it.each([
    [[{ kind: "file", name: "a", byteSize: 1 }, { kind: "missing", name: "b" }, { kind: "file", name: "c", byteSize: 1 }], "One of these files is no longer where you copied it from", null],
    [[{ kind: "changed", name: "a", byteSize: 1 }, { kind: "missing", name: "b" }], "One of these files changed since you copied it", "Load previews"],
    [[{ kind: "changed", name: "a", byteSize: 1 }], "Changed since you copied it", "Load preview"],
    [[{ kind: "external", name: "a" }, { kind: "external", name: "b" }], "2 of these files are on another drive", "Load previews"],
    [[{ kind: "denied", name: "a", byteSize: 3 }], "Tervo isn’t allowed to read this file. Copy it again from its folder to see a preview.", null],
    [[{ kind: "unavailable", name: "a" }, { kind: "unavailable", name: "b" }, { kind: "folder", name: "c" }], "2 of these files couldn’t be read", null],
  ] as [FilePreviewEntry[], string, string | null][])("reason line %#", (entries, text, button) => {
    expect(reasonLine(dto(entries))).toEqual({ text, button });
  });

  it("offers no load for the file of an image item", () => {
    expect(reasonLine(dto([{ kind: "external", name: "a.png" }]), false)).toEqual({ text: "On another drive", button: null });
  });

  it("has no reason line when every entry previews", () => {
    expect(reasonLine(dto([{ kind: "folder", name: "a" }]))).toBeNull();
  });

  it("finds the single entry while ready and while loading over a previous answer", () => {
    const text: FilePreviewEntry = { kind: "text", name: "a.txt", byteSize: 3, text: "abc", truncated: false, formats: [], entities: [] };
    expect(singleEntry({ kind: "ready", dto: dto([text]) })).toBe(text);
    expect(singleEntry({ kind: "loading", previous: dto([text]) })).toBe(text);
    expect(singleEntry({ kind: "loading" })).toBeNull();
    expect(singleEntry({ kind: "ready", dto: dto([text], 2) })).toBeNull();
    expect(singleEntryText({ kind: "ready", dto: dto([{ ...text, truncated: true }]) })).toBeNull();
    expect(singleEntryText({ kind: "ready", dto: dto([text]) })).toBe("abc");
    expect(showsFileText({ kind: "loading", previous: dto([text]) })).toBe(false);
    expect(showsFileText({ kind: "ready", dto: dto([{ ...text, text: "" }]) })).toBe(false);
  });
});

describe("text pieces", () => {
  it("cuts long texts after line breaks only and moves entities with their piece", async () => {
    const { textPieces, PIECE_CHARS } = await import("../../src/shared/content-text");
    const line = "x".repeat(99) + "\n";
    const text = line.repeat((PIECE_CHARS / 100) * 3) + "#fff";
    const pieces = textPieces(text, [color("#fff", text.length - 4)]);
    expect(pieces.map((p) => p.text).join("")).toBe(text);
    expect(pieces.length).toBeGreaterThan(2);
    for (const piece of pieces.slice(0, -1)) expect(piece.text.endsWith("\n")).toBe(true);
    const last = pieces[pieces.length - 1];
    expect(last.entities).toEqual([color("#fff", last.text.length - 4)]);
    // A text without line breaks stays one piece.
    expect(textPieces("y".repeat(PIECE_CHARS * 3), [])).toHaveLength(1);
  });
});
