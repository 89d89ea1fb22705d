// What opens over the History window: the row menu, the collection picker and
// the text editor, each an overlay that holds the window's keys while open,
// and the toast that answers the window's actions.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { ClipboardItemDto } from "../../host/types";
import { isEditable } from "../../shared/item-helpers";
import type { TextEditorHandle } from "../../shared/preview-interaction";
import type { MenuAt } from "./ContextMenu";
import type { HistoryListHandle } from "./HistoryList";

export const TOAST_MS = 2500;

export interface ToastState {
  message: string;
  instance: number;
}

export function useToast() {
  const [toast, setToast] = useState<ToastState | null>(null);
  const showToast = useCallback((message: string) => {
    setToast((prev) => ({ message, instance: (prev?.instance ?? 0) + 1 }));
  }, []);
  const clearToast = useCallback(() => setToast(null), []);
  return { toast, showToast, clearToast };
}

// The item being edited and its text when the edit began.
export interface Editing {
  id: string;
  text: string;
}

export function useHistoryDialogs(listRef: RefObject<HistoryListHandle | null>) {
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const [picker, setPicker] = useState<MenuAt | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const overlayOpen = menu !== null || editing !== null || picker !== null;
  const closeMenu = useCallback(() => setMenu(null), []);
  const closePicker = useCallback(() => {
    setPicker(null);
    requestAnimationFrame(() => listRef.current?.focusSelectedRow());
  }, [listRef]);
  // The picker opens beside the selected row.
  const openPickerAtRow = (item: ClipboardItemDto | null) => {
    const row = document.querySelector<HTMLElement>('[data-selected="true"]');
    if (!item || !row) return;
    const r = row.getBoundingClientRect();
    setPicker({ item, x: r.right, y: r.top });
  };
  return { menu, setMenu, closeMenu, picker, setPicker, closePicker, openPickerAtRow, editing, setEditing, overlayOpen };
}

export type HistoryDialogs = ReturnType<typeof useHistoryDialogs>;

export interface EditInput {
  dialogs: HistoryDialogs;
  item: ClipboardItemDto | null;
  // Called as an edit starts: a lineage step in flight no longer lands.
  onStart(): void;
  showToast(message: string): void;
  clearToast(): void;
}

// Editing the selected text item: saving writes the text and copies it.
export function useHistoryEdit({ dialogs, item, onStart, showToast, clearToast }: EditInput) {
  const { editing, setEditing } = dialogs;
  // Editing ends when another item is selected or the item is no longer text.
  useEffect(() => {
    if (editing && (!item || item.id !== editing.id || item.kind !== "text")) setEditing(null);
  }, [editing, item, setEditing]);

  const editorRef = useRef<TextEditorHandle | null>(null);
  const startEdit = () => {
    if (!item || !isEditable(item) || item.kind !== "text") return;
    onStart();
    setEditing({ id: item.id, text: item.text });
  };
  const commitEdit = (text: string): Promise<void> => {
    if (!editing) return Promise.resolve();
    const id = editing.id;
    return window.tervo.storage.setText(id, text).then(
      () => {
        clearToast();
        window.tervo.clipboard
          .writeItem(id, { plain: true })
          .catch((err: unknown) => window.tervo.log.warn("history.edit.clipboard-write-failed", { err }));
        setEditing(null);
      },
      (err: unknown) => {
        window.tervo.log.error("history.edit.failed", { err });
        showToast("Could not save the edit");
      },
    );
  };
  const cancelEdit = () => setEditing(null);
  return { editorRef, startEdit, commitEdit, cancelEdit };
}
