// The History window: the search bar, the notice banner, the result list and
// the selected item with its actions, and the verbs that paste or copy it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { historySkeletonPainted } from "../../boot/boot-components";
import { takeEarlyList } from "../../boot/early-list";
import type { ClipboardItemDto, CollectionDto, HistoryQueryDto, PasteStackState, TargetWindow } from "../../host/types";
import {
  defaultStepForEmptyChain,
  filesOnlyExportToAppend,
  isTextOnly,
  pasteBlockedForFilesOnlyTarget,
} from "../../shared/chain-rules";
import { KeyChip, Tooltip } from "../../shared/components";
import { formatAccelerator, useAccessibilityStatus } from "../../shared/format-accelerator";
import { keyLabel } from "../../shared/key-map";
import { hostErrorCode, hostErrorMessage, isFileChanged } from "../../shared/host-errors";
import { copyOriginal, hasDetectedSecret, hasTextBody, isEditable, isHugeText, isTruncated } from "../../shared/item-helpers";
import { AccessibilityChip } from "../../shared/item-views";
import { isRealPointerMove } from "../../shared/pointer";
import { useHoldKey, useHoldPress, type TextEditorHandle } from "../../shared/preview-interaction";
import { WindowStripButtons, registrationAccelerator, useAppIcon, useShortcutRegistration } from "../../shared/use-paste-stack";
import { useOpenSettingsShortcut } from "../../shared/use-open-settings-shortcut";
import { SHARED_CHORD, usePasteAppClash } from "../../shared/use-paste-app-clash";
import { useShortcutKeys, type ShortcutEntry } from "../../shared/use-shortcut-keys";
import { NoticeBanner } from "../NoticeBanner";
import { CollectionPicker } from "./CollectionPicker";
import { DetailPane, type DetailPaneHandle } from "./DetailPane";
import { UpdateChip } from "./UpdateChip";
import { HistoryList, type HistoryListHandle } from "./HistoryList";
import styles from "./history.module.css";
import { HistoryListModel, type ListHost, type ListState } from "./list-model";
import { SearchBar, feedText, type SearchState, type Verb } from "./SearchBar";
import { filterKey, isActiveFilter, mergeChips, parseSearch } from "./search";
import { useActionChain } from "./use-action-chain";

export const BACK_STACK_LIMIT = 20;
export const VERB_WAIT_MS = 2000;
export const STALE_DIM_MS = 200;
export const SEARCH_DEBOUNCE_MS = 200;
export const TOAST_MS = 2500;

type Item = ClipboardItemDto;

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

interface PendingVerb {
  verb: Verb;
  text: string;
  selectedId: string | null;
  waitedFor: "answer" | "list";
}

interface MenuAt {
  item: Item;
  x: number;
  y: number;
}

// The row an opening selects: the first row under a filter, else the newest
// copy that is not pinned.
function openingRow(rows: Item[], activeFilter: boolean): Item {
  return activeFilter ? rows[0] : (rows.find((r) => !r.pinned) ?? rows[0]);
}

function menuFailed(action: string) {
  return (err: unknown) => window.tervo.log.error("history.menu.failed", { err, payload: { action } });
}

