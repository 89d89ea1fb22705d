// The History window's selection: which row is selected as the rows change
// under it, the row a lineage step reached outside the rows, the back stack
// of those steps, and the requests to scroll the selection into view.
import { useCallback, useEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import type { ClipboardItemDto, HistoryQueryDto } from "../../host/types";
import type { HistoryListHandle } from "./HistoryList";
import type { HistoryListModel, ListState } from "./list-model";
import type { HistoryShowing } from "./use-history-showing";

type Item = ClipboardItemDto;

// The row an opening selects: the first row under a filter, else the newest
// copy that is not pinned.
function openingRow(rows: Item[], activeFilter: boolean): Item {
  return activeFilter ? rows[0] : (rows.find((r) => !r.pinned) ?? rows[0]);
}

export interface SelectionInput {
  model: HistoryListModel;
  list: ListState;
  shown: ListState;
  consistent: boolean;
  activeFilter: boolean;
  showing: HistoryShowing;
  listRef: RefObject<HistoryListHandle | null>;
}

export interface HistorySelection {
  rows: Item[] | null;
  // The row a lineage step reached that the rows do not hold.
  outsideRow: Item | null;
  selectedId: string | null;
  setSelectedId: Dispatch<SetStateAction<string | null>>;
  selectedRow: Item | null;
  backStack: string[];
  setBackStack: Dispatch<SetStateAction<string[]>>;
  // The row the last lineage step arrived at.
  setLineageOrigin(id: string): void;
  revealRequest: number;
  reveal(): void;
  select(id: string, how: "click" | "keys"): void;
  // A pin or unpin of `id` is on its way.
  notePinning(id: string, pinned: boolean): void;
}

export function useHistorySelection({ model, list, shown, consistent, activeFilter, showing, listRef }: SelectionInput): HistorySelection {
  const { firstShown, shownAgain, everShown } = showing;
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [backStack, setBackStack] = useState<string[]>([]);
  const [lineageOrigin, setLineageOrigin] = useState<string | null>(null);
  const [revealRequest, setRevealRequest] = useState(0);

  const rows = shown.items;
  const outsideRow =
    shown.lineageRow && shown.lineageRow.id === selectedId && !(rows ?? []).some((r) => r.id === shown.lineageRow!.id)
      ? shown.lineageRow
      : null;
  const walkedId = selectedId !== null && selectedId === lineageOrigin && backStack.length > 0 ? selectedId : null;
  useEffect(() => model.setWalkedId(walkedId), [model, walkedId]);

  // ---- selection follows the rows ----------------------------------------------------------
  const selectedIndex = useRef(-1);
  const appliedQuery = useRef<HistoryQueryDto | null>(null);
  const appliedFirstShown = useRef(0);
  const wasOutside = useRef(false);
  const reveal = useCallback(() => setRevealRequest((n) => n + 1), []);
  useEffect(() => {
    if (!rows || (shown === list && !consistent)) return;
    const freshFilter = appliedQuery.current !== shown.itemsQuery;
    appliedQuery.current = shown.itemsQuery;
    const reselect = appliedFirstShown.current !== firstShown;
    appliedFirstShown.current = firstShown;
    const current = freshFilter || reselect || !everShown.current ? null : selectedId;
    if (freshFilter && backStack.length > 0) setBackStack([]);
    if (rows.length === 0 && !outsideRow) {
      if (current !== null || selectedId !== null) setSelectedId(null);
      if (backStack.length > 0) setBackStack([]);
      return;
    }
    const at = current === null ? -1 : rows.findIndex((r) => r.id === current);
    if (at >= 0 || (current !== null && outsideRow?.id === current)) {
      selectedIndex.current = at;
      wasOutside.current = at < 0;
      return;
    }
    const newest = backStack[backStack.length - 1];
    if (current !== null && wasOutside.current && newest && rows.some((r) => r.id === newest)) {
      setBackStack((b) => b.slice(0, -1));
      setSelectedId(newest);
      wasOutside.current = false;
      reveal();
      return;
    }
    let next: Item;
    if (current === null) {
      next = openingRow(rows, activeFilter);
    } else {
      next = rows[Math.max(0, Math.min(selectedIndex.current, rows.length - 1))];
      if (current === walkedId) setBackStack([]);
    }
    const replacedOutside = wasOutside.current;
    wasOutside.current = false;
    setSelectedId(next.id);
    selectedIndex.current = rows.indexOf(next);
    if (current === null || replacedOutside) reveal();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows, outsideRow, shown.itemsQuery, firstShown]);

  // A window shown again opens on what its list shows: a selection that copies
  // made meanwhile pushed out of view gives way to the row a first opening
  // selects, so the detail pane never shows a row the list does not highlight.
  useEffect(() => {
    if (shownAgain === 0 || !rows || rows.length === 0 || outsideRow) return;
    if (selectedId !== null && listRef.current?.isSelectedRowVisible()) return;
    setBackStack([]);
    setSelectedId(openingRow(rows, activeFilter).id);
    reveal();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shownAgain]);

  // A pin or unpin from the menu scrolls the row into view once the rows
  // show its new state while it is selected.
  const pinReveal = useRef<{ id: string; pinned: boolean } | null>(null);
  useEffect(() => {
    const wanted = pinReveal.current;
    if (!wanted || !rows) return;
    const row = rows.find((r) => r.id === wanted.id);
    if (row && row.pinned === wanted.pinned) {
      pinReveal.current = null;
      if (selectedId === wanted.id) reveal();
    }
  }, [rows, selectedId, reveal]);
  const notePinning = useCallback((id: string, pinned: boolean) => {
    pinReveal.current = { id, pinned };
  }, []);

  // The remembered index of the selection, for when it vanishes.
  useEffect(() => {
    const at = selectedId && rows ? rows.findIndex((r) => r.id === selectedId) : -1;
    if (at >= 0) selectedIndex.current = at;
  }, [selectedId, rows]);

  const selectedRow: Item | null =
    (selectedId && ((rows ?? []).find((r) => r.id === selectedId) ?? (outsideRow?.id === selectedId ? outsideRow : null))) ||
    null;

  const select = useCallback(
    (id: string, how: "click" | "keys") => {
      if (how === "click" || outsideRow) setBackStack([]);
      setSelectedId(id);
      reveal();
    },
    [outsideRow, reveal],
  );

  return {
    rows,
    outsideRow,
    selectedId,
    setSelectedId,
    selectedRow,
    backStack,
    setBackStack,
    setLineageOrigin,
    revealRequest,
    reveal,
    select,
    notePinning,
  };
}
