import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ClipboardItemDto, CollectionDto, HistoryQueryDto } from "../../src/host/types";
import { matchesQuery } from "../../src/shared/matches";
import { HistoryListModel, type ListHost } from "../../src/views/history/list-model";

type Item = ClipboardItemDto;

function textRow(n: number, extra: Partial<Item> = {}): Item {
  return {
    id: `r${n}`,
    kind: "text",
    text: `row ${n}`,
    formats: [],
    entities: [],
    manualSecret: false,
    capturedAt: 1_000_000 + n,
    updatedAt: 1,
    pinned: false,
    collectionId: null,
    ...extra,
  } as Item;
}

// An in-memory history that answers like the core and records its calls.
function fakeHistory(rows: Item[]) {
  const store = [...rows];
  const calls: { cmd: string; query?: HistoryQueryDto; id?: string }[] = [];
  const handlers = { added: new Set<(r: Item) => void>(), updated: new Set<(r: Item) => void>(), removed: new Set<(id: string) => void>(), collections: new Set<(l: CollectionDto[]) => void>() };
  const sub = <T>(set: Set<T>) => (h: T) => {
    set.add(h);
    return () => set.delete(h);
  };
  const errors: string[] = [];
  let failList = false;
  const full = new Map<string, Item>();
  const host: ListHost = {
    list: async (query) => {
      calls.push({ cmd: "list", query });
      if (failList) throw new Error("disk");
      const hits = store.filter((r) => matchesQuery(query, full.get(r.id) ?? r)).sort((a, b) => b.capturedAt - a.capturedAt);
      const offset = query.offset ?? 0;
      return hits.slice(offset, offset + (query.limit ?? hits.length));
    },
    count: async (query) => {
      calls.push({ cmd: "count", query });
      return store.filter((r) => matchesQuery(query, r)).length;
    },
    get: async (id) => store.find((r) => r.id === id) ?? null,
    getListItem: async (id, query) => {
      calls.push({ cmd: "getListItem", id, query });
      const row = store.find((r) => r.id === id);
      return row && matchesQuery(query, full.get(id) ?? row) ? row : null;
    },
    onItemAdded: sub(handlers.added),
    onItemUpdated: sub(handlers.updated),
    onItemRemoved: sub(handlers.removed),
    onCollectionsChanged: sub(handlers.collections),
    log: { error: (name) => errors.push(name), warn: (name) => errors.push(name) },
  };
  return {
    host,
    calls,
    errors,
    store,
    full,
    failNextLists: (on: boolean) => (failList = on),
    add(row: Item) {
      store.push(row);
      for (const h of handlers.added) h(row);
    },
    update(row: Item) {
      const i = store.findIndex((r) => r.id === row.id);
      store[i] = row;
      for (const h of handlers.updated) h(row);
    },
    remove(id: string) {
      store.splice(
        store.findIndex((r) => r.id === id),
        1,
      );
      for (const h of handlers.removed) h(id);
    },
    collections(list: CollectionDto[]) {
      for (const h of handlers.collections) h(list);
    },
  };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
};