function ContextMenu({
  at,
  selectedId,
  editable,
  onClose,
  onEdit,
  onAddToStack,
  onMoveToCollection,
  collections,
  onToast,
  onPinning,
}: {
  at: MenuAt;
  selectedId: string | null;
  editable: boolean;
  onClose(): void;
  onEdit(): void;
  onAddToStack(item: Item): void;
  onMoveToCollection(at: MenuAt): void;
  collections: CollectionDto[];
  onToast(message: string): void;
  onPinning(id: string, pinned: boolean): void;
}) {
  const ref = useRef<HTMLUListElement | null>(null);
  const [pos, setPos] = useState({ left: at.x, top: at.y });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos({
      left: Math.max(8, Math.min(at.x, window.innerWidth - r.width - 8)),
      top: Math.max(8, Math.min(at.y, window.innerHeight - r.height - 8)),
    });
    el.querySelector<HTMLElement>("button")?.focus();
  }, [at]);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        onClose();
      }
    };
    const onWheel = (e: WheelEvent) => e.preventDefault();
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("wheel", onWheel);
    };
  }, [onClose]);

  const item = at.item;
  const t = window.tervo;
  const run = (action: string, call: () => Promise<unknown>) => () => {
    onClose();
    call().catch(menuFailed(action));
  };
  const appName = item.source?.appName ?? "";
  const appKey = item.source?.appKey ?? null;
  type Entry = { label: string; onClick: () => void; destructive?: boolean } | "separator";
  const entries: Entry[] = [{ label: "Copy original", onClick: run("copy", () => copyOriginal(item)) }];
  if (hasDetectedSecret(item)) {
    entries.push({
      label: "Copy redacted",
      onClick: run("copy-redacted", async () => {
        const answer = await t.actions.apply(item.id, ["engine:redact-secrets"], null, "history");
        if (answer && typeof answer.text === "string") await t.clipboard.writeText(answer.text, { html: answer.altHtml });
      }),
    });
  }
  entries.push({
    label: "Add to Paste Stack",
    onClick: () => {
      onClose();
      onAddToStack(item);
    },
  });
  entries.push("separator");
  entries.push({
    label: item.pinned ? "Unpin" : "Pin",
    onClick: run("pin", () => {
      onPinning(item.id, !item.pinned);
      return t.storage.setPinned(item.id, !item.pinned);
    }),
  });
  entries.push({
    label: "Move to Collection…",
    onClick: () => {
      onClose();
      onMoveToCollection({ item, x: pos.left, y: pos.top });
    },
  });
  if (item.collectionId) {
    entries.push({
      label: "Remove from Collection",
      onClick: () => {
        onClose();
        const name = collections.find((c) => c.id === item.collectionId)?.name ?? "its collection";
        t.collections.assign(item.id, null).catch((err: unknown) => {
          t.log.error("history.collection.assign-failed", { err });
          onToast(`Couldn’t take the item out of “${name}”.`);
        });
      },
    });
  }
  if (item.id === selectedId && editable) {
    entries.push({
      label: "Edit…",
      onClick: () => {
        onClose();
        onEdit();
      },
    });
  }
  if (hasTextBody(item)) {
    const flagged = item.manualSecret;
    entries.push({
      label: flagged ? "Unmark as containing a secret" : "Mark as containing a secret",
      onClick: run("toggle-secret", () => t.storage.setManualSecretFlag(item.id, !flagged)),
    });
  }
  entries.push("separator");
  entries.push({ label: "Delete", destructive: true, onClick: run("delete", () => t.storage.delete([item.id])) });
  if (appName !== "" && appKey) {
    entries.push({
      label: `Delete all from ${appName}`,
      destructive: true,
      onClick: run("delete-all-from-app", () => t.storage.clear({ sourceAppKeys: [appKey] })),
    });
  }
  return (
    <ul ref={ref} role="menu" className={styles.menu} style={pos}>
      {entries.map((entry, i) =>
        entry === "separator" ? (
          <li key={i} role="separator" className={styles.menuSeparator} />
        ) : (
          <li key={i} role="none">
            <button
              type="button"
              role="menuitem"
              className={styles.menuItem}
              data-destructive={entry.destructive ? "true" : undefined}
              onClick={entry.onClick}
            >
              {entry.label}
            </button>
          </li>
        ),
      )}
    </ul>
  );
}

// Smart Paste and a running Paste app share the default chord.
function PasteAppClashChip() {
  const tip = (
    <>
      Possible shortcut conflict
      <br />
      Smart Paste and the Paste app you have open both use {formatAccelerator(SHARED_CHORD)} by default, so Smart Paste may paste nothing.
      <br />
      Click to change the shortcut in Settings.
    </>
  );
  return (
    <Tooltip content={tip} placement="bottom">
      <button
        type="button"
        tabIndex={-1}
        className={styles.chip}
        data-paste-clash
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => {
          window.tervo.windows
            .openSettings("shortcuts")
            .catch((err: unknown) => window.tervo.log.error("history.paste-clash.open-failed", { err }));
        }}
      >
        Shortcut shared with Paste
      </button>
    </Tooltip>
  );
}

function useStackState(): PasteStackState | null {
  const [state, setState] = useState<PasteStackState | null>(null);
  useEffect(() => {
    let live = true;
    const end = window.tervo.pasteStack.onStateChanged((s) => {
      if (live) setState((prev) => (prev && s && s.version <= prev.version ? prev : s));
    });
    window.tervo.pasteStack.getState().then(
      (s) => {
        if (live) setState((prev) => (prev && s && s.version <= prev.version ? prev : s));
      },
      () => {},
    );
    return () => {
      live = false;
      end();
    };
  }, []);
  return state;
}

