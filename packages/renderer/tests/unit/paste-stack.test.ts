import { describe, expect, it, vi } from "vitest";
import type { ClipboardItemDto, CollectionDto, PasteStackEntry, PasteStackState } from "../../src/host/types";
import {
  applyOptimisticOrder,
  collectionStates,
  countLabel,
  firstNewSlot,
  leadingCollection,
  loadMessage,
  neighbourSlot,
  newerState,
  nextToReveal,
  notAddedText,
  skipLine,
} from "../../src/shared/paste-stack-model";
import {
  NO_ACTIVE,
  buildOptions,
  consequenceLines,
  decideActive,
  isDisabled,
  optionLabel,
  saveFailureMessage,
  type PlanTarget,
  type SavePlan,
} from "../../src/views/stack/save-plan-text";

const entry = (slotId: string, itemId = `i${slotId}`, pasted = false): PasteStackEntry => ({ slotId, itemId, pasted });
const state = (version: number, entries: PasteStackEntry[], extra: Partial<PasteStackState> = {}): PasteStackState => ({
  open: true,
  collecting: true,
  entries,
  nextSlotId: entries.find((e) => !e.pasted)?.slotId ?? null,
  cap: 100,
  openOnSlotId: null,
  version,
  ...extra,
});
const base = { capturedAt: 0, updatedAt: 0, pinned: false };
const textItem = (id: string, collectionId: string | null = null): ClipboardItemDto =>
  ({ ...base, id, collectionId, kind: "text", text: id, formats: [], entities: [], manualSecret: false }) as ClipboardItemDto;
const collection = (id: string, itemCount: number, clipCount: number, name = id): CollectionDto => ({ id, name, itemCount, clipCount, sortOrder: 0 });

describe("stack state", () => {
  it("keeps the state with the highest version", () => {
    const a = state(3, []);
    expect(newerState(null, a)).toBe(a);
    expect(newerState(a, state(3, [entry("1")]))).toBe(a);
    expect(newerState(a, state(2, [entry("1")]))).toBe(a);
    const b = state(4, []);
    expect(newerState(a, b)).toBe(b);
    expect(newerState(a, null)).toBe(a);
  });

  it.each([
    [[], 100, "", false],
    [[entry("1")], 100, "1 clip", false],
    [[entry("1"), entry("2"), entry("3")], 100, "3 clips", false],
    [[entry("1", "a", true), entry("2"), entry("3")], 100, "2 left", false],
    [[entry("1", "a", true), entry("2", "b", true), entry("3", "c", true)], 100, "3 pasted", false],
    [[entry("1"), entry("2")], 2, "2 clips, full", true],
  ])("count label of %j with cap %s", (entries, cap, text, full) => {
    expect(countLabel(entries, cap)).toEqual({ text, full });
  });

  it.each([
    ["blocklist", "Not added: that app is on your blocklist."],
    ["confidential", "Not added: marked as a password."],
    ["transient", "Not added: marked as temporary."],
    ["cap", "Not added: the stack is full."],
    ["other", null],
    [5, null],
  ])("not-added reason %j", (reason, text) => {
    expect(notAddedText(reason)).toBe(text);
  });

  it("shows moves in flight over the core's order", () => {
    const entries = [entry("1"), entry("2"), entry("3"), entry("4")];
    expect(applyOptimisticOrder(entries, ["3", "1", "2", "4"]).map((e) => e.slotId)).toEqual(["3", "1", "2", "4"]);
    // a slot that left meanwhile keeps the others in their places
    expect(applyOptimisticOrder([entry("1"), entry("2"), entry("4")], ["2", "1", "9"]).map((e) => e.slotId)).toEqual(["2", "1", "4"]);
    expect(applyOptimisticOrder(entries, null)).toBe(entries);
  });

  it("finds what to reveal after a change", () => {
    const old = state(1, [entry("1"), entry("2")]);
    const pasted = state(2, [entry("1", "i1", true), entry("2")]);
    expect(nextToReveal(old, pasted)).toBe("2");
    expect(nextToReveal(old, state(2, [entry("1"), entry("2"), entry("3")]))).toBeNull();
    expect(firstNewSlot(old, state(2, [entry("0"), entry("1"), entry("2")]))).toBe("0");
    expect(neighbourSlot(old.entries, "2")).toBe("1");
    expect(neighbourSlot(old.entries, "1")).toBe("2");
    expect(neighbourSlot([entry("1")], "1")).toBeNull();
  });
});

