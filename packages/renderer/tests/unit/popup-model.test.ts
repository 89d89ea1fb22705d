import { describe, expect, it } from "vitest";
import type { ClipboardItemDto, Entity } from "../../src/host/types";
import {
  DRAFT_LIMIT_BYTES,
  ageLabel,
  classifyPayload,
  dismissalClears,
  draftTooLarge,
  emptyTexts,
  pasteWords,
  popupTypeBadge,
  warningChips,
  type PopupView,
} from "../../src/views/popup/popup-model";

const base = { id: "i", capturedAt: 0, updatedAt: 0, pinned: false, collectionId: null };
const text = (t: string, extra: Record<string, unknown> = {}): ClipboardItemDto =>
  ({ ...base, kind: "text", text: t, formats: [], entities: [], manualSecret: false, ...extra }) as ClipboardItemDto;
const entity = (type: string): Entity => ({ type, value: "v", position: [0, 1] });

describe("payloads and dismissals", () => {
  const session = (seq: number): PopupView => ({ kind: "session", event: { summonSeq: seq } as never });

  it("tells an empty payload from a show payload and nothing", () => {
    expect(classifyPayload(null)).toEqual({ kind: "none" });
    expect(classifyPayload({ reason: "no-history", summonSeq: 3 })).toEqual({ kind: "empty", payload: { reason: "no-history", summonSeq: 3 } });
    expect(classifyPayload({ reason: 7, summonSeq: 3 })).toEqual({ kind: "empty", payload: { reason: "failed", summonSeq: 3 } });
    expect(classifyPayload({ item: { id: "a" }, result: { actions: [] }, summonSeq: 1 }).kind).toBe("show");
    expect(classifyPayload({ summonSeq: 1 })).toEqual({ kind: "none" });
  });

  it.each([
    [null, 5, false],
    [session(5), 4, false],
    [session(5), 5, true],
    [session(5), 9, true],
    [{ kind: "empty", reason: "failed", summonSeq: 2 } as PopupView, 1, false],
    [{ kind: "empty", reason: "failed", summonSeq: 2 } as PopupView, 2, true],
  ])("view %j dismissed at %s clears: %s", (view, seq, clears) => {
    expect(dismissalClears(view, seq)).toBe(clears);
  });

  it("shows an unknown empty reason as failed, with the desktop's copy key", () => {
    expect(emptyTexts("weird", "linux")).toEqual(emptyTexts("failed", "linux"));
    expect(emptyTexts("no-history", "mac").lines[1]).toBe("Press ⌘C anywhere to start.");
    expect(emptyTexts("no-history", "linux").lines[1]).toBe("Press Ctrl+C anywhere to start.");
  });
});

describe("header", () => {
  it.each([
    [29_000, "just now"],
    [30_000, "1m ago"],
    [90_000, "2m ago"],
    [59 * 60_000, "59m ago"],
    [89 * 60_000, "1h ago"],
    [(23 * 60 + 30) * 60_000, "1d ago"],
    [3 * 86_400_000, "3d ago"],
  ])("an age of %s ms reads %s", (age, label) => {
    expect(ageLabel(1_000_000_000_000 + age, 1_000_000_000_000)).toBe(label);
  });

  it.each([
    [text("x"), "TEXT"],
    [text("#ff0000", { entities: [{ type: "color", value: "#ff0000", position: [0, 7] }] }), "COLOR"],
    [text("def f(): pass", { formats: [{ format: "code", category: "code", language: "python" }] }), "CODE:PYTHON"],
    [text("{}", { formats: [{ format: "json", category: "data" }] }), "JSON"],
    [{ ...base, kind: "files", paths: ["/a"] } as ClipboardItemDto, "FILE"],
    [{ ...base, kind: "object", byteSize: 1, text: "", formats: [], entities: [], manualSecret: false } as ClipboardItemDto, "OBJECT"],
  ])("badge of %#", (item, badge) => {
    expect(popupTypeBadge(item)).toBe(badge);
  });
});

describe("warning chips", () => {
  it("counts destroyed entity types in their fixed order, three chips and a rest", () => {
    const entities = ["url", "secret", "secret", "email", "money", "phone"].map(entity);
    const chips = warningChips(["secret", "url", "email", "money", "phone"], entities)!;
    expect(chips.chips).toEqual([
      { type: "secret", count: 2 },
      { type: "email", count: 1 },
      { type: "phone", count: 1 },
    ]);
    expect(chips.more).toBe(2);
    expect(chips.tooltip).toBe("2 secrets, 1 email, 1 phone number, 1 URL, 1 amount");
  });

  it.each([["all"], ["none"], [["ip"]]])("gives no chips for %j", (destroys) => {
    expect(warningChips(destroys as never, [entity("secret")])).toBeNull();
  });
});

describe("paste words", () => {
  const obj = { ...base, kind: "object", byteSize: 1, text: "", formats: [], entities: [], manualSecret: false, preview: { imageUrl: "x", dimensions: { width: 1, height: 1 } } } as ClipboardItemDto;
  it.each([
    [text("a"), true, "Paste as copied", "original as plain text", "Paste the original as plain text", "paste"],
    [text("a"), false, "Copy unchanged", "original as plain text", "Copy the original as plain text", "copy result"],
    [obj, true, "Paste as copied", "paste as picture", "Paste as a picture instead of the original object", "paste"],
    [obj, false, "Copy unchanged", "copy as picture", "Copy as a picture instead of the original object", "copy result"],
    [{ ...base, kind: "files", paths: ["/a"] } as ClipboardItemDto, false, "Copy unchanged", "copy unchanged", "Copy unchanged", "copy result"],
  ])("item %# with paste %s", (item, canPaste, first, original, aria, apply) => {
    const words = pasteWords(item, canPaste);
    expect([words.firstRow, words.original.label, words.original.aria, words.apply.label]).toEqual([first, original, aria, apply]);
  });

  it("tells a queued chain's effect on the first row", () => {
    expect(pasteWords(text("a"), false).dimmedHint).toBe("The queued chain applies on ↵. Uncheck it to copy unchanged.");
    expect(pasteWords({ ...base, kind: "files", paths: [] } as ClipboardItemDto, true).dimmedHint).toMatch(/ still pastes as copied\.$/);
  });
});

describe("draft size", () => {
  it("passes short texts without counting and catches multi-byte texts over 8 MiB", () => {
    expect(draftTooLarge("a".repeat(DRAFT_LIMIT_BYTES / 3))).toBe(false);
    expect(draftTooLarge("a".repeat(DRAFT_LIMIT_BYTES))).toBe(false);
    expect(draftTooLarge("a".repeat(DRAFT_LIMIT_BYTES + 1))).toBe(true);
    expect(draftTooLarge("é".repeat(DRAFT_LIMIT_BYTES / 2 + 1))).toBe(true);
    expect(draftTooLarge("😀".repeat(DRAFT_LIMIT_BYTES / 4))).toBe(false);
    expect(draftTooLarge("\ud800".repeat(DRAFT_LIMIT_BYTES / 3 + 1))).toBe(true);
  });
});
