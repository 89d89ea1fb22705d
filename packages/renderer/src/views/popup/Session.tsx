// One Smart Paste session: the offered item with its suggested actions, the
// queued chain and its live preview, the text editor, paste and re-target.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { ActionDto, ClipboardItemDto, Entity, PreviewResultDto, ProcessResultDto } from "../../host/types";
import { hostErrorCode, hostErrorMessage, isFileChanged } from "../../shared/host-errors";
import {
  PASTE_AS_FILE,
  canonicalOrder,
  dropRejectedStep,
  filesOnlyExportToAppend,
  initialList,
  pasteAsFileOffered,
  toggleStep,
  withExportLabel,
} from "../../shared/chain-rules";
import { KeyChip, OverlayScroll, Tooltip } from "../../shared/components";
import { AnimatedText, ColorHero, ImageWithFallback, ActionGlyph, EntityGlyph, ProgressiveText } from "../../shared/content-text";
import {
  capDisplayText,
  fileEntryMeta,
  formatBytes,
  isEditable as isEditableItem,
  objectLabel,
  singleColorValue,
  swatchAndSecretEntities,
  tooLargeMessage,
  MAX_PREVIEW_CHARS,
} from "../../shared/item-helpers";
import { AccessibilityChip, Toast } from "../../shared/item-views";
import { isRealPointerMove } from "../../shared/pointer";
import { diff, isSingleLongLine, summaries, summaryLine, tooLarge, type DiffEntry } from "../../shared/preview-diff";
import {
  TextEditor,
  useDebouncedValue,
  useHoldKey,
  useHoldPress,
  useReducedMotion,
  useTargetIcon,
  viewModeLabel,
  type TextEditorHandle,
} from "../../shared/preview-interaction";
import { useAgeLabel } from "../../shared/time-label";
import { useSetting } from "../../shared/use-setting";
import { keyLabel } from "../../shared/key-map";
import { useShortcutKeys } from "../../shared/use-shortcut-keys";
import { FilePreview, singleEntry, useFilePreview } from "../FilePreview";
import { closePopup } from "./close-popup";
import {
  ageLabel,
  draftTooLarge,
  pasteWords,
  popupTypeBadge,
  sameIds,
  warningChips,
  type SessionEvent,
} from "./popup-model";
import styles from "./popup.module.css";

const SURFACE = "smart-paste";
const ITEM_GONE_TEXT = "This copy is no longer in History.";
const FLASH_MS = 320;
const DRAFT_STASH_MS = 250;
const PREVIEW_DEBOUNCE_MS = 50;
const NO_IDS: string[] = [];
const NO_ACTIONS: ActionDto[] = [];

interface Snapshot {
  result: PreviewResultDto;
  rows: ActionDto[];
  ids: string[];
  refused: boolean;
}

// The same array as last time when the content did not change.
// The frozen list shows the "Paste as copied" row and up to five resting
// suggestions whole, with the list's own padding; more rows scroll.
const MAX_WHOLE_SUGGESTIONS = 5;
function frozenListHeight(restingRowCount: number): string {
  const rows = Math.min(restingRowCount, MAX_WHOLE_SUGGESTIONS) + 1;
  return `calc(var(--popup-row-height) * ${rows} + 2 * var(--popup-list-padding))`;
}

function useStable<T>(next: T[], same: (a: T[], b: T[]) => boolean): T[] {
  const held = useRef(next);
  if (held.current !== next && !same(held.current, next)) held.current = next;
  return held.current;
}

const sameActions = (a: ActionDto[], b: ActionDto[]) =>
  a.length === b.length && a.every((x, i) => x.id === b[i].id && x.label === b[i].label);
const sameIdList = (a: string[], b: string[]) => sameIds(a, b);

function reportFailure(prefix: string, err: unknown): void {
  if (hostErrorCode(err) === "keystroke-failed") {
    window.tervo.log.warn(`${prefix}.keystroke-failed`, { err, payload: { note: "clipboard set; ⌘V to paste manually" } });
  } else {
    window.tervo.log.error(`${prefix}.failed`, { err, payload: { code: hostErrorCode(err) ?? "unknown" } });
  }
}

function Hint({
  keys,
  label,
  aria,
  onClick,
  primary,
  disabled,
  pressHandlers,
  children,
}: {
  keys: string;
  label: string;
  aria: string;
  onClick?: () => void;
  primary?: boolean;
  disabled?: boolean;
  pressHandlers?: ReturnType<typeof useHoldPress>;
  children?: ReactNode;
}) {
  return (
    <button
      type="button"
      tabIndex={-1}
      className={primary ? styles.hintPrimary : styles.hint}
      aria-label={aria}
      aria-disabled={disabled || undefined}
      data-disabled={disabled || undefined}
      onMouseDown={pressHandlers ? pressHandlers.onMouseDown : (e) => e.preventDefault()}
      onMouseUp={pressHandlers?.onMouseUp}
      onMouseLeave={pressHandlers?.onMouseLeave}
      onClick={(e) => {
        if (e.detail > 1 || disabled) return;
        onClick?.();
      }}
    >
      <KeyChip>{keys}</KeyChip>
      <span className={styles.hintLabel}>{label}</span>
      {children}
    </button>
  );
}

