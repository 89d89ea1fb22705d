// The History window's first rows, asked for by the boot as soon as the host
// exists, so that the core works on them while the view's chunk loads and the
// appearance is applied. The list model takes each answer once, for exactly
// the query it asked for; an item or collection event heard meanwhile, or the
// time running out, drops every answer not yet taken, and the model asks again.
import type { ClipboardItemDto, CollectionDto, HistoryQueryDto } from "../host/types";

type Unlisten = () => void;

export interface EarlyListHost {
  storage: {
    list(query: HistoryQueryDto): Promise<ClipboardItemDto[]>;
    onItemAdded(h: (row: ClipboardItemDto) => void): Unlisten;
    onItemUpdated(h: (row: ClipboardItemDto) => void): Unlisten;
    onItemRemoved(h: (id: string) => void): Unlisten;
  };
  collections: { onChanged(h: (list: CollectionDto[]) => void): Unlisten };
}

// The unfiltered list's two first requests: every pinned row, then the first
// page of the others (see the list model's fetchRows).
export const FIRST_LIST_QUERIES: readonly HistoryQueryDto[] = [
  { pinned: true, limit: 10_000, offset: 0 },
  { pinned: false, limit: 200, offset: 0 },
];

// Answers not taken by then are not trusted any more.
export const EARLY_LIST_TTL_MS = 10_000;

interface EarlyListState {
  answers: Map<string, Promise<ClipboardItemDto[]>>;
  unlisten: Unlisten[];
  timer: ReturnType<typeof setTimeout> | null;
}

let earlyList: EarlyListState | null = null;

export function earlyListKey(query: HistoryQueryDto): string {
  const entries = Object.entries(query)
    .filter(([, v]) => v !== undefined)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return JSON.stringify(entries);
}

function endEarlyList(): void {
  const state = earlyList;
  if (!state) return;
  earlyList = null;
  if (state.timer !== null) clearTimeout(state.timer);
  for (const end of state.unlisten) {
    try {
      end();
    } catch {
      // ending a subscription never fails the boot
    }
  }
}

export function startEarlyList(host: EarlyListHost, queries: readonly HistoryQueryDto[] = FIRST_LIST_QUERIES): void {
  endEarlyList();
  const state: EarlyListState = { answers: new Map(), unlisten: [], timer: null };
  earlyList = state;
  // Subscribed before asking, like the list model: nothing that changes the
  // rows can pass between the answer and the model's own subscriptions.
  const changed = () => {
    if (earlyList === state) endEarlyList();
  };
  try {
    state.unlisten.push(
      host.storage.onItemAdded(changed),
      host.storage.onItemUpdated(changed),
      host.storage.onItemRemoved(changed),
      host.collections.onChanged(changed),
    );
  } catch {
    endEarlyList();
    return;
  }
  for (const query of queries) {
    let answer: Promise<ClipboardItemDto[]>;
    try {
      answer = host.storage.list(query);
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.catch(() => {}); // held for the model, which reports it
    state.answers.set(earlyListKey(query), answer);
  }
  state.timer = setTimeout(changed, EARLY_LIST_TTL_MS);
}

// The early answer for `query`, once; null when there is none to trust. A
// request for any other query ends the early answers: the view has moved on.
export function takeEarlyList(query: HistoryQueryDto): Promise<ClipboardItemDto[]> | null {
  const state = earlyList;
  if (!state) return null;
  const key = earlyListKey(query);
  const answer = state.answers.get(key) ?? null;
  state.answers.delete(key);
  if (answer === null || state.answers.size === 0) endEarlyList();
  return answer;
}
