// Pure parts of the paste stack on the page: which state wins, the count
// label, the order shown while moves are in flight, the collection chips'
// states, the toasts of a load and of a copy that did not join, and the line
// about what paste-all skips.
import type { ClipboardItemDto, CollectionDto, PasteStackEntry, PasteStackState } from "../host/types";

export const FULL_TEXT = "Not added: the stack is full.";

// A state replaces the held one only when it is newer.
export function newerState(held: PasteStackState | null, next: PasteStackState | null | undefined): PasteStackState | null {
  if (!next || typeof next !== "object" || !Array.isArray(next.entries)) return held;
  if (held && !(next.version > held.version)) return held;
  return next;
}

export function countLabel(entries: readonly PasteStackEntry[], cap: number): { text: string; full: boolean } {
  const n = entries.length;
  if (n === 0) return { text: "", full: false };
  const u = entries.filter((e) => !e.pasted).length;
  let text: string;
  if (u === n) text = n === 1 ? "1 clip" : `${n} clips`;
  else if (u === 0) text = `${n} pasted`;
  else text = `${u} left`;
  const full = n >= cap;
  return { text: full ? `${text}, full` : text, full };
}

const NOT_ADDED: Record<string, string> = {
  blocklist: "Not added: that app is on your blocklist.",
  confidential: "Not added: marked as a password.",
  transient: "Not added: marked as temporary.",
  cap: FULL_TEXT,
};

export function notAddedText(reason: unknown): string | null {
  return typeof reason === "string" ? (NOT_ADDED[reason] ?? null) : null;
}

export function newlyPasted(oldEntries: readonly PasteStackEntry[], newEntries: readonly PasteStackEntry[]): string[] {
  const before = new Map(oldEntries.map((e) => [e.slotId, e.pasted]));
  return newEntries.filter((e) => e.pasted && before.get(e.slotId) !== true).map((e) => e.slotId);
}

export function nextToReveal(oldState: PasteStackState | null, newState: PasteStackState): string | null {
  if (newState.nextSlotId === null || newState.nextSlotId === oldState?.nextSlotId) return null;
  return newlyPasted(oldState?.entries ?? [], newState.entries).length > 0 ? newState.nextSlotId : null;
}

export function firstNewSlot(oldState: PasteStackState | null, newState: PasteStackState): string | null {
  const had = new Set((oldState?.entries ?? []).map((e) => e.slotId));
  return newState.entries.find((e) => !had.has(e.slotId))?.slotId ?? null;
}

export function neighbourSlot(entries: readonly PasteStackEntry[], slot: string): string | null {
  const at = entries.findIndex((e) => e.slotId === slot);
  if (at < 0) return null;
  return entries[at + 1]?.slotId ?? entries[at - 1]?.slotId ?? null;
}

export function moveInList<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return out;
}

// The entries named in `order` take, in that order, the positions they
// occupy; all others keep theirs.
export function applyOptimisticOrder(entries: PasteStackEntry[], order: readonly string[] | null): PasteStackEntry[] {
  if (!order) return entries;
  const named = new Set(order);
  const bySlot = new Map(entries.map((e) => [e.slotId, e]));
  const queue = order.filter((slot) => bySlot.has(slot)).map((slot) => bySlot.get(slot)!);
  let q = 0;
  const out = entries.map((e) => (named.has(e.slotId) ? queue[q++] : e));
  return out.every((e, i) => e === entries[i]) ? entries : out;
}

export type ChipState =
  | { kind: "empty" }
  | { kind: "unlit" }
  | { kind: "partly"; present: number; total: number }
  | { kind: "capped"; present: number; total: number }
  | { kind: "full" };

export function collectionStates(
  collections: readonly CollectionDto[],
  entries: readonly PasteStackEntry[],
  items: ReadonlyMap<string, ClipboardItemDto>,
  cap: number,
): Map<string, ChipState> {
  const entryCount = new Map<string, number>();
  const distinct = new Map<string, Set<string>>();
  for (const e of entries) {
    const c = items.get(e.itemId)?.collectionId;
    if (!c) continue;
    entryCount.set(c, (entryCount.get(c) ?? 0) + 1);
    if (!distinct.has(c)) distinct.set(c, new Set());
    distinct.get(c)!.add(e.itemId);
  }
  let capped: string | null = null;
  if (entries.length >= cap && entries.length > 0) {
    const first = items.get(entries[0].itemId)?.collectionId ?? null;
    if (first && entries.every((e) => items.get(e.itemId)?.collectionId === first)) capped = first;
  }
  const out = new Map<string, ChipState>();
  for (const c of collections) {
    const outside = Math.max(0, c.itemCount - (distinct.get(c.id)?.size ?? 0));
    const present = Math.min(entryCount.get(c.id) ?? 0, c.clipCount - outside);
    let state: ChipState;
    if (present <= 0) state = c.clipCount === 0 ? { kind: "empty" } : { kind: "unlit" };
    else if (present >= c.clipCount) state = { kind: "full" };
    else state = { kind: c.id === capped ? "capped" : "partly", present, total: c.clipCount };
    out.set(c.id, state);
  }
  return out;
}

export function loadMessage(load: unknown): string | null {
  if (!load || typeof load !== "object") return null;
  const r = load as { kind?: unknown; added?: unknown; wanted?: unknown; rest?: unknown };
  if (r.kind === "full") return FULL_TEXT;
  if (r.kind === "added" && typeof r.added === "number" && typeof r.wanted === "number" && r.added < r.wanted) {
    return r.rest === true
      ? `Added ${r.added} of the ${r.wanted} left. Now it’s full.`
      : `Added ${r.added} of ${r.wanted}. Now it’s full.`;
  }
  return null;
}

export function hasTextToPaste(entries: readonly PasteStackEntry[], items: ReadonlyMap<string, ClipboardItemDto>): boolean {
  return entries.some((e) => !e.pasted && items.get(e.itemId)?.kind === "text");
}

export function skipLine(entries: readonly PasteStackEntry[], items: ReadonlyMap<string, ClipboardItemDto>): string | null {
  if (!hasTextToPaste(entries, items)) return null;
  let images = 0;
  let files = 0;
  let objects = 0;
  for (const e of entries) {
    if (e.pasted) continue;
    const item = items.get(e.itemId);
    if (!item) continue;
    if (item.kind === "image") images += 1;
    else if (item.kind === "files") files += item.paths.length;
    else if (item.kind === "object") objects += 1;
  }
  const parts: string[] = [];
  const part = (n: number, noun: string) => {
    if (n > 0) parts.push(`${n} ${noun}${n === 1 ? "" : "s"}`);
  };
  part(images, "image");
  part(files, "file");
  part(objects, "object");
  if (parts.length === 0) return null;
  const joined = parts.length === 1 ? parts[0] : `${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]}`;
  return `Paste all skips ${joined}.`;
}

// The collection to which most entries belong (ties go to the earlier one in
// the collections' order).
export function leadingCollection(
  collections: readonly CollectionDto[],
  entries: readonly PasteStackEntry[],
  items: ReadonlyMap<string, ClipboardItemDto>,
): string | null {
  const counts = new Map<string, number>();
  for (const e of entries) {
    const c = items.get(e.itemId)?.collectionId;
    if (c) counts.set(c, (counts.get(c) ?? 0) + 1);
  }
  let best: string | null = null;
  let bestCount = 0;
  for (const c of collections) {
    const n = counts.get(c.id) ?? 0;
    if (n > bestCount) {
      best = c.id;
      bestCount = n;
    }
  }
  return best;
}
