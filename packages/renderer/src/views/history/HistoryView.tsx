// The History window: the search bar, the notice banner, the result list and
// the selected item with its actions, and the verbs that paste or copy it.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { takeEarlyList } from "../../boot/early-list";
import type { ClipboardItemDto } from "../../host/types";
import { useAccessibilityStatus } from "../../shared/format-accelerator";
import { isEditable } from "../../shared/item-helpers";
import { isRealPointerMove } from "../../shared/pointer";
import { useOpenSettingsShortcut } from "../../shared/use-open-settings-shortcut";
import { usePasteAppClash } from "../../shared/use-paste-app-clash";
import { registrationAccelerator, useAppIcon, useCollections, usePasteStackState, useShortcutRegistration } from "../../shared/use-paste-stack";
import { NoticeBanner } from "../NoticeBanner";
import { CollectionPicker } from "./CollectionPicker";
import { ContextMenu } from "./ContextMenu";
import { DetailPane, type DetailPaneHandle } from "./DetailPane";
import { HistoryFooter } from "./HistoryFooter";
import { HistoryList, type HistoryListHandle } from "./HistoryList";
import { HistoryStrip, useKeepOnTop } from "./HistoryStrip";
import styles from "./history.module.css";
import { HistoryListModel, type ListHost, type ListState } from "./list-model";
import { SearchBar } from "./SearchBar";
import { useDiffPress, useHistoryDetail } from "./use-history-detail";
import { useHistoryDialogs, useHistoryEdit, useToast } from "./use-history-dialogs";
import { useHistoryKeys } from "./use-history-keys";
import { useHistoryLineage } from "./use-history-lineage";
import { useHistorySearch } from "./use-history-search";
import { useHistorySelection } from "./use-history-selection";
import { useHistoryShowing, useListVisibility } from "./use-history-showing";
import { useHistoryVerbs } from "./use-history-verbs";

function windowHost(): ListHost {
  const t = window.tervo;
  return {
    list: (q) => takeEarlyList(q) ?? t.storage.list(q),
    count: (q) => t.storage.count(q),
    get: (id) => t.storage.get(id),
    getListItem: (id, q) => t.storage.getListItem(id, q),
    onItemAdded: (h) => t.storage.onItemAdded(h),
    onItemUpdated: (h) => t.storage.onItemUpdated(h),
    onItemRemoved: (h) => t.storage.onItemRemoved(h),
    onCollectionsChanged: (h) => t.collections.onChanged(h),
    log: { error: (n, o) => t.log.error(n, o), warn: (n, o) => t.log.warn(n, o) },
  };
}

