// The Paste Stack panel: the clips collected for pasting one after another,
// with keys, drag order, collections and the save picker.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { ClipboardItemDto, PasteStackEntry, PasteStackState } from "../../host/types";
import { KeyChip, OverlayScroll, Tooltip } from "../../shared/components";
import { useAccessibilityStatus } from "../../shared/format-accelerator";
import { keyLabel, systemKeyText } from "../../shared/key-map";
import { containsSecret, itemColor, rowPreview, typeBadge } from "../../shared/item-helpers";
import { AccessibilityChip, ColorSwatch, FileName, Toast } from "../../shared/item-views";
import { useReducedMotion } from "../../shared/preview-interaction";
import {
  GripIcon,
  StackGlyph,
  applyOptimisticOrder,
  collectionStates,
  countLabel,
  firstNewSlot,
  hasTextToPaste,
  leadingCollection,
  loadMessage,
  moveInList,
  neighbourSlot,
  newlyPasted,
  nextToReveal,
  notAddedText,
  skipLine,
  useAppIcon,
  useCollections,
  usePasteNextLabel,
  usePasteStackState,
  usePaused,
  useStackItems,
  type ChipState,
} from "../../shared/use-paste-stack";
import { useShortcutKeys } from "../../shared/use-shortcut-keys";
import { SavePicker } from "./SavePicker";
import styles from "./stack.module.css";

const SETTLE_MS = 140;
const EDGE_ZONE = 24;
const MAX_SCROLL_STEP = 8;
const TOAST_REPEAT_MS = 500;

function copiedText(): string {
  return systemKeyText("Copied. Press ⌘V to paste it.");
}

interface Drag {
  slot: string;
  index: number;
  pressY: number;
  pointerY: number;
  rowHeight: number;
  midpoints: number[];
  order: string[];
  offset: number;
  target: number;
  settling: boolean;
}

function RowIcon({ appKey }: { appKey?: string | null }) {
  const url = useAppIcon(appKey ?? null);
  return url ? <img src={url} alt="" className={styles.rowIcon} draggable={false} /> : <span className={styles.rowIcon} aria-hidden="true" />;
}

function RowPreview({ item }: { item: ClipboardItemDto | undefined }) {
  if (!item) return <span className={styles.preview} />;
  const preview = rowPreview(item);
  const color = itemColor(item);
  return (
    <>
      <span className={styles.badge} data-tinted={item.kind !== "text" || undefined}>
        {typeBadge(item)}
      </span>
      {item.kind === "text" && item.sourceFileName && (
        <>
          <FileName name={item.sourceFileName} />
          <span className={styles.dot}>·</span>
        </>
      )}
      {color && <ColorSwatch color={color} size="row" />}
      <span className={styles.preview} data-muted={preview.muted || undefined}>
        {preview.isFileName ? <FileName name={preview.text} /> : preview.text}
      </span>
      {containsSecret(item) && (
        <Tooltip content="Contains a secret">
          <span className={styles.secret} aria-label="contains secret">
            ⚠
          </span>
        </Tooltip>
      )}
    </>
  );
}

function Chip({
  name,
  state,
  onToggle,
  chipRef,
}: {
  name: string;
  state: ChipState;
  onToggle: () => void;
  chipRef: (el: HTMLButtonElement | null) => void;
}) {
  const lit = state.kind === "partly" || state.kind === "capped" || state.kind === "full";
  const empty = state.kind === "empty";
  return (
    <button
      ref={chipRef}
      type="button"
      className={styles.chip}
      title={empty ? `Nothing in ${name} yet` : name}
      aria-pressed={lit}
      aria-disabled={empty || undefined}
      data-state={state.kind}
      onClick={(e) => {
        if (e.detail > 1 || empty) return;
        onToggle();
      }}
    >
      <svg width="12" height="12" viewBox="0 0 16 16" aria-hidden="true">
        <path d="M1.5 4.5h5l1.5 1.5h6.5v7.5h-13z" fill="none" stroke="currentColor" strokeWidth="1.3" />
      </svg>
      <span className={styles.chipName}>{name}</span>
      {(state.kind === "partly" || state.kind === "capped") && (
        <span className={styles.chipCount}>
          {state.present}/{state.total}
        </span>
      )}
      {state.kind === "full" && <span aria-label="All loaded">✓</span>}
      {state.kind === "capped" && <span aria-label="Loaded as far as the stack holds">✓</span>}
    </button>
  );
}