describe("collections and lines", () => {
  it("gives each chip its state", () => {
    const items = new Map([
      ["a", textItem("a", "c1")],
      ["b", textItem("b", "c1")],
      ["c", textItem("c", "c2")],
    ]);
    const entries = [entry("1", "a"), entry("2", "b"), entry("3", "c")];
    const states = collectionStates(
      [collection("c1", 2, 2), collection("c2", 2, 3), collection("c3", 0, 0), collection("c4", 1, 1)],
      entries,
      items,
      100,
    );
    expect(Object.fromEntries(states)).toEqual({
      c1: { kind: "full" },
      c2: { kind: "partly", present: 1, total: 3 },
      c3: { kind: "empty" },
      c4: { kind: "unlit" },
    });
  });

  it("marks a full stack that holds only one too-big collection as capped", () => {
    const items = new Map([["a", textItem("a", "big")]]);
    const entries = Array.from({ length: 3 }, (_, i) => entry(String(i), "a"));
    expect(collectionStates([collection("big", 1, 5)], entries, items, 3).get("big")).toEqual({ kind: "capped", present: 3, total: 5 });
  });

  it.each([
    [{ kind: "full" }, "Not added: the stack is full."],
    [{ kind: "added", added: 2, wanted: 5, rest: false }, "Added 2 of 5. Now it’s full."],
    [{ kind: "added", added: 2, wanted: 5, rest: true }, "Added 2 of the 5 left. Now it’s full."],
    [{ kind: "added", added: 5, wanted: 5, rest: false }, null],
    [{ kind: "removed", removed: 2 }, null],
  ])("load answer %j", (load, text) => {
    expect(loadMessage(load)).toBe(text);
  });

  it("says what paste-all skips", () => {
    const image = { ...base, id: "img", collectionId: null, kind: "image", imageUrl: "", mimeType: "image/png", dimensions: { width: 1, height: 1 }, byteSize: 1 } as ClipboardItemDto;
    const files = { ...base, id: "f", collectionId: null, kind: "files", paths: ["/a", "/b"] } as ClipboardItemDto;
    const obj = { ...base, id: "o", collectionId: null, kind: "object", byteSize: 1, text: "", formats: [], entities: [], manualSecret: false } as ClipboardItemDto;
    const items = new Map<string, ClipboardItemDto>([["t", textItem("t")], ["img", image], ["f", files], ["o", obj]]);
    expect(skipLine([entry("1", "t"), entry("2", "img"), entry("3", "f"), entry("4", "o")], items)).toBe(
      "Paste all skips 1 image, 2 files and 1 object.",
    );
    expect(skipLine([entry("1", "t"), entry("2", "img"), entry("3", "img")], items)).toBe("Paste all skips 2 images.");
    expect(skipLine([entry("1", "t")], items)).toBeNull();
    expect(skipLine([entry("1", "t", true), entry("2", "img")], items)).toBeNull();
  });

  it("leads with the collection that holds most entries, earlier on ties", () => {
    const items = new Map([["a", textItem("a", "c2")], ["b", textItem("b", "c1")]]);
    const cols = [collection("c1", 1, 1), collection("c2", 1, 1)];
    expect(leadingCollection(cols, [entry("1", "a"), entry("2", "b")], items)).toBe("c1");
    expect(leadingCollection(cols, [entry("1", "a"), entry("2", "a"), entry("3", "b")], items)).toBe("c2");
    expect(leadingCollection(cols, [], items)).toBeNull();
  });
});