describe("HistoryListModel", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("pages 3 pinned and 5,000 unpinned rows 200 at a time", async () => {
    const rows = Array.from({ length: 5000 }, (_, i) => textRow(i));
    for (const n of [10, 20, 30]) rows.push(textRow(10_000 + n, { pinned: true }));
    const fake = fakeHistory(rows);
    const model = new HistoryListModel(fake.host);
    model.setFilter({});
    await settle();
    const lists = fake.calls.filter((c) => c.cmd === "list").map((c) => c.query);
    expect(lists).toEqual([
      { pinned: true, limit: 10_000, offset: 0 },
      { pinned: false, limit: 200, offset: 0 },
    ]);
    let state = model.getState();
    expect(state.items?.length).toBe(203);
    expect(state.items?.slice(0, 3).every((r) => r.pinned)).toBe(true);
    expect(state.total).toBe(5003);
    expect(state.hasMore).toBe(true);

    fake.calls.length = 0;
    model.loadMore();
    model.loadMore(); // ignored while the page runs
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "list").map((c) => c.query)).toEqual([{ pinned: false, limit: 200, offset: 200 }]);
    state = model.getState();
    expect(state.items?.length).toBe(403);
    expect(new Set(state.items?.map((r) => r.id)).size).toBe(403);
  });

  it("asks once for pinned rows only and never loads more", async () => {
    const fake = fakeHistory([textRow(1, { pinned: true }), textRow(2)]);
    const model = new HistoryListModel(fake.host);
    model.setFilter({ pinned: true });
    await settle();
    model.loadMore();
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "list").map((c) => c.query)).toEqual([{ pinned: true, limit: 10_000, offset: 0 }]);
    expect(model.getState().items?.map((r) => r.id)).toEqual(["r1"]);
  });

  it("asks no total while searching", async () => {
    const fake = fakeHistory([textRow(1), textRow(2, { text: "other" })]);
    const model = new HistoryListModel(fake.host);
    model.setFilter({ search: "row" });
    await settle();
    expect(model.getState().items?.map((r) => r.id)).toEqual(["r1"]);
    expect(model.getState().total).toBeNull();
    expect(fake.calls.some((c) => c.cmd === "count")).toBe(false);
  });

  it("replays events that come before the first answer", async () => {
    const fake = fakeHistory([textRow(1), textRow(2)]);
    const model = new HistoryListModel(fake.host);
    model.setFilter({});
    fake.add(textRow(3));
    fake.remove("r1");
    fake.update({ ...textRow(2), pinned: true });
    await settle();
    expect(model.getState().items?.map((r) => r.id)).toEqual(["r2", "r3"]);
  });

  it("applies live additions, updates and removals, one rebuild for a burst of removals", async () => {
    const fake = fakeHistory(Array.from({ length: 60 }, (_, i) => textRow(i)));
    const model = new HistoryListModel(fake.host);
    model.setFilter({ search: "row" });
    await settle();
    fake.add(textRow(100));
    fake.add(textRow(101, { text: "does not match" } as Partial<Item>));
    expect(model.getState().items?.[0].id).toBe("r100");
    fake.update(textRow(5, { text: "renamed" } as Partial<Item>));
    expect(model.getState().items?.some((r) => r.id === "r5")).toBe(false);

    let publishes = 0;
    model.subscribe(() => (publishes += 1));
    for (let i = 10; i < 60; i++) fake.remove(`r${i}`);
    expect(model.getState().items?.length).toBe(60);
    await vi.advanceTimersByTimeAsync(32);
    expect(publishes).toBe(1);
    expect(model.getState().items?.length).toBe(10);
  });

  it("asks the core about a cut row that may match beyond its cut", async () => {
    const fake = fakeHistory([textRow(1, { text: "needle" })]);
    const model = new HistoryListModel(fake.host);
    model.setFilter({ search: "needle" });
    await settle();
    const long = textRow(2, { text: "x".repeat(100), fullTextLength: 30_000 } as Partial<Item>);
    fake.full.set("r2", textRow(2, { text: "x".repeat(25_000) + "needle" } as Partial<Item>));
    fake.add(long);
    expect(model.getState().items?.map((r) => r.id)).toEqual(["r1"]);
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "getListItem").map((c) => c.id)).toEqual(["r2"]);
    expect(model.getState().items?.map((r) => r.id)).toEqual(["r2", "r1"]);
  });

  it("drops rows of a removed collection from a collection filter and clears it elsewhere", async () => {
    const rows = [textRow(1, { collectionId: "c1" }), textRow(2, { collectionId: "c1" }), textRow(3)];
    const fake = fakeHistory(rows);
    const shown = new HistoryListModel(fake.host);
    shown.setFilter({ collections: ["c1"] });
    const all = new HistoryListModel(fake.host);
    all.setFilter({});
    await settle();
    expect(shown.getState().items?.length).toBe(2);
    fake.collections([]);
    expect(shown.getState().items).toEqual([]);
    expect(all.getState().items?.map((r) => r.collectionId)).toEqual([null, null, null]);
  });

  it("shows an empty list and logs when the first load fails", async () => {
    const fake = fakeHistory([textRow(1)]);
    fake.failNextLists(true);
    const model = new HistoryListModel(fake.host);
    model.setFilter({});
    await settle();
    expect(model.getState().items).toEqual([]);
    expect(model.getState().hasMore).toBe(false);
    expect(fake.errors).toContain("history.list.failed");
  });

  it("drops answers of an older filter", async () => {
    const fake = fakeHistory([textRow(1), textRow(2, { text: "two" })]);
    const model = new HistoryListModel(fake.host);
    model.setFilter({});
    model.setFilter({ search: "two" });
    await settle();
    expect(model.getState().items?.map((r) => r.id)).toEqual(["r2"]);
    expect(model.getState().itemsQuery).toEqual({ search: "two" });
  });

  it("trims while hidden and reconciles when shown again", async () => {
    const fake = fakeHistory(Array.from({ length: 450 }, (_, i) => textRow(i)));
    const model = new HistoryListModel(fake.host);
    model.setFilter({});
    await settle();
    model.loadMore();
    await settle();
    expect(model.getState().items?.length).toBe(400);
    model.setVisible(false);
    fake.add(textRow(1000));
    expect(model.getState().items?.length).toBe(400);
    expect(model.getState().items?.[0].id).toBe("r1000");
    fake.calls.length = 0;
    model.setVisible(true);
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "list").map((c) => c.query?.limit)).toEqual([10_000, 400]);
    expect(model.getState().items?.length).toBe(400);
    expect(model.getState().total).toBe(451);
  });

  it("applies a removal at once while hidden, with no timer, and asks the total when shown", async () => {
    const fake = fakeHistory([textRow(1), textRow(2), textRow(3)]);
    const model = new HistoryListModel(fake.host);
    model.setFilter({});
    await settle();
    fake.remove("r1");
    model.setVisible(false);
    fake.remove("r2");
    expect(model.getState().items?.map((r) => r.id)).toEqual(["r3"]);
    expect(vi.getTimerCount()).toBe(0);
    fake.calls.length = 0;
    model.setVisible(true);
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "count")).toHaveLength(1);
    expect(model.getState().total).toBe(1);
  });
});
