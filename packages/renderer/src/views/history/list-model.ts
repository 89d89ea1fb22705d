// The rows of the History list for one filter: pages of 200 unpinned rows
// after all pinned ones, kept true by the item and collection events, trimmed
// while the window is hidden and reconciled when it shows again. Only the
// loaded pages are ever in memory.
import type { ClipboardItemDto, CollectionDto, HistoryQueryDto, LogOptions } from "../../host/types";
import { isTruncated } from "../../shared/item-helpers";
import { matchesCollectionFilter, matchesQuery } from "../../shared/matches";

export const PAGE_SIZE = 200;
export const PINNED_LIMIT = 10_000;
export const COUNT_DEBOUNCE_MS = 250;
export const REMOVE_BATCH_MS = 32;

type Item = ClipboardItemDto;
type Unlisten = () => void;

export interface ListHost {
  list(query: HistoryQueryDto): Promise<Item[]>;
  count(query: HistoryQueryDto): Promise<number>;
  get(id: string): Promise<Item | null>;
  getListItem?: (id: string, listQuery: HistoryQueryDto) => Promise<Item | null>;
  onItemAdded(h: (row: Item) => void): Unlisten;
  onItemUpdated(h: (row: Item) => void): Unlisten;
  onItemRemoved(h: (id: string) => void): Unlisten;
  onCollectionsChanged(h: (list: CollectionDto[]) => void): Unlisten;
  log: { error(name: string, opts?: LogOptions): void; warn(name: string, opts?: LogOptions): void };
}

export interface ListState {
  items: Item[] | null;
  itemsQuery: HistoryQueryDto | null;
  total: number | null;
  hasMore: boolean;
  lineageRow: Item | null;
}

type ListEvent =
  | { kind: "added"; row: Item }
  | { kind: "updated"; row: Item }
  | { kind: "removed"; id: string }
  | { kind: "collections"; list: CollectionDto[] };

export function compareRows(a: Item, b: Item): number {
  if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
  return b.capturedAt - a.capturedAt;
}

