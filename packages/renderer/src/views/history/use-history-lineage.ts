// Steps along an item's lineage: to the item it was made from, and back the
// way the steps came. A parent outside the rows is read from the host.
import { useCallback, useEffect, useRef } from "react";
import type { ClipboardItemDto, HistoryQueryDto } from "../../host/types";
import type { HistoryListModel } from "./list-model";
import type { HistorySelection } from "./use-history-selection";

export const BACK_STACK_LIMIT = 20;

export interface LineageInput {
  model: HistoryListModel;
  selection: HistorySelection;
  item: ClipboardItemDto | null;
  filter: HistoryQueryDto;
  activeFilter: boolean;
  // Steps wait while the rows do not answer the search, or an overlay is open.
  ready: boolean;
  overlayOpen: boolean;
  showToast(message: string): void;
}

export interface HistoryLineage {
  jumpToParent(): void;
  goBack(): void;
  // Drops a read in flight.
  dropRead(): void;
}

export function useHistoryLineage({ model, selection, item, filter, activeFilter, ready, overlayOpen, showToast }: LineageInput): HistoryLineage {
  const { selectedId, rows, backStack, setBackStack, setSelectedId, setLineageOrigin, reveal } = selection;
  const lineageRead = useRef(0);
  const walk = useCallback(
    (id: string, direction: "forward" | "back") => {
      if (overlayOpen || !selectedId || !ready) return;
      const inRows = (rows ?? []).some((r) => r.id === id);
      const arrive = () => {
        if (direction === "back") setBackStack((b) => b.slice(0, -1));
        else setBackStack((b) => [...b, selectedId].slice(-BACK_STACK_LIMIT));
        setSelectedId(id);
        setLineageOrigin(id);
        reveal();
      };
      if (inRows) {
        arrive();
        return;
      }
      const seq = ++lineageRead.current;
      const read = async () => {
        const found = await window.tervo.storage.getListItem(id, filter);
        if (found || !activeFilter) return found;
        return window.tervo.storage.getListItem(id, {});
      };
      read().then(
        (row) => {
          if (seq !== lineageRead.current) return;
          if (row) {
            model.setLineageRow(row);
            arrive();
          } else {
            showToast("Item no longer available");
            if (direction === "back") setBackStack((b) => b.slice(0, -1));
          }
        },
        (err: unknown) => {
          if (seq !== lineageRead.current) return;
          window.tervo.log.warn("history.lineage.failed", { err });
          showToast("Could not load item");
        },
      );
    },
    [overlayOpen, selectedId, ready, rows, filter, activeFilter, model, reveal, showToast, setBackStack, setSelectedId, setLineageOrigin],
  );
  // A read in flight is dropped when the selection, the filter or an overlay changes.
  useEffect(() => {
    lineageRead.current += 1;
  }, [selectedId, filter, overlayOpen]);

  return {
    jumpToParent: () => {
      if (item?.parentId) walk(item.parentId, "forward");
    },
    goBack: () => {
      const last = backStack[backStack.length - 1];
      if (last) walk(last, "back");
    },
    dropRead: () => {
      lineageRead.current += 1;
    },
  };
}