function OriginalText({ text, entities }: { text: string; entities: readonly Entity[] }) {
  return (
    <pre className={styles.text}>
      <ProgressiveText text={text} entities={entities} />
    </pre>
  );
}

function ResultText({ text, entities }: { text: string; entities: readonly Entity[] }) {
  return <ProgressiveText text={text} entities={entities} />;
}

function DiffView({ baseline, result, labels, texts }: { baseline: string; result: string; labels: string[]; texts: unknown[] }) {
  const view = useMemo(() => {
    const summary = summaries(baseline, texts, labels);
    // Only reformatting: the summaries say it all, there is no diff.
    if (summary && summary.baseline === undefined) return { summary, entries: [] as DiffEntry[], tooLarge: false };
    const from = capDisplayText(summary?.baseline ?? baseline).text;
    const to = capDisplayText(summary?.end ?? result).text;
    if (tooLarge(from, to)) return { summary, entries: null as DiffEntry[] | null, tooLarge: true };
    return { summary, entries: diff(from, to), tooLarge: false };
  }, [baseline, result, labels, texts]);
  const unit = (n: number) => (n === 1 ? "line" : "lines");
  const lead = view.summary?.leadingSummaries ?? [];
  const trail = view.summary?.trailingSummaries ?? [];
  let body: ReactNode;
  if (view.tooLarge) body = <p className={styles.paneNote}>This change is too large to show a line by line diff. Switch to Result to view the text.</p>;
  else if (view.entries && view.entries.length === 0) body = null;
  else if (view.entries && isSingleLongLine(view.entries))
    body = <p className={styles.paneNote}>This change is inside one very long line. Switch to Result to view the text.</p>;
  else
    body = (
      <div className={styles.diff}>
        {view.entries!.map((entry, i) => {
          if (entry.kind === "collapsed") {
            return (
              <div key={i} className={styles.diffCollapsed}>
                {entry.changed ? `… ${entry.hiddenLines} more ${unit(entry.hiddenLines)} …` : `… ${entry.hiddenLines} unchanged ${unit(entry.hiddenLines)} …`}
              </div>
            );
          }
          const tail = entry.truncatedChars !== undefined ? ` … ${entry.truncatedChars} more chars … ${entry.truncatedTail ?? ""}` : "";
          return (
            <div key={i} className={styles.diffLine} data-kind={entry.kind}>
              {entry.kind !== "same" && entry.tokens
                ? entry.tokens.map((t, j) => (
                    <span key={j} data-changed={t.kind === "changed" || undefined}>
                      {t.text}
                    </span>
                  ))
                : entry.text}
              {tail}
            </div>
          );
        })}
      </div>
    );
  return (
    <div>
      {lead.map((s, i) => (
        <div key={`l${i}`} className={styles.summary}>
          {summaryLine(s)}
        </div>
      ))}
      {body}
      {trail.map((s, i) => (
        <div key={`t${i}`} className={styles.summary}>
          {summaryLine(s)}
        </div>
      ))}
    </div>
  );
}

function AppIcon({ appKey, name }: { appKey?: string | null; name?: string | null }) {
  const url = useTargetIcon(appKey ?? null);
  return url ? <img src={url} alt="" className={styles.appIcon} draggable={false} /> : <span className={styles.appIconEmpty} aria-hidden="true" data-name={name ?? ""} />;
}

interface Props {
  event: SessionEvent;
  draftRowId: string | null;
  onRetarget: (event: SessionEvent, newRowId: string) => void;
  // A session drawn once, unseen, before the first real one: it tells the
  // core nothing (no chain or draft stash, no preview) and takes no keys.
  rehearsal?: boolean;
}