describe("save picker", () => {
  const target = (collectionId: string, extra: Partial<PlanTarget> = {}): PlanTarget => ({
    collectionId,
    mode: "add",
    unchanged: false,
    overCap: false,
    leaving: null,
    moving: [],
    ...extra,
  });
  const cols = [collection("w", 2, 3, "Work"), collection("n", 0, 0, "Notes"), collection("b", 200, 200, "Big")];
  const plan: SavePlan = {
    token: "t",
    newCollection: { moving: [{ from: "w", rows: 1 }, { from: "n", rows: 2 }, { from: "gone", rows: 4 }] },
    collections: [target("w", { mode: "update" }), target("n"), target("b", { mode: "update", overCap: true })],
  };

  it.each([
    ["", ["c:w", "c:n", "c:b"], null],
    ["Work", ["c:w"], null],
    ["work", ["c:w", "n:work"], "exists"],
    ["NONE", ["n:NONE"], "reserved"],
    ["Trip", ["n:Trip"], null],
  ])("name %j offers %j", (name, keys, refusal) => {
    const options = buildOptions(name, cols, plan);
    expect(options.map((o) => o.key)).toEqual(keys);
    const create = options.find((o) => o.kind === "create");
    if (create && create.kind === "create") expect(create.refusal).toBe(refusal);
  });

  it("labels options and keeps over-cap collections out of reach", () => {
    const options = buildOptions("", cols, plan);
    expect(options.map(optionLabel)).toEqual([
      { text: "Update Work", count: "3" },
      { text: "Add to Notes", count: "0" },
      { text: "Update Big", count: "200, too big to update" },
    ]);
    expect(options.map(isDisabled)).toEqual([false, false, true]);
    expect(optionLabel(buildOptions("Trip", cols, plan)[0])).toEqual({ text: "Create “Trip”", count: null });
  });

  it("picks the leading collection first, an exact name next, and skips disabled options", () => {
    let memory = decideActive(NO_ACTIVE, buildOptions("", cols, plan), "", "n", true);
    expect(memory.key).toBe("c:n");
    memory = decideActive(memory, buildOptions("work", cols, plan), "work", "n", true);
    expect(memory.key).toBe("c:w");
    memory = decideActive(memory, buildOptions("Big", cols, plan), "Big", "n", true);
    expect(memory.key).toBe("c:b");
    memory = decideActive(memory, buildOptions("Big", cols, plan), "Big", "n", true);
    expect(memory.key).toBeNull();
    expect(decideActive(NO_ACTIVE, buildOptions("Trip", cols, null), "Trip", null, false).key).toBe("n:Trip");
  });

  const lines = (option: ReturnType<typeof buildOptions>[number] | null, clips: number, extra: Partial<Parameters<typeof consequenceLines>[0]> = {}) =>
    consequenceLines({ option, plan, collections: cols, clips, purgeDays: 30, name: "x", stale: false, ...extra }).map((l) => l.text);

  it("tells what saving does", () => {
    const [work, notes] = buildOptions("", cols, plan);
    expect(lines(buildOptions("Trip", cols, plan)[0], 3)).toEqual([
      "A new collection, Trip, of these 3 clips.",
      "1 moves here from Work, 2 from Notes.",
    ]);
    expect(lines(notes, 1)).toEqual(["This clip goes into Notes, which is empty."]);
    expect(lines({ ...work, target: target("w") } as never, 2)).toEqual(["These 2 clips join the end of Work."]);
    expect(lines({ ...work, target: target("w", { mode: "update", unchanged: true }) } as never, 2, { stale: true })).toEqual([
      "Work already holds exactly these 2 clips.",
    ]);
    expect(lines(work, 1, { stale: true })).toEqual(["This changed while open. ↵ again saves it.", "Work becomes this clip."]);
    expect(consequenceLines({ option: null, plan: null, collections: [], clips: 2, purgeDays: null, name: "", stale: false })).toEqual([
      { text: "Type a name for a new collection of these 2 clips.", warning: false },
    ]);
  });

  it.each([
    [{ rows: 1, pastAutoPurge: null, secrets: null }, ["1 clip leaves it and stays in History."], false],
    [{ rows: 3, pastAutoPurge: null, secrets: null }, ["3 clips leave it and stay in History."], false],
    [
      { rows: 1, pastAutoPurge: 1, secrets: 1 },
      ["1 clip leaves it.", "It’s older than 30 days, so auto-purge will delete it within the hour.", "It holds a secret and will be deleted when Tervo quits."],
      true,
    ],
    [
      { rows: 3, pastAutoPurge: 3, secrets: 1 },
      ["3 clips leave it.", "All of them are older than 30 days, so auto-purge will delete them within the hour.", "1 of them holds a secret and will be deleted when Tervo quits."],
      true,
    ],
    [
      { rows: 4, pastAutoPurge: 0, secrets: 2 },
      ["4 clips leave it.", "Auto-purge will delete each one once it’s older than 30 days.", "2 of them hold secrets and will be deleted when Tervo quits."],
      true,
    ],
  ])("leaving %j", (leaving, texts, warning) => {
    const option = { kind: "collection" as const, key: "c:w", collection: cols[0], target: target("w", { mode: "update", leaving }) };
    const out = consequenceLines({ option, plan, collections: cols, clips: 2, purgeDays: 30, name: "", stale: false });
    expect(out.slice(1).map((l) => l.text)).toEqual(texts);
    expect(out.slice(1).every((l) => l.warning === warning)).toBe(true);
    expect(out[0].text).toBe("Work becomes these 2 clips, in this order.");
  });

  it("words a failed save", () => {
    const create = buildOptions("Trip", cols, plan)[0];
    expect(saveFailureMessage("invalid-argument", create)).toBe("Couldn’t save: “Trip” already exists.");
    expect(saveFailureMessage("storage-error", create)).toBe("Couldn’t save the stack.");
    expect(saveFailureMessage("invalid-argument", buildOptions("", cols, plan)[0])).toBe("Couldn’t save the stack.");
  });
});

describe("iconFor", () => {
  it("remembers an icon, and asks again after a null answer or a failure", async () => {
    const { iconFor } = await import("../../src/shared/use-paste-stack");
    const answers: (string | null | Error)[] = [null, new Error("gone"), "tervo://icon/xterm"];
    const getForApp = vi.fn(async () => {
      const answer = answers.shift();
      if (answer instanceof Error) throw answer;
      return answer ?? null;
    });
    vi.stubGlobal("window", { tervo: { icons: { getForApp } } });
    try {
      // An application whose icon is cached only later (at its first copy).
      expect(await iconFor("xterm")).toBeNull();
      expect(await iconFor("xterm")).toBeNull();
      expect(await iconFor("xterm")).toBe("tervo://icon/xterm");
      expect(await iconFor("xterm")).toBe("tervo://icon/xterm");
      expect(getForApp).toHaveBeenCalledTimes(3);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
