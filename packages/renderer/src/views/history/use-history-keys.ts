// The History window's keys: moving the selection, the focus regions (the
// list, the action columns, the search field), the actions by number and the
// window's verbs and commands.
import type { RefObject } from "react";
import type { ClipboardItemDto } from "../../host/types";
import { copyOriginal } from "../../shared/item-helpers";
import { useShortcutKeys, type ShortcutEntry } from "../../shared/use-shortcut-keys";
import type { DetailPaneHandle } from "./DetailPane";
import type { HistoryListHandle } from "./HistoryList";
import type { HistoryDetail } from "./use-history-detail";
import type { HistoryDialogs } from "./use-history-dialogs";
import type { HistoryLineage } from "./use-history-lineage";
import type { HistorySelection } from "./use-history-selection";
import type { Verb } from "./use-history-verbs";

type Region = "list" | "transform" | "export" | "search";

export interface KeysInput {
  selection: HistorySelection;
  detail: HistoryDetail;
  dialogs: HistoryDialogs;
  lineage: HistoryLineage;
  listRef: RefObject<HistoryListHandle | null>;
  paneRef: RefObject<DetailPaneHandle | null>;
  searchInput: RefObject<HTMLInputElement | null>;
  verb(verb: Verb): void;
  startEdit(): void;
  addToStack(item: ClipboardItemDto): void;
  toggleKeepOnTop(): void;
}

// The regions Tab walks through, in order: the action columns only while the
// panel shows them.
function focusRegions(detail: HistoryDetail): Region[] {
  const actions = detail.chain.actions;
  const shows = (column: "transform" | "export") =>
    !detail.panelCollapsed && actions.some((a) => (column === "export" ? a.kind === "export" : a.kind !== "export"));
  return ["list", ...(shows("transform") ? ["transform" as const] : []), ...(shows("export") ? ["export" as const] : []), "search"];
}

function deleteItem(item: ClipboardItemDto | null) {
  if (!item) return;
  window.tervo.storage.delete([item.id]).catch((err: unknown) => window.tervo.log.error("history.delete.failed", { err }));
}

export function useHistoryKeys(input: KeysInput) {
  const { selection, detail, dialogs, lineage, listRef, paneRef, searchInput, verb } = input;
  const { item, chain } = detail;
  const regions = focusRegions(detail);
  const focusRegion = (region: string) => {
    if (region === "list") listRef.current?.focusSelectedRow();
    else if (region === "search") searchInput.current?.focus();
    else paneRef.current?.focusFirstAction(region as "transform" | "export");
  };
  const currentRegion = (): string | null => {
    const active = document.activeElement;
    if (!active || active === document.body) return null;
    if (active === searchInput.current) return "search";
    const col = active.closest("[data-action-column]")?.getAttribute("data-action-column");
    if (col) return col;
    if (active.closest("[data-history-list]")) return "list";
    return null;
  };
  const moveRegion = (forward: boolean) => {
    const now = currentRegion();
    if (now === null) {
      focusRegion(forward ? (regions[1] ?? "search") : "search");
      return;
    }
    const i = regions.indexOf(now as Region);
    focusRegion(regions[(i + (forward ? 1 : -1) + regions.length) % regions.length]);
  };

  const inActionRow = () => document.activeElement?.closest("[data-action-id]") != null;
  const blocked = () => dialogs.overlayOpen;
  const moveSelection = (delta: number | "first" | "last", e?: KeyboardEvent) => {
    const { rows, outsideRow, selectedId } = selection;
    if (blocked() || !rows || rows.length === 0) return;
    if (e && inActionRow() && typeof delta === "number") return;
    const all = outsideRow ? [outsideRow, ...rows] : rows;
    const at = Math.max(0, all.findIndex((r) => r.id === selectedId));
    const index =
      delta === "first" ? 0 : delta === "last" ? all.length - 1 : Math.max(0, Math.min(all.length - 1, at + delta));
    if (all[index].id === selectedId) {
      selection.reveal();
      return;
    }
    selection.select(all[index].id, "keys");
    requestAnimationFrame(() => listRef.current?.keepFocusOnSelectedRow());
  };

  const nthAction = (kind: "transform" | "export", n: number) => {
    if (blocked()) return;
    const list = chain.actions.filter((a) => (kind === "export" ? a.kind === "export" : a.kind !== "export"));
    const action = list[n - 1];
    if (action) chain.toggle(action.id);
  };
  const focusSearch = () => {
    if (blocked()) return;
    searchInput.current?.focus();
    searchInput.current?.select();
  };

  const keys: ShortcutEntry[] = [
    ["arrowdown", (e) => moveSelection(1, e)],
    ["arrowup", (e) => moveSelection(-1, e)],
    ["meta+arrowup", () => moveSelection("first")],
    ["home", () => moveSelection("first")],
    ["meta+arrowdown", () => moveSelection("last")],
    ["end", () => moveSelection("last")],
    ["pageup", () => moveSelection(-(listRef.current?.pageRows() ?? 1))],
    ["pagedown", () => moveSelection(listRef.current?.pageRows() ?? 1)],
    ["tab", () => !blocked() && moveRegion(true)],
    ["shift+tab", () => !blocked() && moveRegion(false)],
    [
      "arrowright",
      () => {
        const region = currentRegion();
        if (!blocked() && (region === "list" || region === null)) paneRef.current?.focusFirstAction();
      },
      { preventDefault: false },
    ],
    [
      "escape",
      (e) => {
        if (dialogs.menu) return dialogs.setMenu(null);
        if (dialogs.editing || (e.target instanceof Element && e.target.closest("[data-action-id]"))) return;
        window.tervo.windows.hideSelf().catch((err: unknown) => window.tervo.log.error("history.hide.failed", { err }));
      },
    ],
    ["meta+e", () => !blocked() && input.startEdit()],
    ["meta+l", () => !blocked() && dialogs.openPickerAtRow(item)],
    ["meta+d", () => !blocked() && item && input.addToStack(item)],
    ["meta+backspace", () => !blocked() && deleteItem(item)],
    ["meta+f", focusSearch],
    ["slash", focusSearch],
    ["meta+t", () => !blocked() && input.toggleKeepOnTop()],
    ["enter", () => verb("paste")],
    ["alt+enter", () => verb("original")],
    ["meta+enter", () => verb("copy")],
    [
      "meta+c",
      () => {
        if (blocked() || !item) return;
        const selection = window.getSelection();
        if (selection && selection.toString() !== "") return;
        copyOriginal(item).catch((err: unknown) => window.tervo.log.warn("history.copy-original.failed", { err }));
      },
      { preventDefault: false },
    ],
    ["alt+meta+arrowup", () => !blocked() && lineage.jumpToParent()],
    ["alt+meta+arrowdown", () => !blocked() && lineage.goBack()],
    ["alt+KeyA", () => !blocked() && detail.togglePanel(), { usePhysicalKeys: true }],
  ];
  for (let n = 1; n <= 9; n++) {
    keys.push([String(n), () => nthAction("transform", n)]);
    keys.push([`meta+${n}`, () => nthAction("export", n)]);
  }
  useShortcutKeys(keys);

  // From the search field: Tab goes on to the list, Shift-Tab back to the
  // region before the field.
  const leaveSearch = (forward: boolean) => focusRegion(forward ? "list" : (regions[regions.length - 2] ?? "list"));
  return { leaveSearch };
}
