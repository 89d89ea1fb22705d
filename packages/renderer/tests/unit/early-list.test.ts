import { afterEach, describe, expect, it, vi } from "vitest";
import {
  EARLY_LIST_TTL_MS,
  FIRST_LIST_QUERIES,
  earlyListKey,
  startEarlyList,
  takeEarlyList,
  type EarlyListHost,
} from "../../src/boot/early-list";
import type { ClipboardItemDto, HistoryQueryDto } from "../../src/host/types";
import { PAGE_SIZE, fetchRows, type ListHost } from "../../src/views/history/list-model";

type Item = ClipboardItemDto;

function earlyRow(id: string, pinned: boolean): Item {
  return { id, kind: "text", text: id, formats: [], entities: [], manualSecret: false, capturedAt: 1, updatedAt: 1, pinned, collectionId: null } as Item;
}

// A host that answers each list with rows named after the query and keeps
// its event handlers, so a test can send an event.
function earlyListHost(answer?: (query: HistoryQueryDto) => Promise<Item[]>) {
  const asked: HistoryQueryDto[] = [];
  const handlers: ((payload: unknown) => void)[] = [];
  let ended = 0;
  const on = (h: (payload: never) => void) => {
    handlers.push(h as (payload: unknown) => void);
    return () => {
      ended += 1;
    };
  };
  const host: EarlyListHost = {
    storage: {
      list: (query) => {
        asked.push(query);
        return answer ? answer(query) : Promise.resolve([earlyRow(query.pinned ? "pinned" : "page", query.pinned === true)]);
      },
      onItemAdded: on,
      onItemUpdated: on,
      onItemRemoved: on,
    },
    collections: { onChanged: on },
  };
  return { host, asked, emit: (i: number) => handlers[i]?.({}), ended: () => ended, handlerCount: () => handlers.length };
}

afterEach(() => {
  // Nothing carries over: an unmatched request ends whatever is left.
  takeEarlyList({ search: "end" });
  vi.useRealTimers();
});

describe("the History window's early first rows", () => {
  it("hands each answer over once, for the very query the list model asks", async () => {
    const fake = earlyListHost();
    startEarlyList(fake.host);
    expect(fake.asked).toEqual(FIRST_LIST_QUERIES);
    expect(fake.handlerCount()).toBe(4);

    // The model's first load of the unfiltered list asks exactly these.
    const modelHost = { list: (q: HistoryQueryDto) => takeEarlyList(q) ?? Promise.reject(new Error(`asked again: ${JSON.stringify(q)}`)) };
    const fetched = await fetchRows(modelHost as unknown as ListHost, {}, PAGE_SIZE);
    expect(fetched.rows.map((r) => r.id)).toEqual(["pinned", "page"]);
    expect(fake.asked).toHaveLength(2);
    // All taken: the subscriptions end and later requests go to the host.
    expect(fake.ended()).toBe(4);
    expect(takeEarlyList(FIRST_LIST_QUERIES[0])).toBeNull();
  });

  it("matches a query whatever the order of its fields", () => {
    expect(earlyListKey({ offset: 0, limit: 200, pinned: false })).toBe(earlyListKey({ pinned: false, limit: 200, offset: 0 }));
    expect(earlyListKey({ pinned: false, search: undefined })).toBe(earlyListKey({ pinned: false }));
    expect(earlyListKey({ pinned: false })).not.toBe(earlyListKey({ pinned: true }));
  });

  it.each([
    ["an item added", 0],
    ["an item updated", 1],
    ["an item removed", 2],
    ["the collections changed", 3],
  ])("drops every answer not yet taken once %s", (_, event) => {
    const fake = earlyListHost();
    startEarlyList(fake.host);
    expect(takeEarlyList(FIRST_LIST_QUERIES[0])).not.toBeNull();
    fake.emit(event);
    expect(fake.ended()).toBe(4);
    expect(takeEarlyList(FIRST_LIST_QUERIES[1])).toBeNull();
  });

  it("drops the answers when the view asks for other rows first, or after a while", () => {
    const fake = earlyListHost();
    startEarlyList(fake.host);
    expect(takeEarlyList({ pinned: false, limit: 200, offset: 0, search: "zephyr" })).toBeNull();
    expect(takeEarlyList(FIRST_LIST_QUERIES[1])).toBeNull();

    vi.useFakeTimers();
    startEarlyList(earlyListHost().host);
    vi.advanceTimersByTime(EARLY_LIST_TTL_MS);
    expect(takeEarlyList(FIRST_LIST_QUERIES[0])).toBeNull();
  });

  it("passes a failed request on to the model, which reports it, without an unhandled rejection", async () => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      const fake = earlyListHost(() => Promise.reject(new Error("storage down")));
      startEarlyList(fake.host);
      await new Promise((r) => setTimeout(r, 0));
      await expect(takeEarlyList(FIRST_LIST_QUERIES[1])).rejects.toThrow("storage down");
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });
});