// A footer command: never takes focus, acts on a single click, and still
// sends its command while dimmed (the core answers for an empty stack).
function FooterButton({ primary, dim, onPress, children }: { primary?: boolean; dim: boolean; onPress: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      tabIndex={-1}
      className={primary ? styles.footerPrimary : styles.footerButton}
      aria-disabled={dim || undefined}
      data-dim={dim || undefined}
      onMouseDown={(e) => e.preventDefault()}
      onClick={(e) => {
        if (e.detail > 1) return;
        onPress();
      }}
    >
      {children}
    </button>
  );
}

interface RowActions {
  select: (slot: string) => void;
  press: (slot: string) => void;
  open: (slot: string) => void;
  remove: (slot: string) => void;
  grab: (slot: string, index: number, e: React.PointerEvent) => void;
}

interface StackRowProps {
  entry: PasteStackEntry;
  index: number;
  item: ClipboardItemDto | undefined;
  selected: boolean;
  next: boolean;
  lifted: boolean;
  shift: number;
  actions: { current: RowActions };
}

// One clip; redrawn only when its own props change.
const StackRow = memo(function StackRow({ entry, index, item, selected, next, lifted, shift, actions }: StackRowProps) {
  const slot = entry.slotId;
  return (
    <div
      role="option"
      aria-selected={selected}
      className={styles.row}
      data-slot={slot}
      data-next={next || undefined}
      data-pasted={entry.pasted || undefined}
      data-lifted={lifted || undefined}
      data-shifting={(!lifted && shift !== 0) || undefined}
      style={shift !== 0 || lifted ? { transform: `translateY(${shift}px)` } : undefined}
      onMouseDown={(e) => {
        if (e.detail === 1) actions.current.press(slot);
      }}
    >
      <span className={styles.grip} onPointerDown={(e) => actions.current.grab(slot, index, e)}>
        <GripIcon />
      </span>
      <button
        type="button"
        className={styles.main}
        tabIndex={-1}
        onClick={() => actions.current.select(slot)}
        onDoubleClick={() => actions.current.open(slot)}
      >
        {entry.pasted ? (
          <span className={styles.number} aria-label="pasted">
            ✓
          </span>
        ) : (
          <span className={styles.number} aria-label={`number ${index + 1}`}>
            {index + 1}
          </span>
        )}
        <RowPreview item={item} />
        <RowIcon appKey={item?.source?.appKey} />
      </button>
      <button
        type="button"
        className={styles.remove}
        aria-label="Remove from the stack"
        tabIndex={-1}
        onMouseDown={(e) => e.preventDefault()}
        onClick={(e) => {
          if (e.detail > 1) return;
          actions.current.remove(slot);
        }}
      >
        ×
      </button>
    </div>
  );
});

export default function PasteStack() {
  const api = window.tervo.pasteStack;
  if (!api) return null;
  return <PasteStackPanel />;
}

