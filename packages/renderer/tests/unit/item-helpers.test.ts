import { describe, expect, it } from "vitest";
import type { ClipboardItemDto, Entity } from "../../src/host/types";
import {
  baseName,
  capDisplayText,
  containsSecret,
  fileEntryLabel,
  fileEntryMeta,
  fileEntryStatus,
  fileEntrySummary,
  formatBadges,
  formatBytes,
  hasDetectedSecret,
  swatchAndSecretEntities,
  isEditable,
  isHugeText,
  metadataBadges,
  objectLabel,
  rowPreview,
  tooLargeMessage,
  typeBadge,
} from "../../src/shared/item-helpers";
import { foldName, foldNameNfc } from "../../src/shared/collection-name";

const base = { id: "i", capturedAt: 0, updatedAt: 0, pinned: false, collectionId: null };
const text = (t: string, extra: Record<string, unknown> = {}): ClipboardItemDto =>
  ({ ...base, kind: "text", text: t, formats: [], entities: [], manualSecret: false, ...extra }) as ClipboardItemDto;
const files = (paths: string[]): ClipboardItemDto => ({ ...base, kind: "files", paths });
const color = (value: string, at = 0): Entity => ({ type: "color", value, position: [at, at + value.length] });

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10_240, "10 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [10 * 1_048_576, "10 MB"],
    [5 * 1024 ** 4, "5242880 MB"],
  ])("%d bytes read %s", (n, expected) => {
    expect(formatBytes(n)).toBe(expected);
  });
});

describe("rowPreview", () => {
  it.each([
    [text("a\r\nb\nc"), { text: "a ↵ b ↵ c", muted: false }],
    [text("\n \n\t"), { text: "(empty)", muted: true }],
    [text("x".repeat(300)), { text: "x".repeat(200), muted: false }],
    [files(["/"]), { text: "[1 file]", muted: true }],
    [files(["/a/b/.."]), { text: "[1 file]", muted: true }],
    [files(["/a/folder/"]), { text: "folder", muted: true, isFileName: true }],
    [files(["/a/b.txt", "/c"]), { text: "[2 files]", muted: true }],
    [
      { ...base, kind: "image", imageUrl: "", mimeType: "image/png", dimensions: { width: 3, height: 2 }, byteSize: 2048 },
      { text: "[3×2 · 2.0 KB]", muted: true },
    ],
    [
      { ...base, kind: "object", byteSize: 10, text: "", formats: [], entities: [], manualSecret: false, labelUti: "com.adobe.pdf", source: { appName: "Evince" } },
      { text: "[Evince PDF · 10 B]", muted: true },
    ],
  ] as [ClipboardItemDto, object][])("%#", (item, expected) => {
    expect(rowPreview(item)).toEqual(expected);
  });

  it("counts code points, not UTF-16 units", () => {
    expect([...rowPreview(text("😀".repeat(250))).text]).toHaveLength(200);
  });
});

describe("baseName and objectLabel", () => {
  it.each([
    ["/a/b.txt", "b.txt"],
    ["/a/./b/", "b"],
    ["/", "/"],
    ["..", ".."],
    ["/a/..", "/a/.."],
  ])("baseName(%s) is %s", (path, expected) => expect(baseName(path)).toBe(expected));

  it("labels objects by their type and source", () => {
    const object = (labelUti?: string, appName?: string) =>
      ({ ...base, kind: "object", byteSize: 1, text: "", formats: [], entities: [], manualSecret: false, labelUti, source: appName ? { appName } : {} }) as never;
    expect(objectLabel(object("com.adobe.pdf"))).toBe("PDF");
    expect(objectLabel(object(undefined, "Inkscape"))).toBe("Inkscape object");
    expect(objectLabel(object())).toBe("object");
    expect(objectLabel(object(), "thing")).toBe("thing");
  });
});

describe("badges", () => {
  it("names a text that is one colour COLOR, else its first format", () => {
    expect(typeBadge(text("#0a84ff", { entities: [color("#0a84ff")] }))).toBe("COLOR");
    expect(
      typeBadge(text("#0a84ff", { entities: [color("#0a84ff"), color("#fff")], formats: [{ format: "css", category: "code" }] })),
    ).toBe("CSS");
    expect(typeBadge(text("plain"))).toBe("TEXT");
    expect(typeBadge(text("x", { formats: [{ format: "timestamp", category: "data" }] }))).toBe("TIME");
    expect(typeBadge(text("x", { formats: [{ format: "markdown", category: "markup" }] }))).toBe("MD");
    expect(typeBadge(files(["/a"]))).toBe("FILE");
  });

  it("writes format badges by category, language and format", () => {
    const item = text("x", {
      formats: [
        { format: "code", category: "code", language: "python" },
        { format: "json", category: "data" },
        { format: "text", category: "text" },
        { format: "yaml", category: "data", language: "" },
      ],
    });
    expect(formatBadges(item)).toEqual(["CODE · PYTHON", "DATA · JSON", "TEXT", "DATA · YAML"]);
    expect(metadataBadges(text("plain"))).toEqual(["TEXT"]);
    expect(
      metadataBadges({ ...base, kind: "object", byteSize: 1, text: "", formats: [{ format: "xml", category: "markup" }], entities: [], manualSecret: false, textUti: "public.mathml" }),
    ).toEqual(["OBJECT", "MATHML", "MARKUP · XML"]);
  });
});

