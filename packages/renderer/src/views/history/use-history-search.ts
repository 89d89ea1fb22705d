// The History window's search: the field's state, the filter it settles on
// after a pause in typing, and the rows that answer that filter.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { CollectionDto, HistoryQueryDto } from "../../host/types";
import type { HistoryListModel, ListState } from "./list-model";
import { feedText, filterKey, isActiveFilter, mergeChips, parseSearch, type SearchState } from "./search";

export const STALE_DIM_MS = 200;
export const SEARCH_DEBOUNCE_MS = 200;

function emptySearch(): SearchState {
  return { text: "", caret: 0, chips: [], dismissedWord: null };
}

export interface HistorySearch {
  search: SearchState;
  setSearch(next: SearchState): void;
  clearFilter(): void;
  // The field's text has reached the filter.
  settled: boolean;
  // Brings the field's text to the filter at once.
  flushSearch(): void;
  filter: HistoryQueryDto;
  activeFilter: boolean;
  // The rows answer the filter and the field's text.
  consistent: boolean;
  // The rows to show: the list while consistent, else the last consistent one.
  shown: ListState;
  // The rows have been inconsistent long enough to dim.
  stale: boolean;
}

export function useHistorySearch(model: HistoryListModel, list: ListState, collections: CollectionDto[]): HistorySearch {
  const [search, setSearch] = useState<SearchState>(emptySearch);
  const feed = feedText(search);
  const [debounced, setDebounced] = useState(feed);
  useEffect(() => {
    if (feed === debounced) return;
    const timer = window.setTimeout(() => setDebounced(feed), SEARCH_DEBOUNCE_MS);
    return () => window.clearTimeout(timer);
  }, [feed, debounced]);
  const settled = feed === debounced;
  const flushSearch = useCallback(() => setDebounced(feedText(searchRef.current)), []);
  const searchRef = useRef(search);
  searchRef.current = search;

  const filterCache = useRef<{ key: string; filter: HistoryQueryDto } | null>(null);
  const filter = useMemo(() => {
    const next = mergeChips(parseSearch(debounced, collections), search.chips);
    const key = filterKey(next);
    if (filterCache.current?.key === key) return filterCache.current.filter;
    filterCache.current = { key, filter: next };
    return next;
  }, [debounced, collections, search.chips]);
  const activeFilter = isActiveFilter(filter);

  // In the layout phase, before any component's effects: the page's first
  // request to the host is the first page of rows, not queued behind the
  // settings, notices and permissions that the other parts ask for.
  useLayoutEffect(() => {
    model.setFilter(filter);
  }, [model, filter]);

  const consistent = list.itemsQuery === filter && list.items !== null && settled;
  const lastConsistent = useRef<ListState | null>(null);
  if (consistent) lastConsistent.current = list;
  const shown = consistent ? list : (lastConsistent.current ?? list);
  const [stale, setStale] = useState(false);
  useEffect(() => {
    if (consistent) {
      setStale(false);
      return;
    }
    const timer = window.setTimeout(() => setStale(true), STALE_DIM_MS);
    return () => window.clearTimeout(timer);
  }, [consistent]);

  const clearFilter = () => setSearch(emptySearch());
  return { search, setSearch, clearFilter, settled, flushSearch, filter, activeFilter, consistent, shown, stale };
}
