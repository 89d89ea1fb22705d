import { describe, expect, it } from "vitest";
import type { ActionDto, ClipboardItemDto } from "../../src/host/types";
import {
  PASTE_AS_FILE,
  canonicalOrder,
  defaultStepForEmptyChain,
  filesOnlyExportToAppend,
  initialList,
  isTextOnly,
  pasteAsFileOffered,
  pasteBlockedForFilesOnlyTarget,
  pruneEngineSteps,
  snapshotMatches,
  stepsKeptWhenAdding,
  toggleStep,
  withExportLabel,
} from "../../src/shared/chain-rules";

const d = (id: string, kind: ActionDto["kind"], extra: Partial<ActionDto> = {}): ActionDto => ({ id, label: id, kind, ...extra });
const A = d("engine:a", "transform");
const B = d("engine:b", "transform");
const C = d("engine:c", "transform");
const ROW = d("host:row", "transform", { reads: "row" });
const TEXT = d("host:text", "transform", { reads: "text" });
const SOLO = d("host:solo", "transform", { reads: "row", solo: true });
const X = d("host:export-x", "export", { reads: "text" });
const Y = d("host:export-y", "export", { reads: "text" });
const PAF = d(PASTE_AS_FILE, "export", { reads: "text" });
const all = [A, B, C, ROW, TEXT, SOLO, X, Y, PAF];

const base = { id: "i", capturedAt: 0, updatedAt: 0, pinned: false, collectionId: null };
const textItem = { ...base, kind: "text", text: "t", formats: [], entities: [], manualSecret: false } as ClipboardItemDto;
const filesItem = { ...base, kind: "files", paths: ["/a"] } as ClipboardItemDto;

describe("canonical order", () => {
  it("puts exports last and leaves out unknown ids", () => {
    expect(canonicalOrder([X.id, A.id, TEXT.id, "engine:unknown"], all)).toEqual([A.id, TEXT.id, X.id]);
  });
  it("answers the same list when nothing moves", () => {
    const chain = [A.id, X.id];
    expect(canonicalOrder(chain, all)).toBe(chain);
  });
});

describe("steps kept when adding", () => {
  it.each<[string, string[], string, string[]]>([
    ["a row step drops an engine step before it", [A.id], ROW.id, []],
    ["a text step drops a row step before it", [ROW.id], TEXT.id, []],
    ["a row step after a text step keeps both", [TEXT.id], ROW.id, [TEXT.id]],
    ["an engine step after a row step keeps it", [ROW.id], A.id, [ROW.id]],
    ["a solo step stands alone", [A.id, TEXT.id], SOLO.id, []],
    ["adding beside a solo step drops it", [SOLO.id], A.id, []],
  ])("%s", (_name, chain, added, kept) => {
    expect(stepsKeptWhenAdding(chain, added, all)).toEqual(kept);
  });
});

describe("text-only chains and files-only targets", () => {
  it("an empty chain is not text-only and offers no paste-as-file", () => {
    expect(isTextOnly([], all)).toBe(false);
    expect(filesOnlyExportToAppend([], all, X.id)).toBeNull();
    expect(pasteAsFileOffered([], all)).toBe(false);
  });
  it("a text-only chain gets the files-only export", () => {
    expect(filesOnlyExportToAppend([A.id, TEXT.id], all, X.id)).toBe(X.id);
    expect(filesOnlyExportToAppend([ROW.id], all, X.id)).toBeNull();
  });
  it("blocks a text-only chain with a solo step for a files-only target", () => {
    const soloText = d("host:solo-text", "transform", { reads: "text", solo: true });
    expect(pasteBlockedForFilesOnlyTarget([soloText.id], [...all, soloText], true)).toBe(true);
    expect(pasteBlockedForFilesOnlyTarget([soloText.id], [...all, soloText], false)).toBe(false);
  });
  it("defaults an empty chain of a text item to the files-only export", () => {
    expect(defaultStepForEmptyChain(textItem, X.id)).toBe(X.id);
    expect(defaultStepForEmptyChain(filesItem, X.id)).toBeNull();
  });
});

describe("paste-as-file for files items", () => {
  it("shows the row last only once a text step is queued", () => {
    const list = [PAF, A, ROW];
    expect(initialList(list, filesItem, false)).toEqual([A, ROW]);
    expect(initialList(list, filesItem, true)).toEqual([A, ROW, PAF]);
    expect(initialList(list, textItem, false)).toBe(list);
  });
  it("unqueuing the text step removes a queued paste-as-file", () => {
    const ctx = { item: filesItem, snapshot: null, initialEngineIds: [A.id] };
    const withText = toggleStep([], TEXT.id, all, ctx);
    const withPaf = toggleStep(withText, PAF.id, all, ctx);
    expect(withPaf).toEqual([TEXT.id, PAF.id]);
    expect(toggleStep(withPaf, TEXT.id, all, ctx)).toEqual([]);
  });
});

describe("toggle", () => {
  const ctx = { item: textItem, snapshot: null, initialEngineIds: [A.id] };
  it("a second export replaces the first", () => {
    expect(toggleStep([A.id, X.id], Y.id, all, ctx)).toEqual([A.id, Y.id]);
  });
  it("removing a step in the middle prunes what is no longer offered", () => {
    const snapshot = {
      canonicalIds: [A.id, B.id, C.id],
      perStepNextActions: [[B], [C], []],
    };
    expect(toggleStep([A.id, B.id, C.id], B.id, all, { ...ctx, snapshot })).toEqual([A.id]);
  });
});

describe("engine pruning", () => {
  it("keeps a step whose predecessor the snapshot does not know", () => {
    expect(pruneEngineSteps([A.id, ROW.id, B.id], [A.id], [[]], [A.id], all)).toEqual([A.id, ROW.id, B.id]);
  });
  it("removes first steps that are not initial engine actions, pass after pass", () => {
    expect(pruneEngineSteps([B.id, C.id], [B.id, C.id], [[C], []], [A.id], all)).toEqual([]);
  });
  it("answers the same list when nothing is pruned", () => {
    const chain = [A.id, B.id];
    expect(pruneEngineSteps(chain, [A.id, B.id], [[B], []], [A.id], all)).toBe(chain);
  });
});

describe("snapshot and labels", () => {
  it("matches only the same ids in the same order", () => {
    expect(snapshotMatches(null, [A.id])).toBe(true);
    expect(snapshotMatches([A.id, B.id], [A.id, B.id])).toBe(true);
    expect(snapshotMatches([B.id, A.id], [A.id, B.id])).toBe(false);
  });
  it("relabels an export only when the label differs", () => {
    expect(withExportLabel(X, { [X.id]: "Paste as .md file" }).label).toBe("Paste as .md file");
    expect(withExportLabel(X, { [X.id]: X.label })).toBe(X);
    expect(withExportLabel(X)).toBe(X);
  });
});