describe("tests of items", () => {
  it("tells a secret flagged by hand from a detected one", () => {
    const flagged = text("x", { manualSecret: true });
    expect(containsSecret(flagged)).toBe(true);
    expect(hasDetectedSecret(flagged)).toBe(false);
    const detected = text("x", { entities: [{ type: "secret", value: "x", position: [0, 1] }] });
    expect(hasDetectedSecret(detected)).toBe(true);
  });

  it("edits only whole, analysed texts", () => {
    expect(isEditable(text("x"))).toBe(true);
    expect(isEditable(text("x", { oversized: true }))).toBe(false);
    expect(isEditable(text("x", { fullTextLength: 30_000 }))).toBe(false);
    expect(isHugeText(text("x", { fullTextLength: 16_000_001 }))).toBe(true);
    expect(isHugeText(text("x", { fullTextLength: 16_000_000 }))).toBe(false);
  });

  it("words the too-large message with the full size", () => {
    expect(tooLargeMessage(text("x", { fullTextLength: 2 * 1_048_576 }))).toMatch(/^This item is 2\.0 MB, larger than Tervo analyzes/);
  });
});

describe("capDisplayText", () => {
  it.each([
    ["30,000 characters on short lines", ("x".repeat(99) + "\n").repeat(300), 0],
    ["one 10,001-character line in 30,000", "x".repeat(10_001) + "\n" + "y".repeat(19_998), 10_000],
    ["a long last line", "a\n".repeat(5_000) + "z".repeat(10_001), 10_001 + 10_000 - 20_000],
    ["exactly 10,000 on one line", "x".repeat(10_000), 0],
  ])("%s", (_name, input, hidden) => {
    const out = capDisplayText(input);
    expect(out.hiddenChars).toBe(hidden);
    expect(out.text.length).toBe(hidden === 0 ? input.length : 20_000);
  });
});

describe("file-preview entries", () => {
  it.each([
    [{ kind: "folder", name: "raw" }, "Folder", "raw · Folder", "raw · Folder", "Folder"],
    [{ kind: "missing", name: "a" }, "Missing", "a · Missing", "a · Missing", null],
    [{ kind: "changed", name: "a", byteSize: 1 }, "Changed", "a · Changed", "a · Changed", null],
    [{ kind: "denied", name: "a", byteSize: 1 }, "Not allowed", "a · Not allowed", "a · Not allowed", null],
    [{ kind: "unavailable", name: "a" }, "Unreadable", "a · Unreadable", "a · Unreadable", null],
    [{ kind: "external", name: "a" }, "", "a", "a · On another drive", null],
    [{ kind: "external", name: "a", byteSize: 2048 }, "2.0 KB", "a · 2.0 KB", "a · On another drive", "2.0 KB"],
    [{ kind: "file", name: "a", byteSize: 5 }, "5 B", "a · 5 B", "a", "5 B"],
  ] as const)("%o", (entry, status, summary, label, meta) => {
    expect(fileEntryStatus(entry as never)).toBe(status);
    expect(fileEntrySummary(entry as never)).toBe(summary);
    expect(fileEntryLabel(entry as never)).toBe(label);
    expect(fileEntryMeta(entry as never)).toBe(meta);
  });
});

describe("collection names", () => {
  it("folds case and the final sigma", () => {
    expect(foldName("ΟΔΟΣ")).toBe(foldName("οδος"));
    expect(foldName("Work")).toBe("work");
    expect(foldNameNfc("Cafe\u0301")).toBe("café");
  });
});

describe("swatchAndSecretEntities", () => {
  const at = (type: string, start: number): Entity => ({ type, value: "v", position: [start, start + 1] });
  it("keeps colours and secrets in their order, once per list", () => {
    const list = [at("email", 0), at("secret", 2), at("url", 4), at("color", 6)];
    const drawn = swatchAndSecretEntities(list);
    expect(drawn.map((e) => e.type)).toEqual(["secret", "color"]);
    expect(swatchAndSecretEntities(list)).toBe(drawn);
    expect(swatchAndSecretEntities([at("ip", 0)])).toEqual([]);
  });
});
