// The History window's detail pane: the selected item with its full text, the
// chain queued on it, the action row that has the focus, and how its preview
// is shown (result or diff, peeking at the original, the panel folded).
import { useEffect, useMemo, useState } from "react";
import type { ClipboardItemDto, TargetWindow } from "../../host/types";
import { isHugeText, isTruncated } from "../../shared/item-helpers";
import { useHoldKey, useHoldPress } from "../../shared/preview-interaction";
import { useActionChain } from "./use-action-chain";

type Item = ClipboardItemDto;

export interface DetailInput {
  selectedRow: Item | null;
  target: TargetWindow | null;
  denied: boolean;
  targetCounter: number;
  showToast(message: string): void;
}

// The full text of a cut row, read once it is selected.
function useFullText(selectedRow: Item | null): Item | null {
  const [hydrated, setHydrated] = useState<{ id: string; text: string; updatedAt: number } | null>(null);
  useEffect(() => {
    if (!selectedRow || !isTruncated(selectedRow) || isHugeText(selectedRow)) return;
    if (hydrated && hydrated.id === selectedRow.id && hydrated.updatedAt === selectedRow.updatedAt) return;
    let live = true;
    const { id, updatedAt } = selectedRow;
    window.tervo.storage.get(id).then(
      (full) => {
        if (live && full && full.kind === "text") setHydrated({ id, text: full.text, updatedAt });
      },
      (err: unknown) => window.tervo.log.warn("history.hydrate.failed", { err }),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedRow?.id, selectedRow?.updatedAt]);

  return useMemo(() => {
    if (!selectedRow) return null;
    if (selectedRow.kind === "text" && hydrated && hydrated.id === selectedRow.id && hydrated.updatedAt === selectedRow.updatedAt) {
      const full = { ...selectedRow, text: hydrated.text };
      delete full.fullTextLength;
      return full;
    }
    return selectedRow;
  }, [selectedRow, hydrated]);
}

// The id of the action row that holds the focus, if one does.
function useFocusedAction(): string | null {
  const [focusedAction, setFocusedAction] = useState<string | null>(null);
  useEffect(() => {
    const onFocus = (e: FocusEvent) => {
      const el = e.target instanceof Element ? e.target.closest("[data-action-id]") : null;
      setFocusedAction(el ? el.getAttribute("data-action-id") : null);
    };
    const onOut = (e: FocusEvent) => {
      if (e.relatedTarget === null) setFocusedAction(null);
    };
    document.addEventListener("focusin", onFocus);
    document.addEventListener("focusout", onOut);
    return () => {
      document.removeEventListener("focusin", onFocus);
      document.removeEventListener("focusout", onOut);
    };
  }, []);
  return focusedAction;
}

export function useHistoryDetail({ selectedRow, target, denied, targetCounter, showToast }: DetailInput) {
  const [panelCollapsed, setPanelCollapsed] = useState(false);
  const [viewMode, setViewMode] = useState<"result" | "diff">("result");
  const [peeking, setPeeking] = useState(false);
  const item = useFullText(selectedRow);
  const chain = useActionChain(item, target, denied, targetCounter, showToast);
  useEffect(() => {
    if (chain.chain.length === 0) setViewMode("result");
  }, [chain.chain.length]);
  const focusedAction = useFocusedAction();
  const togglePanel = () => setPanelCollapsed((c) => !c);
  return { item, chain, focusedAction, panelCollapsed, togglePanel, viewMode, setViewMode, peeking, setPeeking };
}

export type HistoryDetail = ReturnType<typeof useHistoryDetail>;

// d, or a press on its hint: a tap toggles diff and result, a hold shows the
// original until released.
export function useDiffPress(detail: HistoryDetail, enabled: boolean) {
  const { setPeeking, setViewMode } = detail;
  const hasResultText = typeof detail.chain.snapshot?.result?.text === "string";
  const callbacks = {
    onPressStart: () => setPeeking(true),
    onPressEnd: ({ wasTap }: { wasTap: boolean }) => {
      setPeeking(false);
      if (wasTap) setViewMode((m) => (m === "diff" ? "result" : "diff"));
    },
    enabled: enabled && hasResultText,
  };
  useHoldKey({ key: "d", ...callbacks });
  return useHoldPress(callbacks);
}