export default function HistoryView() {
  const host = useMemo(() => windowHost(), []);
  const model = useMemo(() => new HistoryListModel(host), [host]);
  useEffect(() => () => model.dispose(), [model]);
  const list: ListState = useSyncExternalStore(model.subscribe, model.getState);

  const [accessibility] = useAccessibilityStatus();
  const denied = accessibility === "denied";
  const stack = usePasteStackState(window.tervo.pasteStack);
  const stackShortcut = registrationAccelerator(useShortcutRegistration("paste-stack"));
  const clash = usePasteAppClash();
  const clashNotice = clash.running && clash.chord === "shared" && clash.noticeOpen;
  const [applyRefused, setApplyRefused] = useState<string | null>(null);
  const [pointerMoved, setPointerMoved] = useState(false);
  const [suggestionsOpen, setSuggestionsOpen] = useState(false);
  const [keepOnTop, toggleKeepOnTop] = useKeepOnTop();
  const { toast, showToast, clearToast } = useToast();
  const searchInput = useRef<HTMLInputElement | null>(null);
  const listRef = useRef<HistoryListHandle | null>(null);
  const paneRef = useRef<DetailPaneHandle | null>(null);

  const showing = useHistoryShowing(() => setApplyRefused(null));
  const { target } = showing;
  const collections = useCollections();
  const search = useHistorySearch(model, list, collections);
  const { filter, activeFilter, consistent, settled, shown } = search;
  const dialogs = useHistoryDialogs(listRef);
  const { menu, picker, overlayOpen } = dialogs;
  const selection = useHistorySelection({ model, list, shown, consistent, activeFilter, showing, listRef });
  const { rows, outsideRow, selectedId, select } = selection;
  const detail = useHistoryDetail({ selectedRow: selection.selectedRow, target, denied, targetCounter: showing.targetCounter, showToast });
  const { item, chain } = detail;
  const lineage = useHistoryLineage({ model, selection, item, filter, activeFilter, ready: consistent && settled, overlayOpen, showToast });
  const edit = useHistoryEdit({ dialogs, item, onStart: lineage.dropRead, showToast, clearToast });
  const verbs = useHistoryVerbs({
    item,
    selectedId,
    listReady: settled && consistent && rows !== null && selection.selectedRow !== null,
    noRows: rows !== null && consistent && rows.length === 0,
    searchText: search.search.text,
    flushSearch: search.flushSearch,
    target,
    denied,
    chain,
    focusedAction: detail.focusedAction,
    blocked: overlayOpen || suggestionsOpen,
    setApplyRefused,
    showToast,
  });
  useListVisibility(model, (visible) => {
    setPointerMoved(false);
    if (!visible) verbs.dropPending();
  });

  const addToStack = useCallback(
    (it: ClipboardItemDto) => {
      window.tervo.pasteStack.add(it.id).then(
        (answer) => {
          if (answer === "full") showToast("Not added: the stack is full.");
        },
        (err: unknown) => {
          window.tervo.log.error("history.paste-stack.add-failed", { err });
          showToast("Couldn’t add the item to the Paste Stack.");
        },
      );
    },
    [showToast],
  );

  const keys = useHistoryKeys({
    selection,
    detail,
    dialogs,
    lineage,
    listRef,
    paneRef,
    searchInput,
    verb: verbs.verb,
    startEdit: edit.startEdit,
    addToStack,
    toggleKeepOnTop,
  });
  const diffPress = useDiffPress(detail, !overlayOpen && !suggestionsOpen);
  useOpenSettingsShortcut();
  const targetIcon = useAppIcon(target?.appKey ?? null);
  const focusList = () => listRef.current?.focusSelectedRow();

  return (
    <main
      className={styles.window}
      data-view="history"
      aria-label="History"
      data-just-shown={showing.fadeFrames ? "" : undefined}
      data-pointer-moved={pointerMoved ? "" : undefined}
      onMouseMove={(e) => {
        if (!pointerMoved && isRealPointerMove(e)) setPointerMoved(true);
      }}
    >
      <HistoryStrip
        denied={denied}
        clashNotice={clashNotice}
        stack={stack}
        stackShortcut={stackShortcut}
        keepOnTop={keepOnTop}
        onToggleKeepOnTop={toggleKeepOnTop}
      />
      <SearchBar
        state={search.search}
        onChange={search.setSearch}
        collections={collections}
        filter={filter}
        inputRef={searchInput}
        onVerb={verbs.verb}
        onFocusList={focusList}
        onFocusRegion={keys.leaveSearch}
        onPopupOpen={setSuggestionsOpen}
      />
      <NoticeBanner />
      <div className={styles.split} data-stale={search.stale ? "" : undefined} data-pending-verb={verbs.pendingVerb}>
        <HistoryList
          ref={listRef}
          items={rows}
          outsideRow={outsideRow}
          itemsQuery={shown.itemsQuery}
          selectedId={selectedId}
          onSelect={(id) => select(id, "click")}
          onContextMenu={(it, x, y) => {
            if (overlayOpen) return;
            select(it.id, "click");
            dialogs.setMenu({ item: it, x, y });
          }}
          hasActiveFilter={activeFilter}
          onClearFilter={search.clearFilter}
          total={shown.total}
          hasMore={shown.hasMore}
          onLoadMore={model.loadMore}
          revealRequest={selection.revealRequest}
          scrollLocked={menu !== null || picker !== null}
        />
        <DetailPane
          ref={paneRef}
          item={item}
          collections={collections}
          chain={chain}
          panelCollapsed={detail.panelCollapsed}
          onTogglePanel={detail.togglePanel}
          viewMode={detail.viewMode}
          peeking={detail.peeking}
          diffPress={diffPress}
          target={target}
          shownCounter={showing.justShown}
          editing={dialogs.editing !== null}
          editText={dialogs.editing?.text ?? ""}
          editorRef={edit.editorRef}
          onStartEdit={edit.startEdit}
          onCommitEdit={edit.commitEdit}
          onCancelEdit={edit.cancelEdit}
          canJumpToParent={!!item?.parentId}
          canGoBack={selection.backStack.length > 0}
          onJumpToParent={lineage.jumpToParent}
          onBack={lineage.goBack}
          onFocusList={focusList}
          toast={toast}
          applyRefused={applyRefused !== null && applyRefused === item?.id}
        />
      </div>
      <HistoryFooter
        item={item}
        chain={chain}
        editorRef={edit.editorRef}
        editing={dialogs.editing !== null}
        targetApp={target !== null && !denied ? { name: target.appName ?? "", icon: targetIcon } : null}
        endsInExport={verbs.endsInExport}
        endsInPastingExport={verbs.endsInPastingExport}
        onVerb={verbs.verb}
        onFocusSearch={() => searchInput.current?.focus()}
        onTogglePanel={detail.togglePanel}
      />
      {menu && (
        <ContextMenu
          at={menu}
          selectedId={selectedId}
          editable={!!item && isEditable(item)}
          onClose={dialogs.closeMenu}
          onEdit={edit.startEdit}
          onAddToStack={addToStack}
          onMoveToCollection={dialogs.setPicker}
          collections={collections}
          onToast={showToast}
          onPinning={selection.notePinning}
        />
      )}
      {picker && (
        <CollectionPicker
          item={picker.item}
          collections={collections}
          x={picker.x}
          y={picker.y}
          onClose={dialogs.closePicker}
          onToast={showToast}
        />
      )}
    </main>
  );
}