export default function HistoryView() {
  const host = useMemo(() => windowHost(), []);
  const model = useMemo(() => new HistoryListModel(host), [host]);
  useEffect(() => () => model.dispose(), [model]);
  const list: ListState = useSyncExternalStore(model.subscribe, model.getState);

  const [target, setTarget] = useState<TargetWindow | null>(null);
  const [targetCounter, setTargetCounter] = useState(0);
  const [justShown, setJustShown] = useState(0);
  const [collections, setCollections] = useState<CollectionDto[]>([]);
  const [search, setSearch] = useState<SearchState>({ text: "", caret: 0, chips: [], dismissedWord: null });
  const feed = feedText(search);
  const [debounced, setDebounced] = useState(feed);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [backStack, setBackStack] = useState<string[]>([]);
  const [lineageOrigin, setLineageOrigin] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const [picker, setPicker] = useState<MenuAt | null>(null);
  // The item being edited and its text when the edit began.
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [keepOnTop, setKeepOnTop] = useState(false);
  const [hydrated, setHydrated] = useState<{ id: string; text: string; updatedAt: number } | null>(null);
  const [pending, setPending] = useState<PendingVerb | null>(null);
  const [toast, setToast] = useState<{ message: string; instance: number } | null>(null);
  const [panelCollapsed, setPanelCollapsed] = useState(false);
  const [viewMode, setViewMode] = useState<"result" | "diff">("result");
  const [peeking, setPeeking] = useState(false);
  const [applyRefused, setApplyRefused] = useState<string | null>(null);
  const [revealRequest, setRevealRequest] = useState(0);
  const [stale, setStale] = useState(false);
  const [pointerMoved, setPointerMoved] = useState(false);
  const [suggestionsOpen, setSuggestionsOpen] = useState(false);
  const [focusedAction, setFocusedAction] = useState<string | null>(null);
  const [accessibility] = useAccessibilityStatus();
  const denied = accessibility === "denied";
  const stack = useStackState();
  const stackShortcut = registrationAccelerator(useShortcutRegistration("paste-stack"));
  const clash = usePasteAppClash();
  const clashNotice = clash.running && clash.chord === "shared" && clash.noticeOpen;
  const searchInput = useRef<HTMLInputElement | null>(null);
  const listRef = useRef<HistoryListHandle | null>(null);
  const paneRef = useRef<DetailPaneHandle | null>(null);

  const showToast = useCallback((message: string) => {
    setToast((prev) => ({ message, instance: (prev?.instance ?? 0) + 1 }));
  }, []);

  // ---- showing and the target ------------------------------------------------------
  // Until the window is first shown (the host may build it hidden ahead of
  // that), the selection follows the newest copy, as a first opening would.
  const everShown = useRef(false);
  // Bumped by the first show of a window built ahead: the selection is made
  // again, on the newest copy.
  const [firstShown, setFirstShown] = useState(0);
  // Bumped by every later show: the selection is checked against the rows the
  // list shows.
  const [shownAgain, setShownAgain] = useState(0);
  useEffect(() => {
    let live = true;
    const end = window.tervo.history.onShow((payload) => {
      if (!live) return;
      if (!everShown.current) setFirstShown((n) => n + 1);
      else setShownAgain((n) => n + 1);
      everShown.current = true;
      setTarget(payload?.target ?? null);
      setTargetCounter((n) => n + 1);
      setJustShown((n) => n + 1);
      setApplyRefused(null);
    });
    window.tervo.history.notifyReady().then(
      (payload) => {
        if (live && payload && typeof payload === "object") {
          // A window built hidden answers its readiness before any show.
          if (document.visibilityState !== "hidden") everShown.current = true;
          setTarget(payload.target ?? null);
          setTargetCounter((n) => n + 1);
        }
      },
      () => {},
    );
    return () => {
      live = false;
      end();
    };
  }, []);

  const [fadeFrames, setFadeFrames] = useState(false);
  const firstFade = useRef(true);
  useEffect(() => {
    // The first mount fades in only when the window showed no skeleton first.
    const first = firstFade.current;
    firstFade.current = false;
    if (first && historySkeletonPainted()) return;
    setFadeFrames(true);
    let inner = 0;
    const outer = requestAnimationFrame(() => {
      inner = requestAnimationFrame(() => setFadeFrames(false));
    });
    return () => {
      cancelAnimationFrame(outer);
      cancelAnimationFrame(inner);
    };
  }, [justShown]);

  // ---- collections ---------------------------------------------------------------------
  useEffect(() => {
    let live = true;
    let heard = false;
    const end = window.tervo.collections.onChanged((list) => {
      if (!live || !Array.isArray(list)) return;
      heard = true;
      setCollections(list);
    });
    window.tervo.collections.list().then(
      (list) => {
        if (live && Array.isArray(list) && !heard) setCollections(list);
      },
      (err: unknown) => window.tervo.log.error("collections.list-failed", { err }),
    );
    return () => {
      live = false;
      end();
    };
  }, []);

  // ---- the filter --------------------------------------------------------------------------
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

  // ---- consistent rows ----------------------------------------------------------------------
  const consistent = list.itemsQuery === filter && list.items !== null && settled;
  const lastConsistent = useRef<ListState | null>(null);
  if (consistent) lastConsistent.current = list;
  const shown = consistent ? list : (lastConsistent.current ?? list);
  useEffect(() => {
    if (consistent) {
      setStale(false);
      return;
    }
    const timer = window.setTimeout(() => setStale(true), STALE_DIM_MS);
    return () => window.clearTimeout(timer);
  }, [consistent]);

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

  // The remembered index of the selection, for when it vanishes.
  useEffect(() => {
    const at = selectedId && rows ? rows.findIndex((r) => r.id === selectedId) : -1;
    if (at >= 0) selectedIndex.current = at;
  }, [selectedId, rows]);

  const selectedRow: Item | null =
    (selectedId && ((rows ?? []).find((r) => r.id === selectedId) ?? (outsideRow?.id === selectedId ? outsideRow : null))) ||
    null;

  // ---- the full text of a cut row --------------------------------------------------------------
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

  const item: Item | null = useMemo(() => {
    if (!selectedRow) return null;
    if (selectedRow.kind === "text" && hydrated && hydrated.id === selectedRow.id && hydrated.updatedAt === selectedRow.updatedAt) {
      const full = { ...selectedRow, text: hydrated.text };
      delete full.fullTextLength;
      return full;
    }
    return selectedRow;
  }, [selectedRow, hydrated]);

  const chain = useActionChain(item, target, denied, targetCounter, showToast);
  useEffect(() => {
    if (chain.chain.length === 0) setViewMode("result");
  }, [chain.chain.length]);

  // Editing ends when another item is selected or the item is no longer text.
  useEffect(() => {
    if (editing && (!item || item.id !== editing.id || item.kind !== "text")) setEditing(null);
  }, [editing, item]);

  // ---- focus tracking ---------------------------------------------------------------------------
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

  // ---- selection by the user ------------------------------------------------------------------
  const select = useCallback(
    (id: string, how: "click" | "keys") => {
      if (how === "click" || outsideRow) setBackStack([]);
      setSelectedId(id);
      reveal();
    },
    [outsideRow, reveal],
  );

  const overlayOpen = menu !== null || editing !== null || picker !== null;
  const closeMenu = useCallback(() => setMenu(null), []);
  const closePicker = useCallback(() => {
    setPicker(null);
    requestAnimationFrame(() => listRef.current?.focusSelectedRow());
  }, []);
  const openPickerAtRow = () => {
    const row = document.querySelector<HTMLElement>('[data-selected="true"]');
    if (!item || !row) return;
    const r = row.getBoundingClientRect();
    setPicker({ item, x: r.right, y: r.top });
  };

  // ---- lineage -----------------------------------------------------------------------------------
  const lineageRead = useRef(0);
  const walk = useCallback(
    (id: string, direction: "forward" | "back") => {
      if (overlayOpen || !selectedId || !consistent || !settled) return;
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
    [overlayOpen, selectedId, consistent, settled, rows, filter, activeFilter, model, reveal, showToast],
  );
  // A read in flight is dropped when the selection, the filter or an overlay changes.
  useEffect(() => {
    lineageRead.current += 1;
  }, [selectedId, filter, overlayOpen]);

  const jumpToParent = () => {
    if (item?.parentId) walk(item.parentId, "forward");
  };
  const goBack = () => {
    const last = backStack[backStack.length - 1];
    if (last) walk(last, "back");
  };

  // ---- verbs -------------------------------------------------------------------------------------
  const lastStep = chain.canonical[chain.canonical.length - 1];
  const lastAction = lastStep ? chain.actions.find((a) => a.id === lastStep) : undefined;
  const endsInExport = lastAction?.kind === "export";
  const endsInPastingExport = endsInExport && lastAction?.pastes === true;
  const canPaste = (target !== null && !denied) || (endsInExport && !endsInPastingExport);

  const waitsForActions = (it: Item | null): boolean => {
    if (!it) return false;
    if (it.kind === "text" && it.sourceFileName) return true;
    if (it.kind === "files") {
      const steps = chain.canonical.length > 0 ? chain.canonical : focusedAction ? [focusedAction] : [];
      return isTextOnly(steps, chain.actions);
    }
    return false;
  };

  const execute = useCallback(
    (verb: Verb) => {
      const it = item;
      if (!it) return;
      const t = window.tervo;
      if (verb === "original") {
        if (!target || denied) return;
        t.paste
          .applyItem(it.id, { synthKeystroke: true, plain: true })
          .catch((err: unknown) => t.log.warn("history.paste-original.failed", { err }));
        return;
      }
      if (verb === "paste" && !canPaste) return;
      if (verb === "copy" && endsInPastingExport) return;
      let steps = chain.canonical;
      if (steps.length === 0) {
        if (focusedAction && chain.actions.some((a) => a.id === focusedAction)) steps = [focusedAction];
        else if (verb === "paste") {
          const fallback = defaultStepForEmptyChain(it, chain.answer?.filesOnlyTargetExport);
          steps = fallback ? [fallback] : [];
        }
      }
      if (verb === "paste" && pasteBlockedForFilesOnlyTarget(steps, chain.actions, chain.answer?.targetTakesFilesOnly)) return;
      const synthKeystroke = verb === "paste";
      const chainWas = chain.canonical.join("\n");
      const failed = (err: unknown) => {
        if (isFileChanged(err)) {
          if (chainWas !== "") chain.markRefused();
          else setApplyRefused(it.id);
          t.log.event("history.apply.file-changed");
        } else if (hostErrorCode(err) === "engine-error") {
          chain.dropRejected(hostErrorMessage(err) ?? "");
        } else {
          t.log.warn("history.apply.failed", { err });
        }
      };
      setApplyRefused(null);
      if (steps.length === 0) {
        t.paste.applyItem(it.id, { synthKeystroke }).catch(failed);
        return;
      }
      const extra = verb === "paste" ? filesOnlyExportToAppend(steps, chain.actions, chain.answer?.filesOnlyTargetExport) : null;
      const all = extra && !steps.includes(extra) ? [...steps, extra] : steps;
      t.actions.apply(it.id, all, target, "history").then((answer) => {
        if (answer && typeof answer.text === "string") {
          chain.clear();
          return t.paste.apply(answer.text, { synthKeystroke, html: answer.altHtml });
        }
        chain.clear();
        return null;
      }).catch(failed);
    },
    [item, target, denied, canPaste, endsInPastingExport, chain, focusedAction],
  );

  // Whether paste or copy would take a step, or the files-only rule, from an
  // actions answer: until the answer for this item and target is in, the pane
  // may still show an earlier item's actions, and none of them may run here.
  const usesAnswer = (verb: Verb): boolean =>
    verb !== "original" &&
    (chain.canonical.length > 0 ||
      focusedAction !== null ||
      chain.answer?.targetTakesFilesOnly === true ||
      chain.answer?.filesOnlyTargetExport != null);

  const ready = (verb: Verb): "answer" | "list" | null => {
    if (!settled || !consistent || rows === null || !selectedRow) return "list";
    if (verb === "paste" && waitsForActions(item) && !chain.answerCurrent) return "answer";
    if (usesAnswer(verb) && !chain.answerCurrent) return "answer";
    return null;
  };

  const verb = (v: Verb) => {
    if (overlayOpen || suggestionsOpen) return;
    const waitingFor = ready(v);
    if (waitingFor === null) {
      execute(v);
      return;
    }
    setPending({ verb: v, text: search.text, selectedId, waitedFor: waitingFor });
    flushSearch();
  };

  // The pending verb runs once the state is ready, or is dropped.
  useEffect(() => {
    if (!pending) return;
    if (pending.text !== search.text || (rows !== null && consistent && rows.length === 0)) {
      setPending(null);
      return;
    }
    if (pending.waitedFor === "answer" && selectedId !== pending.selectedId) {
      setPending(null);
      return;
    }
    if (ready(pending.verb) === null) {
      setPending(null);
      execute(pending.verb);
    }
  });
  useEffect(() => {
    if (!pending) return;
    const timer = window.setTimeout(() => {
      window.tervo.log.event("history.verb-queue.expired", { payload: { verb: pending.verb, waitedFor: pending.waitedFor } });
      showToast(pending.waitedFor === "answer" ? "Still loading actions, try again" : "Still searching, try again when results appear");
      setPending(null);
    }, VERB_WAIT_MS);
    return () => window.clearTimeout(timer);
  }, [pending, showToast]);

  // ---- visibility ------------------------------------------------------------------------------
  useEffect(() => {
    const onChange = () => {
      const visible = document.visibilityState !== "hidden";
      model.setVisible(visible);
      setPointerMoved(false);
      if (!visible) setPending(null);
    };
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  }, [model]);

  // ---- other actions ---------------------------------------------------------------------------
  const addToStack = useCallback(
    (it: Item) => {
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

  const startEdit = () => {
    if (!item || !isEditable(item) || item.kind !== "text") return;
    lineageRead.current += 1;
    setEditing({ id: item.id, text: item.text });
  };
  const editorRef = useRef<TextEditorHandle | null>(null);
  const commitEdit = (text: string): Promise<void> => {
    if (!editing) return Promise.resolve();
    const id = editing.id;
    return window.tervo.storage.setText(id, text).then(
      () => {
        setToast(null);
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

  const toggleKeepOnTop = () => {
    const next = !keepOnTop;
    setKeepOnTop(next);
    window.tervo.windows.setAlwaysOnTop(next).catch((err: unknown) => {
      setKeepOnTop(!next);
      window.tervo.log.warn("history.always-on-top.failed", { err });
    });
  };

  const deleteSelected = () => {
    if (!item) return;
    window.tervo.storage.delete([item.id]).catch((err: unknown) => window.tervo.log.error("history.delete.failed", { err }));
  };

  const clearFilter = () => setSearch({ text: "", caret: 0, chips: [], dismissedWord: null });

  // ---- regions and keys ------------------------------------------------------------------------
  const hasTransforms = chain.actions.some((a) => a.kind !== "export");
  const hasExports = chain.actions.some((a) => a.kind === "export");
  const regions = ["list", ...(!panelCollapsed && hasTransforms ? ["transform"] : []), ...(!panelCollapsed && hasExports ? ["export"] : []), "search"];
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
      focusRegion(forward ? regions[1] ?? "search" : "search");
      return;
    }
    const i = regions.indexOf(now);
    focusRegion(regions[(i + (forward ? 1 : -1) + regions.length) % regions.length]);
  };

  const inActionRow = () => document.activeElement?.closest("[data-action-id]") != null;
  const blocked = () => overlayOpen;
  const moveSelection = (delta: number | "first" | "last", e?: KeyboardEvent) => {
    if (blocked() || !rows || rows.length === 0) return;
    if (e && inActionRow() && typeof delta === "number") return;
    const all = outsideRow ? [outsideRow, ...rows] : rows;
    const at = Math.max(0, all.findIndex((r) => r.id === selectedId));
    const index =
      delta === "first" ? 0 : delta === "last" ? all.length - 1 : Math.max(0, Math.min(all.length - 1, at + delta));
    if (all[index].id === selectedId) {
      reveal();
      return;
    }
    select(all[index].id, "keys");
    requestAnimationFrame(() => listRef.current?.keepFocusOnSelectedRow());
  };

  const nthAction = (kind: "transform" | "export", n: number) => {
    if (blocked()) return;
    const list = chain.actions.filter((a) => (kind === "export" ? a.kind === "export" : a.kind !== "export"));
    const action = list[n - 1];
    if (action) chain.toggle(action.id);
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
        if (menu) return setMenu(null);
        if (editing || (e.target instanceof Element && e.target.closest("[data-action-id]"))) return;
        window.tervo.windows.hideSelf().catch((err: unknown) => window.tervo.log.error("history.hide.failed", { err }));
      },
    ],
    ["meta+e", () => !blocked() && startEdit()],
    ["meta+l", () => !blocked() && openPickerAtRow()],
    ["meta+d", () => !blocked() && item && addToStack(item)],
    ["meta+backspace", () => !blocked() && deleteSelected()],
    [
      "meta+f",
      () => {
        if (blocked()) return;
        searchInput.current?.focus();
        searchInput.current?.select();
      },
    ],
    [
      "slash",
      () => {
        if (blocked()) return;
        searchInput.current?.focus();
        searchInput.current?.select();
      },
    ],
    ["meta+t", () => !blocked() && toggleKeepOnTop()],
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
    ["alt+meta+arrowup", () => !blocked() && jumpToParent()],
    ["alt+meta+arrowdown", () => !blocked() && goBack()],
    ["alt+KeyA", () => !blocked() && setPanelCollapsed((c) => !c), { usePhysicalKeys: true }],
  ];
  for (let n = 1; n <= 9; n++) {
    keys.push([String(n), () => nthAction("transform", n)]);
    keys.push([`meta+${n}`, () => nthAction("export", n)]);
  }
  useShortcutKeys(keys);

  // d, or a press on its hint: a tap toggles diff and result, a hold shows the
  // original until released.
  const hasResultText = typeof chain.snapshot?.result?.text === "string";
  const diffPressCallbacks = {
    onPressStart: () => setPeeking(true),
    onPressEnd: ({ wasTap }: { wasTap: boolean }) => {
      setPeeking(false);
      if (wasTap) setViewMode((m) => (m === "diff" ? "result" : "diff"));
    },
    enabled: !overlayOpen && !suggestionsOpen && hasResultText,
  };
  useHoldKey({ key: "d", ...diffPressCallbacks });
  const diffPress = useHoldPress(diffPressCallbacks);
  useOpenSettingsShortcut();

  // ---- drawing ---------------------------------------------------------------------------------
  const originalVerb =
    item?.kind === "text"
      ? { text: "original as plain text", name: "Paste the original as plain text" }
      : item?.kind === "object" && item.preview
        ? { text: "paste as picture", name: "Paste as a picture instead of the original object" }
        : { text: "paste as copied", name: "Paste as copied" };
  const targetReady = target !== null && !denied;
  const appName = target?.appName ?? "";
  const targetIcon = useAppIcon(target?.appKey ?? null);

  const hint = (key: string, text: string, name: string, onClick: () => void, after: ReactNode = null) => (
    <button type="button" className={styles.hintButton} aria-label={name} onMouseDown={(e) => e.preventDefault()} onClick={onClick}>
      <KeyChip>{key}</KeyChip>
      {text}
      {after}
    </button>
  );

  return (
    <main
      className={styles.window}
      data-view="history"
      aria-label="History"
      data-just-shown={fadeFrames ? "" : undefined}
      data-pointer-moved={pointerMoved ? "" : undefined}
      onMouseMove={(e) => {
        if (!pointerMoved && isRealPointerMove(e)) setPointerMoved(true);
      }}
    >
      <header
        className={styles.strip}
        data-shell-drag-region
        onDoubleClick={(e) => {
          if (e.target !== e.currentTarget) return;
          window.tervo.windows.toggleSelfZoom().catch((err: unknown) => window.tervo.log.warn("history.zoom.failed", { err }));
        }}
      >
        <span>
          {denied ? <AccessibilityChip denied /> : clashNotice ? <PasteAppClashChip /> : <UpdateChip />}
        </span>
        <WindowStripButtons
          pasteStack={{
            open: stack?.open === true,
            holdsClips: (stack?.entries.length ?? 0) > 0,
            shortcut: stackShortcut,
            onToggle: () => {
              window.tervo.pasteStack.setOpen(!(stack?.open ?? false)).catch(() => {});
            },
          }}
          alwaysOnTop={keepOnTop}
          onToggleAlwaysOnTop={toggleKeepOnTop}
          onOpenSettings={() => {
            window.tervo.windows.openSettings().catch(() => {});
          }}
        />
      </header>
      <SearchBar
        state={search}
        onChange={setSearch}
        collections={collections}
        filter={filter}
        inputRef={searchInput}
        onVerb={verb}
        onFocusList={() => listRef.current?.focusSelectedRow()}
        onFocusRegion={(forward) => focusRegion(forward ? "list" : regions[regions.length - 2] ?? "list")}
        onPopupOpen={setSuggestionsOpen}
      />
      <NoticeBanner />
      <div className={styles.split} data-stale={stale ? "" : undefined} data-pending-verb={pending?.verb}>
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
            setMenu({ item: it, x, y });
          }}
          hasActiveFilter={activeFilter}
          onClearFilter={clearFilter}
          total={shown.total}
          hasMore={shown.hasMore}
          onLoadMore={model.loadMore}
          revealRequest={revealRequest}
          scrollLocked={menu !== null || picker !== null}
        />
        <DetailPane
          ref={paneRef}
          item={item}
          collections={collections}
          chain={chain}
          panelCollapsed={panelCollapsed}
          onTogglePanel={() => setPanelCollapsed((c) => !c)}
          viewMode={viewMode}
          peeking={peeking}
          diffPress={diffPress}
          target={target}
          shownCounter={justShown}
          editing={editing !== null}
          editText={editing?.text ?? ""}
          editorRef={editorRef}
          onStartEdit={startEdit}
          onCommitEdit={commitEdit}
          onCancelEdit={() => setEditing(null)}
          canJumpToParent={!!item?.parentId}
          canGoBack={backStack.length > 0}
          onJumpToParent={jumpToParent}
          onBack={goBack}
          onFocusList={() => listRef.current?.focusSelectedRow()}
          toast={toast}
          applyRefused={applyRefused !== null && applyRefused === item?.id}
        />
      </div>
      <footer className={styles.footer}>
        {editing ? (
          <>
            {hint("esc", "cancel", "Cancel the edit", () => editorRef.current?.cancel())}
            {hint(keyLabel("meta+enter"), "save & copy", "Save the edit and copy it", () => editorRef.current?.commit())}
          </>
        ) : (
          <>
            {hint("/", "search", "Focus search", () => searchInput.current?.focus())}
            {hint(keyLabel("alt+a"), "hide actions", "Toggle action panel", () => setPanelCollapsed((c) => !c))}
            <span className={styles.footerVerbs}>
              {endsInExport && !endsInPastingExport ? (
                <>
                  {targetReady && hint(keyLabel("alt+enter"), originalVerb.text, originalVerb.name, () => verb("original"))}
                  {hint("↵", "apply", "Apply the export chain", () => verb("paste"))}
                </>
              ) : targetReady ? (
                <>
                  {!endsInPastingExport &&
                    hint(keyLabel("meta+enter"), "copy to clipboard", "Apply chain and copy to clipboard", () => verb("copy"))}
                  {hint(keyLabel("alt+enter"), originalVerb.text, originalVerb.name, () => verb("original"))}
                  {!pasteBlockedForFilesOnlyTarget(chain.canonical, chain.actions, chain.answer?.targetTakesFilesOnly) &&
                    hint(
                      "↵",
                      "paste",
                      `Apply chain and paste into ${appName}`,
                      () => verb("paste"),
                      targetIcon ? (
                        <Tooltip content={`paste into ${appName}`}>
                          <span>
                            {" to "}
                            <img className={styles.appIcon} src={targetIcon} alt="" draggable={false} />
                          </span>
                        </Tooltip>
                      ) : null,
                    )}
                </>
              ) : (
                !endsInPastingExport &&
                hint(keyLabel("meta+enter"), "copy to clipboard", "Apply chain and copy to clipboard", () => verb("copy"))
              )}
            </span>
          </>
        )}
      </footer>
      {menu && (
        <ContextMenu
          at={menu}
          selectedId={selectedId}
          editable={!!item && isEditable(item)}
          onClose={closeMenu}
          onEdit={startEdit}
          onAddToStack={addToStack}
          onMoveToCollection={setPicker}
          collections={collections}
          onToast={showToast}
          onPinning={(id, pinned) => (pinReveal.current = { id, pinned })}
        />
      )}
      {picker && (
        <CollectionPicker
          item={picker.item}
          collections={collections}
          x={picker.x}
          y={picker.y}
          onClose={closePicker}
          onToast={showToast}
        />
      )}
    </main>
  );
}