export function PopupSession({ event, draftRowId, onRetarget, rehearsal = false }: Props) {
  const { item, result, target, accessibilityGranted } = event;
  const canPaste = target !== null && target !== undefined && accessibilityGranted;
  const words = pasteWords(item, canPaste);
  const editableItem = (item.kind === "text" && isEditableItem(item)) || (item.kind === "files" && item.paths.length === 1);
  const actions = result.actions ?? NO_ACTIONS;
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // ---- state ----
  const [chainIds, setChainIds] = useState<string[]>(() => [...(event.restoreChain ?? [])]);
  const [focusIndex, setFocusIndex] = useState<number>(() => {
    const restore = event.restoreChain ?? [];
    if (restore.length === 0) return -1;
    const rows = initialList(actions, item, pasteAsFileOffered(restore, actions));
    for (const id of restore) {
      const at = rows.findIndex((r) => r.id === id);
      if (at >= 0) return at;
    }
    return -1;
  });
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [mode, setMode] = useState<"result" | "diff">("result");
  const restoredDraft = event.restoreDraft !== undefined && event.restoreDraft !== null && editableItem;
  const [draft, setDraft] = useState<string | null>(restoredDraft ? (event.restoreDraft as string) : null);
  const [draftChain, setDraftChain] = useState<string[]>(restoredDraft ? [...(event.restoreDraftChain ?? [])] : []);
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  const setBusy = (on: boolean) => {
    busyRef.current = on;
    if (live.current) setBusyState(on);
  };
  const [tooLargeDraft, setTooLargeDraft] = useState(false);
  const [toast, setToast] = useState<{ message: string; instance: number } | null>(null);
  const [flashing, setFlashing] = useState<{ id: string; n: number } | null>(null);
  const [pointerMoved, setPointerMoved] = useState(false);
  const [peeking, setPeeking] = useState(false);
  const [reloadCounter, setReloadCounter] = useState(0);
  const age = useAgeLabel(item.capturedAt, ageLabel);
  const descriptorCache = useRef(new Map<string, ActionDto>());
  const editorRef = useRef<TextEditorHandle | null>(null);
  const [animateSetting] = useSetting<boolean>("ui.animateTransforms");
  const reducedMotion = useReducedMotion();
  const animate = animateSetting === true && !reducedMotion;

  const showToast = useCallback((message: string) => {
    setToast((prev) => ({ message, instance: (prev?.instance ?? 0) + 1 }));
  }, []);

  // ---- derived lists ----
  for (const a of actions) descriptorCache.current.set(a.id, a);
  const offeredAsFile = pasteAsFileOffered(chainIds, [...actions, ...descriptorCache.current.values()]);
  const initialActions = useStable(initialList(actions, item, offeredAsFile), sameActions);
  const restingRowCount = useMemo(
    () => (item.kind === "files" ? actions.filter((a) => a.id !== PASTE_AS_FILE).length : actions.length),
    [actions, item.kind],
  );
  const initialEngineActionIds = useStable(
    actions.filter((a) => a.id.startsWith("engine:")).map((a) => a.id),
    sameIdList,
  );
  const engineActions = useStable(
    actions.filter((a) => a.id.startsWith("engine:")),
    sameActions,
  );
  let nextActionsRaw: ActionDto[];
  if (chainIds.length === 0) nextActionsRaw = engineActions;
  else {
    const per = snapshot?.result.perStepNextActions;
    nextActionsRaw = per && per.length > 0 ? (per[per.length - 1] ?? engineActions) : engineActions;
  }
  const nextActions = useStable(nextActionsRaw, sameActions);
  for (const a of nextActions) descriptorCache.current.set(a.id, a);
  if (snapshot) for (const a of snapshot.rows) descriptorCache.current.set(a.id, a);

  const dynamicRaw: ActionDto[] = [];
  if (chainIds.length > 0) {
    const seen = new Set(initialActions.map((a) => a.id));
    for (const a of nextActions) {
      if (!seen.has(a.id)) {
        seen.add(a.id);
        dynamicRaw.push(a);
      }
    }
    for (const id of chainIds) {
      const d = descriptorCache.current.get(id);
      if (d && !seen.has(id)) {
        seen.add(id);
        dynamicRaw.push(d);
      }
    }
  }
  const dynamicGroupActions = useStable(dynamicRaw, sameActions);
  const allRenderRows = useStable([...initialActions, ...dynamicGroupActions], sameActions);
  const focusedAction = focusIndex >= 0 ? (allRenderRows[focusIndex] ?? null) : null;
  const canonicalChainIds = useStable(canonicalOrder(chainIds, allRenderRows), sameIdList);
  const previewChain = useStable(
    canonicalChainIds.length > 0
      ? canonicalChainIds.map((id) => allRenderRows.find((r) => r.id === id)!).filter(Boolean)
      : focusedAction
        ? [focusedAction]
        : NO_ACTIONS,
    sameActions,
  );
  const previewActionIds = useStable(
    previewChain.map((a) => a.id),
    sameIdList,
  );

  const snapshotFits = !snapshot || sameIds(snapshot.ids, previewActionIds);
  const dimRef = useRef<string[]>(NO_IDS);
  const labelsRef = useRef<Record<string, string>>({});
  if (snapshotFits) {
    const dims =
      chainIds.length === 0
        ? NO_IDS
        : initialEngineActionIds.filter((id) => !nextActions.some((a) => a.id === id) && !chainIds.includes(id));
    if (!sameIds(dims, dimRef.current)) dimRef.current = dims;
    const labels = chainIds.length === 0 ? {} : (snapshot?.result.exportLabels ?? {});
    if (JSON.stringify(labels) !== JSON.stringify(labelsRef.current)) labelsRef.current = labels;
  }
  const dimIds = dimRef.current;
  const exportLabels = labelsRef.current;

  // ---- chain stash ----
  useEffect(() => {
    if (rehearsal) return;
    window.tervo.smartPaste.notifyChain(item.id, chainIds).catch(() => {});
  }, [item.id, chainIds, rehearsal]);
  useEffect(() => {
    if (rehearsal) return;
    if (event.restoreDraft !== undefined && event.restoreDraft !== null) {
      window.tervo.smartPaste
        .notifyDraft(item.id, editableItem ? event.restoreDraft : null, event.restoreDraftChain ?? [])
        .catch(() => {});
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // ---- live preview ----
  const debounced = useDebouncedValue(previewActionIds, PREVIEW_DEBOUNCE_MS, { initial: NO_IDS });
  const runRef = useRef(0);
  const chainRef = useRef(chainIds);
  chainRef.current = chainIds;
  const rowsRef = useRef(allRenderRows);
  rowsRef.current = allRenderRows;

  const autoDrop = useCallback(
    (id: string) => {
      const row = rowsRef.current.find((r) => r.id === id);
      const label = row?.label ?? id;
      setChainIds((chain) => dropRejectedStep(chain, id, item, [...descriptorCache.current.values()]));
      setFlashing((prev) => ({ id, n: (prev?.n ?? 0) + 1 }));
      if (!initialActions.some((a) => a.id === id)) showToast(`Dropped ${label}: incompatible with this chain`);
    },
    [item, initialActions, showToast],
  );

  useEffect(() => {
    const ids = debounced.value;
    runRef.current += 1;
    const run = runRef.current;
    if (ids.length === 0 || rehearsal) {
      setSnapshot(null);
      return;
    }
    const rows = ids.map((id) => rowsRef.current.find((r) => r.id === id) ?? descriptorCache.current.get(id)!).filter(Boolean);
    window.tervo.actions.preview(item.id, ids, target, SURFACE).then(
      (answer) => {
        if (!live.current || run !== runRef.current) return;
        if (!answer || typeof answer !== "object") {
          setSnapshot(null);
          window.tervo.log.warn("popup.preview.failed", { payload: { answer: typeof answer } });
          return;
        }
        setSnapshot({ result: { ...answer, perStepNextActions: Array.isArray(answer.perStepNextActions) ? answer.perStepNextActions : [] }, rows, ids, refused: false });
      },
      (err: unknown) => {
        if (!live.current || run !== runRef.current) return;
        if (isFileChanged(err)) {
          setSnapshot({ result: { perStepNextActions: [], perStepTexts: [] }, rows, ids, refused: true });
          window.tervo.log.event("popup.preview.file-changed");
          setReloadCounter((n) => n + 1);
          return;
        }
        setSnapshot(null);
        const message = hostErrorMessage(err);
        if (hostErrorCode(err) === "engine-error" && typeof message === "string" && message !== "") autoDrop(message);
        else window.tervo.log.warn("popup.preview.failed", { err });
      },
    );
  }, [debounced.value, item.id, target, autoDrop, rehearsal]);

  useEffect(() => {
    if (!flashing) return;
    const timer = window.setTimeout(() => setFlashing(null), FLASH_MS);
    return () => window.clearTimeout(timer);
  }, [flashing]);

  // ---- file preview ----
  const filePreview = useFilePreview(item.kind === "files" ? item : null, 0, reloadCounter);
  const single = singleEntry(filePreview.state);

  // ---- focus ----
  const listRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (allRenderRows.length > 0 && focusIndex > allRenderRows.length - 1) setFocusIndex(allRenderRows.length - 1);
  }, [allRenderRows.length, focusIndex]);
  useLayoutEffect(() => {
    if (draft !== null) return;
    const el = listRef.current?.querySelector<HTMLElement>(`[data-row-index="${focusIndex}"] button`);
    if (!el) return;
    el.focus({ preventScroll: true });
    el.scrollIntoView?.({ block: "nearest" });
  }, [focusIndex, draft]);

  // ---- toggling ----
  const toggleRow = useCallback(
    (index: number, byClick: boolean) => {
      const row = allRenderRows[index];
      if (!row || dimIds.includes(row.id)) return;
      const inChain = chainIds.includes(row.id);
      if (!inChain && focusIndex === -1) setFocusIndex(index);
      if (byClick && !(inChain && focusIndex === -1)) setFocusIndex(index);
      const descriptors = [...allRenderRows, ...descriptorCache.current.values()];
      setChainIds((chain) =>
        toggleStep(chain, row.id, descriptors, {
          item,
          snapshot: snapshot ? { canonicalIds: snapshot.ids, perStepNextActions: snapshot.result.perStepNextActions ?? [], exportLabels: snapshot.result.exportLabels } : null,
          initialEngineIds: initialEngineActionIds,
          pruneAfterAdd: true,
        }),
      );
    },
    [allRenderRows, dimIds, chainIds, focusIndex, item, snapshot, initialEngineActionIds],
  );

  // ---- editing ----
  const snapshotText = snapshot && !snapshot.refused ? snapshot.result.text : undefined;
  let editableText: string | null = null;
  if (item.kind !== "files") {
    if (editableItem && item.kind === "text") editableText = snapshotText ?? item.text;
  } else if (result.readsFileContent === true && !(snapshot?.refused ?? false)) {
    if (snapshotText !== undefined) {
      editableText = snapshot?.result.fileContent?.entities ? snapshotText : null;
    } else if (filePreview.state.kind === "ready" && filePreview.state.dto.entries.length === 1) {
      const entry = filePreview.state.dto.entries[0];
      if (entry.kind === "text" && entry.text !== "" && !entry.truncated) editableText = entry.text;
    }
  }
  const canEdit = editableText !== null;

  const stashTimer = useRef<number | null>(null);
  const clearStash = useCallback(() => {
    if (stashTimer.current !== null) window.clearTimeout(stashTimer.current);
    stashTimer.current = null;
    setTooLargeDraft(false);
    window.tervo.smartPaste.notifyDraft(item.id, null, []).catch(() => {});
  }, [item.id]);
  useEffect(
    () => () => {
      if (stashTimer.current !== null) window.clearTimeout(stashTimer.current);
    },
    [],
  );

  const startEdit = () => {
    if (busyRef.current || editableText === null) return;
    setDraft(editableText);
    setDraftChain(snapshotText !== undefined && snapshot ? snapshot.ids : []);
  };
  const onDraftChange = (text: string) => {
    if (stashTimer.current !== null) window.clearTimeout(stashTimer.current);
    const chain = draftChain;
    stashTimer.current = window.setTimeout(() => {
      stashTimer.current = null;
      const large = draftTooLarge(text);
      setTooLargeDraft(large);
      if (!large) window.tervo.smartPaste.notifyDraft(item.id, text, chain).catch(() => {});
    }, DRAFT_STASH_MS);
  };
  const cancelEdit = () => {
    if (busyRef.current) return;
    setDraft(null);
    clearStash();
  };
  const commitEdit = async (text: string) => {
    if (busyRef.current) return;
    setBusy(true);
    let saved: ClipboardItemDto;
    try {
      if (draftRowId === item.id && draftChain.length === 0) {
        await window.tervo.storage.setText(item.id, text);
        const fresh = await window.tervo.storage.get(item.id);
        if (!fresh) throw new Error("draft row disappeared during re-save");
        saved = fresh;
      } else {
        saved = await window.tervo.actions.saveEdit(item.id, text, draftChain, target, SURFACE);
      }
    } catch (err) {
      window.tervo.log.error("popup.save-edit.failed", { err });
      showToast("Could not save the edit");
      setBusy(false);
      return;
    }
    try {
      await window.tervo.clipboard.writeItem(saved.id, { plain: true });
    } catch (err) {
      window.tervo.log.warn("popup.edit.clipboard-write-failed", { err });
    }
    let processed: ProcessResultDto;
    try {
      processed = await window.tervo.actions.process(saved.id, target, SURFACE);
    } catch (err) {
      window.tervo.log.warn("popup.edit.process-failed", { err });
      processed = { itemKind: saved.kind, source: saved.source, target, formats: [], entities: [], actions: [] };
    }
    if (stashTimer.current !== null) window.clearTimeout(stashTimer.current);
    stashTimer.current = null;
    window.tervo.smartPaste.notifyDraft(item.id, null, []).catch(() => {});
    setBusy(false);
    onRetarget({ item: saved, result: processed, target, accessibilityGranted, summonSeq: event.summonSeq }, saved.id);
  };

  // ---- paste ----
  // An item deleted while the popup shows it: say so; the popup stays usable.
  const tellIfGone = (err: unknown) => {
    if (hostErrorCode(err) === "not-found" && live.current) showToast(ITEM_GONE_TEXT);
  };
  const paste = async () => {
    if (busyRef.current) return;
    let steps: string[] = canonicalChainIds;
    if (steps.length === 0) {
      if (focusedAction) steps = [focusedAction.id];
      else if (item.kind === "text" && result.filesOnlyTargetExport) steps = [result.filesOnlyTargetExport];
      else steps = [];
    }
    setBusy(true);
    if (steps.length === 0) {
      try {
        await window.tervo.paste.applyItem(item.id, { synthKeystroke: accessibilityGranted, plain: false });
        closePopup();
      } catch (err) {
        reportFailure("popup.paste-verbatim", err);
        tellIfGone(err);
      } finally {
        setBusy(false);
      }
      return;
    }
    const descriptors = [...allRenderRows, ...descriptorCache.current.values()];
    const extra = filesOnlyExportToAppend(steps, descriptors, result.filesOnlyTargetExport);
    const chain = extra && !steps.includes(extra) ? [...steps, extra] : steps;
    try {
      const answer = await window.tervo.actions.apply(item.id, chain, target, SURFACE);
      if (answer && typeof answer.text === "string") {
        await window.tervo.paste.apply(answer.text, {
          synthKeystroke: accessibilityGranted,
          ...(answer.altHtml !== undefined ? { html: answer.altHtml } : {}),
        });
      }
      closePopup();
    } catch (err) {
      const message = hostErrorMessage(err);
      if (isFileChanged(err)) {
        if (live.current) {
          setSnapshot({ result: { perStepNextActions: [], perStepTexts: [] }, rows: previewChain, ids: previewActionIds, refused: true });
          setReloadCounter((n) => n + 1);
        }
        window.tervo.log.event("popup.apply.file-changed");
      } else if (hostErrorCode(err) === "engine-error" && typeof message === "string" && message !== "") {
        if (live.current) autoDrop(message);
      } else {
        reportFailure("popup.apply", err);
        tellIfGone(err);
      }
    } finally {
      setBusy(false);
    }
  };
  const pasteOriginal = async () => {
    if (busyRef.current) return;
    setBusy(true);
    try {
      await window.tervo.paste.applyItem(item.id, { synthKeystroke: accessibilityGranted, plain: true });
      closePopup();
    } catch (err) {
      reportFailure("popup.paste-original", err);
      tellIfGone(err);
    } finally {
      setBusy(false);
    }
  };
  const openHistory = () => {
    window.tervo.windows.openHistory(target).catch((err: unknown) => window.tervo.log.error("popup.open-history.failed", { err }));
  };
  const browseActions = () => {
    window.tervo.windows
      .openSettings("actions")
      .catch((err: unknown) => window.tervo.log.error("popup.browse-actions.failed", { err }))
      .finally(closePopup);
  };

  // ---- peek and mode ----
  const hasResultText = snapshotText !== undefined;
  const holdEnabled = !rehearsal && !busy && draft === null && hasResultText;
  const holdCallbacks = {
    onPressStart: () => setPeeking(true),
    onPressEnd: ({ wasTap }: { wasTap: boolean }) => {
      setPeeking(false);
      if (wasTap) setMode((m) => (m === "result" ? "diff" : "result"));
    },
    enabled: holdEnabled,
  };
  useHoldKey({ key: "d", ...holdCallbacks });
  const diffPress = useHoldPress(holdCallbacks);

  // ---- keys ----
  const editing = draft !== null;
  const idleKeys = !busy && !editing;
  useShortcutKeys(
    rehearsal
      ? []
      : editing
      ? [["escape", () => cancelEdit()]]
      : [
          ["escape", () => closePopup()],
          ...(idleKeys
            ? ([
                ["enter", () => void paste()],
                ["alt+enter", () => void pasteOriginal()],
                ["meta+e", () => startEdit()],
                ["arrowdown", () => setFocusIndex((i) => Math.min(i + 1, allRenderRows.length - 1))],
                ["arrowup", () => setFocusIndex((i) => Math.max(i - 1, -1))],
                ["space", () => focusIndex >= 0 && toggleRow(focusIndex, false)],
                ["h", () => openHistory()],
                ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => [String(n), () => toggleRow(n - 1, false)] as [string, () => void]),
              ] as [string, () => void][])
            : []),
        ],
  );

  // ---- preview pane content ----
  const chainForLabel = snapshot ? snapshot.rows : previewChain;
  const chainExports =
    chainForLabel.some((a) => a.kind === "export") ||
    (filesOnlyExportToAppend(
        chainForLabel.map((a) => a.id),
        [...allRenderRows, ...descriptorCache.current.values()],
        result.filesOnlyTargetExport,
      ) !== null);
  const isFileResult = item.kind === "files" && snapshot?.result.fileContent !== undefined;
  const showsFileTextNow = item.kind === "files" && filePreview.state.kind === "ready" && single?.kind === "text" && single.text !== "";
  let label: string;
  if (snapshot?.refused) label = "";
  else if (!snapshot && previewActionIds.length === 0) label = showsFileTextNow ? "file contents" : "original";
  else label = viewModeLabel({ peekingOriginal: peeking, chainExports, mode, showsFileText: showsFileTextNow });

  let capped = false;
  let paneBody: ReactNode;
  const originalText = item.kind === "text" || item.kind === "object" ? item.text : "";
  const originalEntities = item.kind === "text" || item.kind === "object" ? item.entities : [];
  if (snapshot?.refused) {
    paneBody = <p className={styles.paneNote}>This file changed since you copied it.</p>;
  } else if (item.kind !== "text" && (peeking || !hasResultText)) {
    if (item.kind === "image") {
      paneBody = <ImageWithFallback src={item.imageUrl} className={styles.picture} fallbackClassName={styles.pictureFallback} />;
    } else if (item.kind === "object") {
      paneBody = item.preview ? (
        <ImageWithFallback src={item.preview.imageUrl} className={styles.picture} fallbackClassName={styles.pictureFallback} />
      ) : (
        <div className={styles.objectCard}>
          <strong>{objectLabel(item, "Object")}</strong>
          <span>Pastes back with its original formatting</span>
        </div>
      );
    } else {
      paneBody = <FilePreview item={item} state={filePreview.state} variant="popup" onLoad={filePreview.load} />;
    }
  } else if (peeking || !hasResultText) {
    const cap = capDisplayText(originalText);
    capped = cap.hiddenChars > 0;
    const color = singleColorValue(originalText, originalEntities);
    paneBody = color ? <ColorHero color={color} /> : <OriginalText text={cap.text} entities={swatchAndSecretEntities(originalEntities)} />;
  } else if (mode === "diff") {
    const baseline = isFileResult ? (single?.kind === "text" ? single.text : "") : originalText;
    const labels = snapshot!.rows.map((r) => r.label);
    const texts = snapshot!.result.perStepTexts ?? [];
    paneBody = <DiffView baseline={baseline} result={snapshotText!} labels={labels} texts={texts} />;
  } else if (isFileResult && !snapshot!.result.fileContent?.entities) {
    paneBody = <p className={styles.paneNote}>This result is too long to preview here.</p>;
  } else {
    const cap = capDisplayText(snapshotText!);
    capped = cap.hiddenChars > 0;
    const entities = isFileResult ? (snapshot!.result.fileContent?.entities ?? []) : swatchAndSecretEntities(snapshot!.result.resultEntities ?? []);
    paneBody = (
      <pre className={styles.text}>
        <AnimatedText
          text={cap.text}
          entities={entities}
          animate={animate}
          render={(t, e) => <ResultText text={t} entities={e} />}
          enterFrom={item.kind === "text" ? <ResultText text={capDisplayText(originalText).text} entities={swatchAndSecretEntities(originalEntities)} /> : undefined}
        />
      </pre>
    );
  }

  // ---- header ----
  const details: string[] = [];
  if (item.kind === "image") details.push(`${item.dimensions.width}×${item.dimensions.height} · ${formatBytes(item.byteSize)}`);
  else if (item.kind === "object") details.push(formatBytes(item.byteSize));
  else if (item.kind === "text" && item.sourceFileName && accessibilityGranted) details.push(item.sourceFileName);
  else if (item.kind === "files" && single && filePreview.state.kind === "ready" && filePreview.state.dto.entries.length === 1) {
    const meta = fileEntryMeta(single);
    details.push(meta ? `${single.name} · ${meta}` : single.name);
  }
  details.push(age);
  const frozen = restingRowCount > 0;
  const pasteTo = canPaste && target?.appName ? target : null;

  const chainPosition = (id: string) => canonicalChainIds.indexOf(id);

  return (
    <div
      className={styles.session}
      data-view="popup"
      data-surface="popup"
      data-state="session"
      data-busy={busy || undefined}
      onMouseDown={(e) => {
        if ((e.target as HTMLElement).closest("button, textarea, [role=button]") === null) e.preventDefault();
      }}
    >
      <header className={styles.header} onMouseDown={(e) => e.preventDefault()}>
        <span className={item.kind === "text" ? styles.badgePlain : styles.badgeSolid} data-badge>
          {popupTypeBadge(item)}
        </span>
        {item.kind === "text" && item.oversized && (
          <Tooltip content={tooLargeMessage(item)} placement="bottom">
            <span className={styles.pill}>LARGE</span>
          </Tooltip>
        )}
        {details.map((d, i) => (
          <span key={i} className={styles.detail}>
            · {d}
          </span>
        ))}
        <span className={styles.spacer} />
        {!accessibilityGranted && <AccessibilityChip denied />}
        {item.source?.appName && (
          <span className={styles.source}>
            <AppIcon appKey={item.source.appKey} name={item.source.appName} />
            <span className={styles.sourceName}>{item.source.appName}</span>
          </span>
        )}
      </header>

      {editing ? (
        <div className={styles.editorWrap} data-animate={animate || undefined}>
          <TextEditor
            ref={editorRef}
            initialText={draft ?? ""}
            className={styles.editor}
            onChangeText={onDraftChange}
            onCommit={(text) => commitEdit(text)}
            onCancel={cancelEdit}
          />
          <div className={styles.editorNote} data-warning={tooLargeDraft || undefined}>
            {tooLargeDraft
              ? `Too large to keep if Smart Paste closes. ${keyLabel("meta+enter")} to save it.`
              : item.kind === "files"
                ? "Original file unchanged"
                : "Original text unchanged"}
          </div>
        </div>
      ) : (
        <>
          <OverlayScroll
            className={styles.listScroll}
            data-frozen={frozen || undefined}
            style={frozen ? { height: frozenListHeight(restingRowCount) } : undefined}
          >
            <div
              ref={listRef}
              role="list"
              aria-label="Actions"
              className={styles.list}
              data-pointer-moved={pointerMoved || undefined}
              onMouseMove={(e) => {
                if (!pointerMoved && isRealPointerMove(e)) setPointerMoved(true);
              }}
            >
              <div data-row-index={-1} role="listitem" className={styles.rowWrap}>
                <Tooltip content={chainIds.length > 0 ? words.dimmedHint : undefined} placement="bottom">
                  <button
                    type="button"
                    className={styles.row}
                    data-focused={focusIndex === -1 || undefined}
                    data-dim={chainIds.length > 0 || undefined}
                    aria-disabled={chainIds.length > 0 || undefined}
                    onClick={(e) => {
                      e.currentTarget.blur();
                      if (chainIds.length === 0) setFocusIndex(-1);
                    }}
                  >
                    <span className={styles.slot} />
                    <span className={styles.rowLabel}>{words.firstRow}</span>
                  </button>
                </Tooltip>
              </div>
              {allRenderRows.map((row, index) => {
                const shown = withExportLabel(row, exportLabels);
                const position = chainPosition(row.id);
                const dim = dimIds.includes(row.id);
                const chips = warningChips(row.outputDestroys, result.entities);
                const button = (
                  <button
                    type="button"
                    className={styles.row}
                    data-action-id={row.id}
                    data-focused={focusIndex === index || undefined}
                    data-selected={position >= 0 || undefined}
                    data-dim={dim || undefined}
                    data-flashing={flashing?.id === row.id || undefined}
                    aria-disabled={dim || undefined}
                    onClick={(e) => {
                      e.currentTarget.blur();
                      if (dim) return;
                      toggleRow(index, true);
                    }}
                  >
                    {position >= 0 ? (
                      <span className={styles.positionBadge} aria-label={`selected, position ${position + 1}`}>
                        {position + 1}
                      </span>
                    ) : (
                      <span className={styles.slot} />
                    )}
                    <ActionGlyph kind={row.kind} />
                    <span className={styles.rowLabel}>{shown.label}</span>
                    {chips && (
                      <Tooltip content={chips.tooltip}>
                        <span className={styles.chips}>
                          {chips.chips.map((c) => (
                            <span key={c.type} className={styles.chip}>
                              <EntityGlyph kind={c.type} />
                              {c.count}
                            </span>
                          ))}
                          {chips.more > 0 && <span className={styles.chip}>+{chips.more}</span>}
                        </span>
                      </Tooltip>
                    )}
                    {index < 9 && (
                      <span className={styles.numberBadge} aria-label={`shortcut ${index + 1}`}>
                        {index + 1}
                      </span>
                    )}
                  </button>
                );
                return (
                  <div key={row.id} data-row-index={index} role="listitem" className={styles.rowWrap}>
                    {dim ? <Tooltip content={`${shown.label} no longer applies after the current chain`}>{button}</Tooltip> : button}
                  </div>
                );
              })}
              {restingRowCount === 0 && (
                <div className={styles.noSuggestions}>
                  <span>No suggestions for this target</span>
                  <button type="button" className={styles.link} onClick={browseActions}>
                    Browse all actions
                  </button>
                </div>
              )}
            </div>
          </OverlayScroll>

          <section className={styles.pane} aria-label="Preview">
            <div className={styles.paneLabels}>
              <span className={styles.modeLabel} data-mode-label>
                {label}
              </span>
              <span className={styles.spacer} />
              {canEdit && !busy && <Hint keys={keyLabel("meta+e")} label="edit" aria="Edit the paste text" onClick={startEdit} />}
              <Hint
                keys="d"
                label="diff/res · hold: original"
                aria="Toggle preview between diff and result; hold to peek original"
                disabled={!hasResultText}
                pressHandlers={diffPress}
              />
            </div>
            {capped && <div className={styles.paneNote}>Preview truncated to the first {formatBytes(MAX_PREVIEW_CHARS)}. The full text is saved.</div>}
            <OverlayScroll className={styles.paneScroll} axis="y">
              {paneBody}
            </OverlayScroll>
            {isFileResult && <div className={styles.paneNote}>Original file unchanged</div>}
          </section>
        </>
      )}

      <footer className={styles.footer}>
        {editing ? (
          <>
            <Hint keys="esc" label="cancel" aria="Cancel the edit" onClick={() => editorRef.current?.cancel()} />
            <span className={styles.spacer} />
            <Hint keys={keyLabel("meta+enter")} label="save & copy" aria="Save the edit and copy it" primary onClick={() => editorRef.current?.commit()} />
          </>
        ) : (
          <>
            <Hint keys="space" label="select" aria="Toggle selection on the focused action" onClick={() => focusIndex >= 0 && toggleRow(focusIndex, false)} />
            <Hint keys="h" label="history" aria="Open history" onClick={openHistory} />
            <span className={styles.spacer} />
            <Hint keys={keyLabel("alt+enter")} label={words.original.label} aria={words.original.aria} primary onClick={() => void pasteOriginal()} />
            <Hint keys="↵" label={words.apply.label} aria={words.apply.aria} onClick={() => void paste()}>
              {pasteTo && <PasteTarget appKey={pasteTo.appKey} appName={pasteTo.appName!} />}
            </Hint>
          </>
        )}
      </footer>
      <Toast key={toast?.instance ?? 0} message={toast?.message ?? null} />
    </div>
  );
}

function PasteTarget({ appKey, appName }: { appKey?: string | null; appName: string }) {
  const url = useTargetIcon(appKey ?? null);
  if (!url) return null;
  return (
    <Tooltip content={`paste into ${appName}`}>
      <span className={styles.pasteTo}>
        {" to "}
        <img src={url} alt={appName} className={styles.appIcon} draggable={false} />
      </span>
    </Tooltip>
  );
}