function PasteStackPanel() {
  const api = window.tervo.pasteStack;
  const hasCollections = typeof window.tervo.collections === "object" && window.tervo.collections !== null;
  const state = usePasteStackState(api);
  const paused = usePaused();
  const items = useStackItems(api, state);
  const collections = useCollections(hasCollections);
  const [accessibility] = useAccessibilityStatus();
  const denied = accessibility === "denied";
  const pasteNextLabel = usePasteNextLabel();
  const reducedMotion = useReducedMotion();

  const [selected, setSelected] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [reveal, setReveal] = useState<string | null>(null);
  const [toast, setToast] = useState<{ message: string; instance: number } | null>(null);
  const [optimistic, setOptimistic] = useState<string[] | null>(null);
  const pendingMoves = useRef(0);
  const pressOrigin = useRef<string | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  dragRef.current = drag;
  const lastToast = useRef<{ message: string; at: number } | null>(null);
  const rowActions = useRef<RowActions>(null as unknown as RowActions);

  const rootRef = useRef<HTMLDivElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const saveButton = useRef<HTMLButtonElement | null>(null);
  const lineRef = useRef<HTMLDivElement | null>(null);
  const chipGroup = useRef<HTMLDivElement | null>(null);
  const chipRefs = useRef(new Map<string, HTMLButtonElement>());
  const menuButton = useRef<HTMLButtonElement | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);

  const entries: PasteStackEntry[] = useMemo(
    () => (state ? applyOptimisticOrder(state.entries, optimistic) : []),
    [state, optimistic],
  );
  const cap = state?.cap ?? 100;
  const modal = menuOpen || pickerOpen;
  const nextRow = entries.find((e) => !e.pasted)?.slotId ?? null;
  const selectedSlot = selected && entries.some((e) => e.slotId === selected) ? selected : null;

  const showToast = useCallback((message: string) => {
    const now = performance.now();
    const last = lastToast.current;
    if (last && last.message === message && now - last.at < TOAST_REPEAT_MS) {
      lastToast.current = { message, at: now };
      return;
    }
    lastToast.current = { message, at: now };
    setToast((prev) => ({ message, instance: (prev?.instance ?? 0) + 1 }));
  }, []);

  // ---- events: copies that did not join ----
  useEffect(() => {
    return api.onNotAdded((reason) => {
      const text = notAddedText(reason);
      if (text) showToast(text);
    });
  }, [api, showToast]);

  // ---- reacting to new states ----
  const previous = useRef<PasteStackState | null>(null);
  const deniedRef = useRef(denied);
  deniedRef.current = denied;
  useLayoutEffect(() => {
    if (!state) return;
    const old = previous.current;
    previous.current = state;
    const list = listRef.current;
    const rowOf = (slot: string | null) => (slot ? list?.querySelector<HTMLElement>(`[data-slot="${CSS.escape(slot)}"]`) : null);
    if (old === null) {
      const row = rowOf(state.openOnSlotId ?? state.nextSlotId);
      if (row && list) list.parentElement!.scrollTop = row.offsetTop;
    } else {
      const revealed = nextToReveal(old, state);
      if (revealed) rowOf(revealed)?.scrollIntoView?.({ block: "nearest" });
      else {
        const added = firstNewSlot(old, state);
        const row = rowOf(added);
        if (row && list) list.parentElement!.scrollTop = row.offsetTop;
      }
      if (deniedRef.current && newlyPasted(old.entries, state.entries).length > 0) showToast(copiedText());
    }
    const d = dragRef.current;
    if (d && (d.order.length !== state.entries.length || d.order.some((slot, i) => state.entries[i]?.slotId !== slot))) {
      setDrag(null);
    }
    if (state.entries.length === 0) setPickerOpen(false);
  }, [state, showToast]);

  // ---- selection scroll ----
  useLayoutEffect(() => {
    if (!selectedSlot) return;
    listRef.current?.querySelector(`[data-slot="${CSS.escape(selectedSlot)}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [selectedSlot, entries]);

  // ---- commands ----
  const pasteOutcome = useCallback(
    (promise: Promise<string>) => {
      promise.then(
        (outcome) => {
          if (outcome === "copied") showToast(copiedText());
        },
        (err: unknown) => window.tervo.log.error("paste-stack.paste-failed", { err }),
      );
    },
    [showToast],
  );
  const pasteSlot = (slot: string) => pasteOutcome(api.paste(slot));
  const pasteNext = () => pasteOutcome(api.pasteNext());
  const pasteAll = () => pasteOutcome(api.pasteAll());
  const quiet = (name: string) => (err: unknown) => window.tervo.log.error(name, { err });
  const closePanel = () => void api.setOpen(false).catch(quiet("paste-stack.set-open-failed"));
  const remove = (slot: string) => {
    if (slot === selectedSlot) setSelected(neighbourSlot(entries, slot));
    api.remove(slot).catch(quiet("paste-stack.remove-failed"));
  };
  const move = (slot: string, index: number) => {
    const from = entries.findIndex((e) => e.slotId === slot);
    if (from < 0 || index === from || index < 0 || index >= entries.length) return;
    setOptimistic(moveInList(entries.map((e) => e.slotId), from, index));
    pendingMoves.current += 1;
    const settle = () => {
      pendingMoves.current -= 1;
      if (pendingMoves.current === 0) setOptimistic(null);
    };
    api.move(slot, index).then(settle, (err: unknown) => {
      window.tervo.log.error("paste-stack.move-failed", { err });
      settle();
    });
  };
  const reverse = () => {
    setMenuOpen(false);
    api.reverse().catch(quiet("paste-stack.reverse-failed"));
  };
  const togglePicker = () => {
    if (pickerOpen) setPickerOpen(false);
    else if (state && entries.length > 0) {
      setMenuOpen(false);
      setPickerOpen(true);
    }
  };
  const focusPanel = () => rootRef.current?.focus({ preventScroll: true });

  // ---- keys ----
  const selectBy = (pick: (index: number) => number) => {
    if (entries.length === 0) return;
    const at = selectedSlot ? entries.findIndex((e) => e.slotId === selectedSlot) : -1;
    const next = Math.max(0, Math.min(entries.length - 1, pick(at)));
    setSelected(entries[next].slotId);
  };
  const dragging = drag !== null;
  useShortcutKeys(
    [
      ["arrowdown", () => !modal && selectBy((i) => (i < 0 ? 0 : i + 1))],
      ["arrowup", () => !modal && selectBy((i) => (i < 0 ? entries.length - 1 : i - 1))],
      ["meta+arrowup", () => !modal && selectBy(() => 0)],
      ["home", () => !modal && selectBy(() => 0)],
      ["meta+arrowdown", () => !modal && selectBy(() => entries.length - 1)],
      ["end", () => !modal && selectBy(() => entries.length - 1)],
      [
        "alt+arrowdown",
        () => {
          if (modal || dragging || !selectedSlot) return;
          move(selectedSlot, entries.findIndex((e) => e.slotId === selectedSlot) + 1);
        },
      ],
      [
        "alt+arrowup",
        () => {
          if (modal || dragging || !selectedSlot) return;
          move(selectedSlot, entries.findIndex((e) => e.slotId === selectedSlot) - 1);
        },
      ],
      [
        "enter",
        (e) => {
          if (modal || e.repeat) return;
          if (selectedSlot) pasteSlot(selectedSlot);
          else pasteNext();
        },
      ],
      ["shift+enter", (e) => !modal && !e.repeat && pasteAll()],
      ["backspace", () => !modal && !dragging && selectedSlot && remove(selectedSlot)],
      ["meta+r", (e) => !dragging && !pickerOpen && !e.repeat && reverse()],
      ["meta+s", (e) => !dragging && !e.repeat && togglePicker()],
      [
        "escape",
        () => {
          const d = dragRef.current;
          if (d) {
            if (!d.settling) setDrag(null);
            return;
          }
          if (pickerOpen) {
            setPickerOpen(false);
            focusPanel();
          } else if (menuOpen) setMenuOpen(false);
          else closePanel();
        },
      ],
    ],
    ["INPUT", "TEXTAREA", "SELECT"],
  );

  // ---- menu: a press outside closes it ----
  useEffect(() => {
    if (!menuOpen) return;
    const down = (e: MouseEvent) => {
      const t = e.target as Node;
      if (menuRef.current?.contains(t) || menuButton.current?.contains(t)) return;
      setMenuOpen(false);
    };
    document.addEventListener("mousedown", down, true);
    return () => document.removeEventListener("mousedown", down, true);
  }, [menuOpen]);

  // ---- reveal a saved collection ----
  useLayoutEffect(() => {
    if (!reveal) return;
    const group = chipGroup.current;
    const chip = chipRefs.current.get(reveal);
    if (!group || !chip) return;
    const g = group.getBoundingClientRect();
    const c = chip.getBoundingClientRect();
    if (c.right > g.right - 32) group.scrollLeft += c.right - (g.right - 32);
    else if (c.left < g.left) group.scrollLeft -= g.left - c.left;
    setReveal(null);
  }, [reveal, collections]);
  const [fadeRight, setFadeRight] = useState(false);
  const measureChips = useCallback(() => {
    const g = chipGroup.current;
    if (g) setFadeRight(g.scrollLeft + g.clientWidth < g.scrollWidth - 1);
  }, []);
  useLayoutEffect(measureChips, [collections, measureChips]);

  // ---- drag ----
  const startDrag = (slot: string, index: number, e: React.PointerEvent) => {
    if (e.button !== 0 || modal || dragRef.current) return;
    e.preventDefault();
    const list = listRef.current;
    const scroller = list?.parentElement;
    if (!list || !scroller) return;
    const rows = [...list.querySelectorAll<HTMLElement>("[data-slot]")];
    const top = list.getBoundingClientRect().top;
    const midpoints = rows.map((r) => {
      const b = r.getBoundingClientRect();
      return b.top - top + b.height / 2;
    });
    const row = rows[index];
    setSelected(slot);
    focusPanel();
    setDrag({
      slot,
      index,
      pressY: e.clientY + scroller.scrollTop,
      pointerY: e.clientY,
      rowHeight: row?.getBoundingClientRect().height ?? 0,
      midpoints,
      order: entries.map((en) => en.slotId),
      offset: 0,
      target: index,
      settling: false,
    });
  };
  const recompute = useCallback((d: Drag, pointerY: number): Drag => {
    const scroller = listRef.current?.parentElement;
    const scroll = scroller?.scrollTop ?? 0;
    const own = d.midpoints[d.index] ?? 0;
    const first = d.midpoints[0] ?? 0;
    const last = d.midpoints[d.midpoints.length - 1] ?? 0;
    const offset = Math.max(first - own, Math.min(last - own, pointerY + scroll - d.pressY));
    const mid = own + offset;
    let target = d.index;
    let best = Math.abs(d.midpoints[d.index] - mid);
    d.midpoints.forEach((m, i) => {
      const distance = Math.abs(m - mid);
      if (distance < best) {
        best = distance;
        target = i;
      }
    });
    return { ...d, pointerY, offset, target };
  }, []);
  useEffect(() => {
    if (!drag || drag.settling) return;
    const moveHandler = (e: PointerEvent) => setDrag((d) => (d && !d.settling ? recompute(d, e.clientY) : d));
    const up = () => {
      setDrag((d) => (d && !d.settling ? { ...d, settling: true, offset: (d.midpoints[d.target] ?? 0) - (d.midpoints[d.index] ?? 0) } : d));
    };
    const cancel = () => setDrag(null);
    window.addEventListener("pointermove", moveHandler);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    let frame = 0;
    const tick = () => {
      const d = dragRef.current;
      const scroller = listRef.current?.parentElement;
      if (d && !d.settling && scroller) {
        const box = scroller.getBoundingClientRect();
        const pressClient = d.pressY - scroller.scrollTop;
        let step = 0;
        if (d.pointerY < box.top + EDGE_ZONE && pressClient - d.pointerY > 4) {
          step = -Math.min(MAX_SCROLL_STEP, ((box.top + EDGE_ZONE - d.pointerY) / EDGE_ZONE) * MAX_SCROLL_STEP);
        } else if (d.pointerY > box.bottom - EDGE_ZONE && d.pointerY - pressClient > 4) {
          step = Math.min(MAX_SCROLL_STEP, ((d.pointerY - (box.bottom - EDGE_ZONE)) / EDGE_ZONE) * MAX_SCROLL_STEP);
        }
        if (step !== 0) {
          scroller.scrollTop += step;
          setDrag((cur) => (cur && !cur.settling ? recompute(cur, cur.pointerY) : cur));
        }
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      window.removeEventListener("pointermove", moveHandler);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      cancelAnimationFrame(frame);
    };
  }, [drag !== null && !drag.settling, recompute]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!drag?.settling) return;
    const { slot, target } = drag;
    const timer = window.setTimeout(
      () => {
        setDrag(null);
        move(slot, target);
      },
      reducedMotion ? 0 : SETTLE_MS,
    );
    return () => window.clearTimeout(timer);
  }, [drag?.settling]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    document.documentElement.style.cursor = drag ? "grabbing" : "";
  }, [drag]);

  const shiftFor = (index: number): number => {
    if (!drag) return 0;
    if (index === drag.index) return drag.offset;
    if (drag.target > drag.index && index > drag.index && index <= drag.target) return -drag.rowHeight;
    if (drag.target < drag.index && index < drag.index && index >= drag.target) return drag.rowHeight;
    return 0;
  };

  rowActions.current = {
    select: setSelected,
    press: (slot) => {
      pressOrigin.current = slot;
    },
    open: (slot) => {
      if (pressOrigin.current === slot) pasteSlot(slot);
    },
    remove,
    grab: startDrag,
  };

  // ---- derived view pieces ----
  const count = countLabel(entries, cap);
  const chipStates = useMemo(() => collectionStates(collections, entries, items, cap), [collections, entries, items, cap]);
  const someHoldItems = collections.some((c) => c.itemCount > 0);
  const skip = skipLine(entries, items);
  const allPasted = entries.length > 0 && entries.every((e) => e.pasted);
  const accessibilityLine = denied && pasteNextLabel !== undefined;
  const linesShown = (accessibilityLine ? 1 : 0) + (skip || allPasted ? 1 : 0);
  const canPasteAll = hasTextToPaste(entries, items);
  const showCollectionsLine = state !== null && hasCollections && (collections.length > 0 || entries.length > 0);

  let empty: ReactNode = null;
  if (entries.length === 0) {
    if (!state || paused === null) empty = <div className={styles.emptyArea} />;
    else if (paused) {
      empty = (
        <div className={styles.emptyArea} data-empty="paused">
          <StackGlyph size={28} />
          <p className={styles.emptyTitle}>Capture is paused</p>
          <p>
            {someHoldItems
              ? "Copies do not join while it is paused. Collections and History still add clips."
              : "Copies do not join while it is paused. History still adds clips."}
          </p>
        </div>
      );
    } else if (state.collecting) {
      empty = (
        <div className={styles.emptyArea} data-empty="collecting">
          <StackGlyph size={28} />
          <p className={styles.emptyTitle}>Copy anything to add it here</p>
          <p>{someHoldItems ? "Or load a collection above, or add clips from History." : "Or add clips from History."}</p>
          {pasteNextLabel !== undefined && !denied && <p>{pasteNextLabel} pastes them in order.</p>}
        </div>
      );
    } else {
      empty = (
        <div className={styles.emptyArea} data-empty="off">
          <StackGlyph size={28} />
          <p className={styles.emptyTitle}>Collecting is off</p>
          <p>
            {someHoldItems
              ? "Turn it on to add what you copy. Collections and History still add clips."
              : "Turn it on to add what you copy. History still adds clips."}
          </p>
        </div>
      );
    }
  }

  return (
    <div
      ref={rootRef}
      className={styles.panel}
      data-view="stack"
      tabIndex={-1}
      aria-label="Paste Stack"
      onMouseDown={(e) => {
        const t = e.target as HTMLElement;
        if (!t.closest("[data-slot]")) pressOrigin.current = null;
        if (!t.closest("button, input, [role=option], [role=button]")) {
          e.preventDefault();
          focusPanel();
        }
      }}
    >
      <header className={styles.header} data-shell-drag-region>
        <button type="button" className={styles.close} aria-label="Close" onClick={closePanel}>
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <path d="M2 2l6 6M8 2l-6 6" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
          </svg>
        </button>
        <h1 className={styles.title}>Paste Stack</h1>
        <span className={styles.count} data-full={count.full || undefined} data-count>
          {count.text}
        </span>
        <span className={styles.spacer} data-shell-drag-region />
        {state !== null && paused !== null && (
          paused ? (
            <button type="button" className={styles.collect} aria-disabled="true" data-dim title="Capture is paused, so copies do not join.">
              Paused
            </button>
          ) : (
            <button
              type="button"
              className={styles.collect}
              aria-pressed={state.collecting}
              onClick={() => void api.setCollecting(!state.collecting).catch(quiet("paste-stack.set-collecting-failed"))}
            >
              {state.collecting ? "Collecting" : "Collect"}
            </button>
          )
        )}
        <button
          ref={menuButton}
          type="button"
          className={styles.more}
          aria-label="More"
          aria-expanded={menuOpen}
          disabled={entries.length === 0}
          onClick={() => {
            setPickerOpen(false);
            setMenuOpen((o) => !o);
          }}
        >
          ⋯
        </button>
      </header>

      {menuOpen && (
        <div ref={menuRef} role="menu" className={styles.menu}>
          {entries.some((e) => e.pasted) && (
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMenuOpen(false);
                api.startOver().catch(quiet("paste-stack.start-over-failed"));
              }}
            >
              Start over
            </button>
          )}
          {entries.length > 1 && (
            <button type="button" role="menuitem" onClick={reverse}>
              Reverse order <span className={styles.menuKey}>{keyLabel("meta+r")}</span>
            </button>
          )}
          {entries.length > 0 && (
            <>
              {(entries.some((e) => e.pasted) || entries.length > 1) && <div role="separator" className={styles.separator} />}
              <button
                type="button"
                role="menuitem"
                data-destructive
                onClick={() => {
                  setMenuOpen(false);
                  api.clear().catch(quiet("paste-stack.clear-failed"));
                }}
              >
                Clear
              </button>
            </>
          )}
        </div>
      )}

      {showCollectionsLine && (
        <div ref={lineRef} className={styles.collections}>
          <button
            ref={saveButton}
            type="button"
            className={styles.save}
            aria-label="Save as a collection"
            title={entries.length > 0 ? `Save as a collection (${keyLabel("meta+s")})` : "Nothing to save yet"}
            aria-disabled={entries.length === 0 || undefined}
            onMouseDown={(e) => {
              if (pickerOpen) e.stopPropagation();
            }}
            onClick={(e) => {
              if (e.detail > 1 || entries.length === 0) return;
              togglePicker();
            }}
          >
            <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
              <path d="M3 2h8l2 2v10H3z M5 2v4h6V2 M5 10h6" fill="none" stroke="currentColor" strokeWidth="1.3" />
            </svg>
          </button>
          {collections.length > 0 && <span className={styles.divider} />}
          <div
            ref={chipGroup}
            role="group"
            aria-label="Collections"
            className={styles.chips}
            data-fade={fadeRight || undefined}
            onScroll={measureChips}
            onWheel={(e) => {
              if (e.deltaY !== 0 && chipGroup.current) chipGroup.current.scrollLeft += e.deltaY;
            }}
          >
            {collections.map((c) => (
              <Chip
                key={c.id}
                name={c.name}
                state={chipStates.get(c.id) ?? { kind: "unlit" }}
                chipRef={(el) => {
                  if (el) chipRefs.current.set(c.id, el);
                  else chipRefs.current.delete(c.id);
                }}
                onToggle={() => {
                  api.toggleCollection(c.id).then(
                    (load) => {
                      const message = loadMessage(load);
                      if (message) showToast(message);
                    },
                    quiet("paste-stack.toggle-collection-failed"),
                  );
                }}
              />
            ))}
          </div>
        </div>
      )}

      {pickerOpen && state && (
        <SavePicker
          api={api}
          collections={collections}
          clips={entries.length}
          stackVersion={state.version}
          opening={leadingCollection(collections, entries, items)}
          anchor={saveButton.current}
          line={lineRef.current}
          onSaved={(id) => {
            setPickerOpen(false);
            focusPanel();
            setReveal(id);
          }}
          onFailed={(message) => {
            setPickerOpen(false);
            showToast(message);
          }}
          onClose={() => {
            setPickerOpen(false);
            focusPanel();
          }}
        />
      )}

      {entries.length > 0 ? (
        <OverlayScroll className={styles.listScroll}>
          <div ref={listRef} role="listbox" aria-label="Clips" className={styles.list} data-dragging={drag ? (drag.settling ? "settling" : "lifted") : undefined}>
            {entries.map((entry, index) => {
              const shift = shiftFor(index);
              return (
                <StackRow
                  key={entry.slotId}
                  entry={entry}
                  index={index}
                  item={items.get(entry.itemId)}
                  selected={entry.slotId === selectedSlot}
                  next={entry.slotId === nextRow}
                  lifted={drag?.slot === entry.slotId}
                  shift={shift}
                  actions={rowActions}
                />
              );
            })}
          </div>
        </OverlayScroll>
      ) : (
        empty
      )}

      {state !== null && (
        <>
          <div className={styles.lines}>
            {accessibilityLine && <AccessibilityChip denied label={`Can’t paste for you. ${pasteNextLabel} copies the next clip.`} />}
            {skip && <p className={styles.line}>{skip}</p>}
            {allPasted && (
              <p className={styles.line}>
                Every clip is pasted.{" "}
                <span className={styles.doneLinks}>
                  <button type="button" className={styles.link} onClick={() => api.startOver().catch(quiet("paste-stack.start-over-failed"))}>
                    Start over
                  </button>
                  <span className={styles.linkSeparator} aria-hidden="true">
                    ·
                  </span>
                  <button type="button" className={styles.link} onClick={() => api.clear().catch(quiet("paste-stack.clear-failed"))}>
                    Clear
                  </button>
                </span>
              </p>
            )}
          </div>

          <footer className={styles.footer}>
            <FooterButton dim={!canPasteAll} onPress={pasteAll}>
              <KeyChip>{keyLabel("shift+enter")}</KeyChip>
              {denied ? "copy all" : "paste all"}
            </FooterButton>
            <span className={styles.spacer} />
            <FooterButton primary dim={state?.nextSlotId == null} onPress={pasteNext}>
              {pasteNextLabel !== undefined && <KeyChip>{pasteNextLabel}</KeyChip>}
              {denied ? "copy next" : "paste next"}
            </FooterButton>
          </footer>
        </>
      )}
      <div className={styles.toastSpot} data-lines={linesShown}>
        <Toast key={toast?.instance ?? 0} message={toast?.message ?? null} />
      </div>
    </div>
  );
}