// Where a row goes in a list already in row order.
function insertionIndex(rows: Item[], row: Item): number {
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (compareRows(rows[mid], row) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function upsertRow(rows: Item[], row: Item): Item[] {
  const out = rows.filter((r) => r.id !== row.id);
  out.splice(insertionIndex(out, row), 0, row);
  return out;
}

export function needsRecheck(filter: HistoryQueryDto, row: Item, canReadByFilter: boolean): boolean {
  if (!canReadByFilter || !filter.search || !isTruncated(row)) return false;
  const withoutSearch = { ...filter };
  delete withoutSearch.search;
  return matchesQuery(withoutSearch, row);
}

export interface FetchedRows {
  rows: Item[];
  unpinned: number;
  more: boolean;
}

export async function fetchRows(host: ListHost, filter: HistoryQueryDto, unpinnedLimit: number): Promise<FetchedRows> {
  if (filter.pinned === true || filter.pinned === false) {
    const pinnedOnly = filter.pinned === true;
    const rows = await host.list({ ...filter, limit: pinnedOnly ? PINNED_LIMIT : unpinnedLimit, offset: 0 });
    return {
      rows,
      unpinned: pinnedOnly ? 0 : rows.length,
      more: !pinnedOnly && rows.length === unpinnedLimit,
    };
  }
  const [pinned, unpinned] = await Promise.all([
    host.list({ ...filter, pinned: true, limit: PINNED_LIMIT, offset: 0 }),
    host.list({ ...filter, pinned: false, limit: unpinnedLimit, offset: 0 }),
  ]);
  const pinnedIds = new Set(pinned.map((r) => r.id));
  const rest = unpinned.filter((r) => !pinnedIds.has(r.id));
  return { rows: pinned.concat(rest), unpinned: rest.length, more: unpinned.length === unpinnedLimit };
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class HistoryListModel {
  private state: ListState = { items: null, itemsQuery: null, total: null, hasMore: false, lineageRow: null };
  private listeners = new Set<() => void>();
  private filter: HistoryQueryDto | null = null;
  private generation = 0;
  private unpinnedLoaded = 0;
  private eventCounter = 0;
  private countSeq = 0;
  private queue: ListEvent[] | null = null;
  private removedDuringLoad = new Set<string>();
  private loadingMore = false;
  private liveCollections: Set<string> | null = null;
  private rechecks = new Map<string, { row: Item; seq: number }>();
  private recheckSeq = 0;
  private pendingRemovals = new Set<string>();
  private removeTimer: unknown = null;
  private countTimer: unknown = null;
  private unsubscribe: Unlisten[] = [];
  private walkedId: string | null = null;
  private visible = true;
  private answered = false;

  constructor(
    private readonly host: ListHost,
    private readonly timers: Timers = realTimers,
  ) {}

  getState = (): ListState => this.state;

  subscribe = (listener: () => void): Unlisten => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private publish(patch: Partial<ListState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  private get canReadByFilter(): boolean {
    return typeof this.host.getListItem === "function";
  }

  setWalkedId(id: string | null): void {
    this.walkedId = id;
  }

  setLineageRow = (row: Item | null): void => {
    this.publish({ lineageRow: row });
  };

  dispose(): void {
    this.generation += 1;
    for (const end of this.unsubscribe) end();
    this.unsubscribe = [];
    this.timers.clear(this.removeTimer);
    this.timers.clear(this.countTimer);
    this.listeners.clear();
  }

  setFilter(filter: HistoryQueryDto): void {
    this.generation += 1;
    const gen = this.generation;
    this.filter = filter;
    this.unpinnedLoaded = 0;
    this.eventCounter = 0;
    this.removedDuringLoad = new Set();
    this.rechecks.clear();
    this.pendingRemovals.clear();
    this.timers.clear(this.removeTimer);
    this.timers.clear(this.countTimer);
    this.removeTimer = null;
    this.countTimer = null;
    this.loadingMore = false;
    this.answered = false;
    this.queue = [];
    this.publish({ items: null, itemsQuery: null, total: null, hasMore: false, lineageRow: null });

    for (const end of this.unsubscribe) end();
    const on = (event: ListEvent) => {
      if (gen !== this.generation) return;
      this.eventCounter += 1;
      if (this.queue) this.queue.push(event);
      else this.apply(event);
    };
    this.unsubscribe = [
      this.host.onItemAdded((row) => on({ kind: "added", row })),
      this.host.onItemUpdated((row) => on({ kind: "updated", row })),
      this.host.onItemRemoved((id) => on({ kind: "removed", id })),
      this.host.onCollectionsChanged((list) => on({ kind: "collections", list })),
    ];

    fetchRows(this.host, filter, PAGE_SIZE).then(
      (fetched) => {
        if (gen !== this.generation) return;
        this.unpinnedLoaded = fetched.unpinned;
        this.finishFirstLoad([...fetched.rows].sort(compareRows), fetched.more);
      },
      (err: unknown) => {
        if (gen !== this.generation) return;
        this.host.log.error("history.list.failed", { err });
        this.finishFirstLoad([], false);
      },
    );
  }

  private finishFirstLoad(rows: Item[], more: boolean): void {
    const filter = this.filter!;
    const queued = this.queue ?? [];
    this.queue = null;
    this.answered = true;
    let items = rows;
    let lineage = this.state.lineageRow;
    const toRecheck: Item[] = [];
    for (const event of queued) {
      switch (event.kind) {
        case "added":
        case "updated":
          if (matchesQuery(filter, event.row)) items = upsertRow(items, event.row);
          else {
            items = items.filter((r) => r.id !== event.row.id);
            if (needsRecheck(filter, event.row, this.canReadByFilter)) toRecheck.push(event.row);
          }
          break;
        case "removed":
          items = this.withRemovals(items, new Set([event.id]));
          if (lineage?.id === event.id) lineage = null;
          break;
        case "collections":
          this.liveCollections = new Set(event.list.map((c) => c.id));
          items = this.withLiveCollections(items);
          break;
      }
    }
    this.publish({ items, itemsQuery: filter, hasMore: more, lineageRow: lineage });
    for (const row of toRecheck) this.recheck(row, "added");
    this.fetchCount();
  }

  // ---- events -----------------------------------------------------------------

  private apply(event: ListEvent): void {
    switch (event.kind) {
      case "added":
        return this.onAdded(event.row);
      case "updated":
        return this.onUpdated(event.row);
      case "removed":
        return this.onRemoved(event.id);
      case "collections":
        return this.onCollections(event.list);
    }
  }

  private onAdded(row: Item): void {
    const filter = this.filter!;
    if (!matchesQuery(filter, row)) {
      if (needsRecheck(filter, row, this.canReadByFilter)) this.recheck(row, "added");
      return;
    }
    const total = this.state.total === null ? null : this.state.total + 1;
    if (this.visible) this.scheduleCount();
    let items = upsertRow(this.state.items ?? [], row);
    let hasMore = this.state.hasMore;
    if (!this.visible) {
      const keep = Math.max(PAGE_SIZE, this.unpinnedLoaded);
      let unpinnedSeen = 0;
      const trimmed = items.filter((r) => r.pinned || ++unpinnedSeen <= keep);
      if (trimmed.length < items.length) {
        items = trimmed;
        hasMore = true;
      }
    }
    this.publish({ items, total, hasMore });
  }

  private onUpdated(row: Item): void {
    const filter = this.filter!;
    if (this.visible) this.scheduleCount();
    const items = this.state.items ?? [];
    const present = items.some((r) => r.id === row.id);
    if (matchesQuery(filter, row)) {
      if (this.state.lineageRow?.id === row.id) {
        const last = items[items.length - 1];
        const fits = !this.state.hasMore || present || (last !== undefined && compareRows(row, last) < 0);
        this.publish({ lineageRow: row, items: fits ? upsertRow(items, row) : items });
      } else {
        this.publish({ items: upsertRow(items, row) });
      }
      return;
    }
    if (this.state.lineageRow?.id === row.id || this.walkedId === row.id) this.publish({ lineageRow: row });
    if (needsRecheck(filter, row, this.canReadByFilter)) {
      this.recheck(row, "updated");
      return;
    }
    if (present) this.publish({ items: items.filter((r) => r.id !== row.id) });
    this.removedDuringLoad.add(row.id);
  }

  private onRemoved(id: string): void {
    if (this.state.lineageRow?.id === id) this.publish({ lineageRow: null });
    if (this.loadingMore) this.removedDuringLoad.add(id);
    this.pendingRemovals.add(id);
    // A hidden window draws nothing, so its removals land at once and keep
    // no timer; the total is asked again when it shows.
    if (!this.visible) {
      this.timers.clear(this.removeTimer);
      this.removeTimer = null;
      this.flushRemovals();
      return;
    }
    if (this.removeTimer !== null) return;
    this.removeTimer = this.timers.set(() => {
      this.removeTimer = null;
      this.flushRemovals();
      this.scheduleCount();
    }, REMOVE_BATCH_MS);
  }

  private flushRemovals(): void {
    const gone = new Set(this.pendingRemovals);
    this.pendingRemovals.clear();
    const lineage = this.state.lineageRow;
    const patch: Partial<ListState> = { items: this.withRemovals(this.state.items ?? [], gone) };
    if (lineage?.parentId && gone.has(lineage.parentId)) patch.lineageRow = { ...lineage, parentId: null };
    this.publish(patch);
  }

  private withRemovals(rows: Item[], gone: Set<string>): Item[] {
    const derivedOnly = this.filter?.derived === true;
    const out: Item[] = [];
    for (const r of rows) {
      if (gone.has(r.id)) continue;
      if (r.parentId && gone.has(r.parentId)) {
        if (derivedOnly) continue;
        out.push({ ...r, parentId: null });
      } else out.push(r);
    }
    return out;
  }

  private fixCollection<T extends Item | null>(row: T): T {
    if (!row || !this.liveCollections || row.collectionId === null) return row;
    return this.liveCollections.has(row.collectionId) ? row : ({ ...row, collectionId: null } as T);
  }

  private withLiveCollections(rows: Item[]): Item[] {
    const filter = this.filter!;
    const out: Item[] = [];
    for (const r of rows) {
      const fixed = this.fixCollection(r);
      if (fixed !== r && !matchesCollectionFilter(filter, null)) continue;
      out.push(fixed);
    }
    return out;
  }

  private onCollections(list: CollectionDto[]): void {
    this.liveCollections = new Set(list.map((c) => c.id));
    const filter = this.filter!;
    if (this.visible && (filter.collections?.length || filter.uncollected !== undefined)) this.scheduleCount();
    for (const [id, entry] of this.rechecks) this.rechecks.set(id, { ...entry, row: this.fixCollection(entry.row) });
    this.publish({
      items: this.withLiveCollections(this.state.items ?? []),
      lineageRow: this.fixCollection(this.state.lineageRow),
    });
  }

  private recheck(row: Item, why: "added" | "updated"): void {
    const gen = this.generation;
    const seq = ++this.recheckSeq;
    this.rechecks.set(row.id, { row, seq });
    this.host.getListItem!(row.id, this.filter!).then(
      (answer) => {
        if (gen !== this.generation || this.rechecks.get(row.id)?.seq !== seq) return;
        this.rechecks.delete(row.id);
        const items = this.state.items ?? [];
        if (answer) this.publish({ items: upsertRow(items, answer) });
        else if (items.some((r) => r.id === row.id)) this.publish({ items: items.filter((r) => r.id !== row.id) });
      },
      (err: unknown) => {
        if (gen !== this.generation || this.rechecks.get(row.id)?.seq !== seq) return;
        const entry = this.rechecks.get(row.id)!;
        this.rechecks.delete(row.id);
        this.host.log.warn("history.recheck.failed", { err });
        const items = this.state.items ?? [];
        if (why === "updated" && items.some((r) => r.id === row.id)) {
          this.publish({ items: items.map((r) => (r.id === row.id ? entry.row : r)) });
        }
      },
    );
  }

  // ---- counts and pages ---------------------------------------------------------

  private scheduleCount(): void {
    if (this.countTimer !== null) this.timers.clear(this.countTimer);
    this.countTimer = this.timers.set(() => {
      this.countTimer = null;
      this.fetchCount();
    }, COUNT_DEBOUNCE_MS);
  }

  private fetchCount(): void {
    const filter = this.filter;
    if (!filter || filter.search) return;
    const gen = this.generation;
    const seq = ++this.countSeq;
    this.host.count(filter).then(
      (n) => {
        if (gen === this.generation && seq === this.countSeq && typeof n === "number") this.publish({ total: n });
      },
      (err: unknown) => {
        if (gen === this.generation && seq === this.countSeq) this.host.log.error("history.count.failed", { err });
      },
    );
  }

  loadMore = (): void => {
    const filter = this.filter;
    if (!filter || !this.answered || this.loadingMore || !this.state.hasMore || filter.pinned === true) return;
    const gen = this.generation;
    this.loadingMore = true;
    this.removedDuringLoad = new Set();
    this.host.list({ ...filter, pinned: false, limit: PAGE_SIZE, offset: this.unpinnedLoaded }).then(
      (rows) => {
        if (gen !== this.generation) return;
        this.loadingMore = false;
        this.unpinnedLoaded += rows.length;
        const items = this.state.items ?? [];
        const present = new Set(items.map((r) => r.id));
        let merged = items;
        for (const row of rows) {
          if (present.has(row.id) || this.removedDuringLoad.has(row.id)) continue;
          merged = upsertRow(merged, this.fixCollection(row));
        }
        this.publish({ items: merged, hasMore: rows.length >= PAGE_SIZE });
      },
      (err: unknown) => {
        if (gen !== this.generation) return;
        this.loadingMore = false;
        this.host.log.error("history.loadMore.failed", { err });
      },
    );
  };

  // ---- hiding and showing -----------------------------------------------------------

  setVisible(visible: boolean): void {
    if (visible === this.visible) return;
    this.visible = visible;
    if (!visible || !this.answered || !this.filter) return;
    this.refreshLineage();
    this.reconcile();
  }

  private refreshLineage(): void {
    const row = this.state.lineageRow;
    if (!row || !this.canReadByFilter) return;
    const gen = this.generation;
    const filter = this.filter!;
    const read = async () => {
      const found = await this.host.getListItem!(row.id, filter);
      if (found || Object.keys(filter).length === 0) return found;
      return this.host.getListItem!(row.id, {});
    };
    read().then(
      (found) => {
        if (gen !== this.generation) return;
        if (found && matchesQuery(filter, found)) this.onUpdated(found);
        else this.publish({ lineageRow: found });
      },
      (err: unknown) => {
        if (gen === this.generation) this.host.log.warn("history.lineage.refresh.failed", { err });
      },
    );
  }

  private reconcile(): void {
    const filter = this.filter!;
    const gen = this.generation;
    const events = this.eventCounter;
    const loaded = this.unpinnedLoaded;
    const walked = this.walkedId;
    const readWalked = async (): Promise<Item | null | undefined> => {
      if (!walked || !this.canReadByFilter) return undefined;
      try {
        const found = await this.host.getListItem!(walked, filter);
        if (found || Object.keys(filter).length === 0) return found;
        return await this.host.getListItem!(walked, {});
      } catch (err) {
        this.host.log.warn("history.reconcile.walked-row-failed", { err });
        return undefined;
      }
    };
    Promise.all([fetchRows(this.host, filter, Math.max(PAGE_SIZE, loaded)), readWalked()]).then(
      ([fetched, walkedRow]) => {
        if (gen !== this.generation || events !== this.eventCounter || loaded !== this.unpinnedLoaded) return;
        this.unpinnedLoaded = fetched.unpinned;
        const items = this.withLiveCollections([...fetched.rows].sort(compareRows));
        const patch: Partial<ListState> = { items, hasMore: fetched.more };
        if (walked) {
          if (items.some((r) => r.id === walked)) patch.lineageRow = null;
          else if (walkedRow !== undefined) patch.lineageRow = walkedRow;
        }
        this.publish(patch);
        this.fetchCount();
      },
      (err: unknown) => {
        if (gen === this.generation) this.host.log.error("history.reconcile.failed", { err });
      },
    );
  }
}
