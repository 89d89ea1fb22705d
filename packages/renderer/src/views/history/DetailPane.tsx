// The right-hand side of the History window: what the selected item is, its
// content or the queued chain's result, and the panel of suggested actions.
import { forwardRef, useEffect, useImperativeHandle, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode, type Ref } from "react";
import type { ActionDto, ClipboardItemDto, CollectionDto, Entity, TargetWindow } from "../../host/types";
import { initialList, pasteAsFileOffered, withExportLabel } from "../../shared/chain-rules";
import { KeyChip, Tooltip } from "../../shared/components";
import { HIGHLIGHT_MAX_CHARS, grammarFor, grammarForItem } from "../../shared/content-chunks";
import { ActionGlyph, AnimatedText, ColorHero, EntityGlyph, HighlightedBlock, HighlightedText, ImageWithFallback } from "../../shared/content-text";
import { countByKind, entityCountLabel, type EntityCount } from "../../shared/entity-names";
import { keyLabel } from "../../shared/key-map";
import { FileName, Toast } from "../../shared/item-views";
import {
  MAX_PREVIEW_CHARS,
  capDisplayText,
  fileEntryLabel,
  fileEntrySummary,
  formatBytes,
  isHugeText,
  isOversized,
  itemColor,
  metadataBadges,
  objectLabel,
  singleColorValue,
  swatchAndSecretEntities,
  tooLargeMessage,
} from "../../shared/item-helpers";
import { diff, isSingleLongLine, summaries, summaryLine, tooLarge, type DiffEntry } from "../../shared/preview-diff";
import {
  TextEditor,
  originalLabel,
  useReducedMotion,
  viewModeLabel,
  type HoldPressHandlers,
  type TextEditorHandle,
} from "../../shared/preview-interaction";
import { useSetting } from "../../shared/use-setting";
import { FilePreview, showsFileText, singleEntry, singleEntryText, useFilePreview, type FilePreviewState } from "../FilePreview";
import styles from "./history.module.css";
import type { ActionChain } from "./use-action-chain";
import { FolderIcon, InfoIcon } from "../../shared/glyph-icons";
import { useAgeLabel } from "../../shared/time-label";

export const ENTITY_CHIPS_MAX = 6;
export const ACTION_SHORTCUTS = 9;
export const FILE_PREVIEW_DELAY_MS = 50;
const OPEN_IN_DEFAULT_APP = "host:open-in-default-app";

// The entities of an item by kind; an item flagged by hand counts one secret
// when none was found.
export function entityCounts(item: ClipboardItemDto): EntityCount[] {
  if (item.kind !== "text" && item.kind !== "object") return [];
  const types = item.entities.map((e) => e.type);
  if (item.manualSecret && !types.includes("secret")) types.push("secret");
  return countByKind(types);
}

// The capture's local date and time, formatted only when its tooltip opens:
// the first locale formatting of a page loads the locale's data, which costs
// the window's first paint tens of milliseconds.
function LocalTime({ at }: { at: number }) {
  return <>{new Date(at).toLocaleString()}</>;
}

// The capture time as an age, redrawn when its text changes; hovering it
// shows the local date and time.
function CaptureAge({ at }: { at: number }) {
  return (
    <Tooltip content={<LocalTime at={at} />}>
      <span className={styles.muted}>{useAgeLabel(at, ageOfCapture)}</span>
    </Tooltip>
  );
}

function ageOfCapture(now: number, capturedAt: number): string {
  return captureAge(capturedAt, now);
}

export function captureAge(capturedAt: number, now: number = Date.now()): string {
  const minutes = Math.floor((now - capturedAt) / 60_000);
  if (minutes < 1) return "now";
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  return `${Math.floor(hours / 24)}d`;
}

export interface DetailPaneHandle {
  focusFirstAction(column?: "transform" | "export"): boolean;
}

interface Props {
  item: ClipboardItemDto | null;
  collections: CollectionDto[];
  chain: ActionChain;
  target: TargetWindow | null;
  panelCollapsed: boolean;
  onTogglePanel(): void;
  viewMode: "result" | "diff";
  peeking: boolean;
  diffPress: HoldPressHandlers;
  editing: boolean;
  editText: string;
  editorRef: Ref<TextEditorHandle>;
  onStartEdit(): void;
  onCommitEdit(text: string): Promise<void>;
  onCancelEdit(): void;
  canJumpToParent: boolean;
  canGoBack: boolean;
  onJumpToParent(): void;
  onBack(): void;
  onFocusList(): void;
  toast: { message: string; instance: number } | null;
  applyRefused: boolean;
  // Grows at every showing of the window: the file preview is asked again.
  shownCounter: number;
}

function truncationNote(hiddenChars: number): string | null {
  return hiddenChars > 0 ? `Preview truncated to the first ${formatBytes(MAX_PREVIEW_CHARS)}. The full text is saved.` : null;
}

const lineUnit = (n: number) => (n === 1 ? "line" : "lines");

// The line diff between the baseline and the result, with the summaries of
// the steps that only reformatted the text before and after it.
function DiffView({ baseline, result, labels, texts }: { baseline: string; result: string; labels: string[]; texts: unknown[] }) {
  const view = useMemo(() => {
    const summary = summaries(baseline, texts, labels);
    if (summary && summary.baseline === undefined) return { summary, entries: [] as DiffEntry[], tooLarge: false, capped: false };
    const from = capDisplayText(summary?.baseline ?? baseline);
    const to = capDisplayText(summary?.end ?? result);
    const capped = from.hiddenChars > 0 || to.hiddenChars > 0;
    if (tooLarge(from.text, to.text)) return { summary, entries: null, tooLarge: true, capped };
    return { summary, entries: diff(from.text, to.text), tooLarge: false, capped };
  }, [baseline, result, labels, texts]);
  let body: ReactNode = null;
  if (view.tooLarge) body = <p className={styles.note}>This change is too large to show a line by line diff. Switch to Result to view the text.</p>;
  else if (view.entries && view.entries.length > 0 && isSingleLongLine(view.entries))
    body = <p className={styles.note}>This change is inside one very long line. Switch to Result to view the text.</p>;
  else if (view.entries && view.entries.length > 0)
    body = (
      <pre className={styles.content} data-diff>
        {view.entries.map((entry, i) => {
          if (entry.kind === "collapsed") {
            return (
              <div key={i} className={styles.muted}>
                {entry.changed
                  ? `… ${entry.hiddenLines} more ${lineUnit(entry.hiddenLines)} …`
                  : `… ${entry.hiddenLines} unchanged ${lineUnit(entry.hiddenLines)} …`}
              </div>
            );
          }
          const cls = entry.kind === "added" ? styles.diffAdded : entry.kind === "removed" ? styles.diffRemoved : undefined;
          const tail = entry.truncatedChars !== undefined ? ` … ${entry.truncatedChars} more chars … ${entry.truncatedTail ?? ""}` : "";
          return (
            <div key={i} className={cls} data-diff-line={entry.kind}>
              {entry.kind === "added" ? "+ " : entry.kind === "removed" ? "- " : "  "}
              {entry.kind !== "same" && entry.tokens
                ? entry.tokens.map((t, j) => (
                    <span key={j} className={t.kind === "changed" ? styles.diffWord : undefined}>
                      {t.text}
                    </span>
                  ))
                : entry.text}
              {tail}
            </div>
          );
        })}
      </pre>
    );
  return (
    <div data-content="diff">
      {view.capped && <p className={styles.note}>{truncationNote(1)}</p>}
      {(view.summary?.leadingSummaries ?? []).map((step, i) => (
        <p key={`l${i}`} className={styles.note} data-step-summary>
          {summaryLine(step)}
        </p>
      ))}
      {body}
      {(view.summary?.trailingSummaries ?? []).map((step, i) => (
        <p key={`t${i}`} className={styles.note} data-step-summary>
          {summaryLine(step)}
        </p>
      ))}
    </div>
  );
}

// A text item as copied: one colour as a swatch, else the coloured text with
// its secrets masked, under a note when only its beginning is shown.
function OriginalText({ item }: { item: Extract<ClipboardItemDto, { kind: "text" }> }) {
  const color = itemColor(item);
  if (color) return <ColorHero color={color} />;
  const capped = capDisplayText(item.text);
  let note: string | null = null;
  if (item.fullTextLength !== undefined && item.fullTextLength > item.text.length) {
    note = `Preview shows the first ${formatBytes(item.text.length)} of this ${formatBytes(item.fullTextLength)} item. The full text is saved: copy and paste use all of it.`;
  } else {
    note = truncationNote(capped.hiddenChars);
  }
  return (
    <div data-content="text">
      <HighlightedBlock text={capped.text} entities={item.entities} grammar={grammarForItem(item)} note={note ?? undefined} className={styles.content} />
    </div>
  );
}

interface FileView {
  state: FilePreviewState;
  load(): void;
  open?: () => void;
}

function OriginalView({ item, files }: { item: ClipboardItemDto; files: FileView }) {
  switch (item.kind) {
    case "text":
      return <OriginalText item={item} />;
    case "image":
      return <ImageWithFallback src={item.imageUrl} className={styles.image} fallbackClassName={styles.imageFallback} draggable={false} />;
    case "object":
      return item.preview ? (
        <ImageWithFallback src={item.preview.imageUrl} className={styles.image} fallbackClassName={styles.imageFallback} draggable={false} />
      ) : (
        <div className={styles.objectCard}>
          <div>{objectLabel(item, "Object")}</div>
          <div className={styles.muted}>Pastes back with its original formatting</div>
        </div>
      );
    case "files":
      return (
        <div data-content="files">
          <FilePreview item={item} state={files.state} variant="detail" onLoad={files.load} onOpenFile={files.open} />
        </div>
      );
  }
}

// A chain's result text: one colour as a swatch, else the text, coloured by
// the result's formats while it is short enough.
function ResultText({ text, entities, grammar }: { text: string; entities: readonly Entity[]; grammar: string | null }) {
  const color = singleColorValue(text, entities as Entity[]);
  if (color) return <ColorHero color={color} />;
  return <HighlightedText text={text} entities={entities} grammar={text.length > HIGHLIGHT_MAX_CHARS ? null : grammar} />;
}

function ActionRow({
  action,
  index,
  column,
  position,
  dimmed,
  shortcut,
  onToggle,
  onKey,
}: {
  action: ActionDto;
  index: number;
  column: "transform" | "export";
  position: number;
  dimmed: boolean;
  shortcut: string | null;
  onToggle(): void;
  onKey(e: ReactKeyboardEvent<HTMLDivElement>): void;
}) {
  const warnings = action.warnings ?? [];
  const row = (
    <div
      role="button"
      tabIndex={-1}
      className={styles.actionRow}
      data-action-id={action.id}
      data-action-column={column}
      data-action-index={index}
      data-queued={position > 0 ? "true" : undefined}
      aria-disabled={dimmed ? "true" : undefined}
      aria-pressed={position > 0}
      onClick={onToggle}
      onKeyDown={onKey}
    >
      <span className={styles.slot} aria-label={position > 0 ? `queued, position ${position}` : undefined}>
        {position > 0 ? position : ""}
      </span>
      <ActionGlyph kind={action.kind} />
      <span className={styles.actionLabel}>{action.label}</span>
      {warnings.length > 0 && (
        <Tooltip content={warnings.join("\n")}>
          <span aria-label={warnings.join("; ")}>
            <InfoIcon />
          </span>
        </Tooltip>
      )}
      {shortcut && (
        <kbd className={styles.hint} aria-label={`shortcut ${shortcut}`}>
          {shortcut}
        </kbd>
      )}
    </div>
  );
  return dimmed ? <Tooltip content={`${action.label} no longer applies after the current chain`}>{row}</Tooltip> : row;
}

export const DetailPane = forwardRef<DetailPaneHandle, Props>(function DetailPane(props, ref) {
  const { item, chain } = props;
  const panel = useRef<HTMLDivElement | null>(null);
  const [animateSetting] = useSetting<boolean>("ui.animateTransforms");
  const reducedMotion = useReducedMotion();
  const animate = animateSetting === true && !reducedMotion;

  // The file preview is asked again at every showing and whenever a preview
  // or an apply was refused because the file changed.
  const refused = (chain.snapshot?.refused ?? false) || props.applyRefused;
  const [refusals, setRefusals] = useState(0);
  useEffect(() => {
    if (refused) setRefusals((n) => n + 1);
  }, [refused]);
  const filePreview = useFilePreview(item, FILE_PREVIEW_DELAY_MS, props.shownCounter + refusals);
  const openOffered = chain.actions.some((a) => a.id === OPEN_IN_DEFAULT_APP);
  const itemId = item?.id ?? null;
  const files: FileView = {
    state: filePreview.state,
    load: filePreview.load,
    open:
      openOffered && itemId !== null
        ? () => {
            window.tervo.actions
              .apply(itemId, [OPEN_IN_DEFAULT_APP], props.target, "history")
              .catch((err: unknown) => window.tervo.log.warn("file-preview.open-failed", { err }));
          }
        : undefined,
  };

  useImperativeHandle(ref, () => ({
    focusFirstAction(column) {
      const query = (col: string) => panel.current?.querySelector<HTMLElement>(`[data-action-column="${col}"]`) ?? null;
      const first = column ? query(column) : (query("transform") ?? query("export"));
      if (!first) return false;
      first.focus();
      return true;
    },
  }));

  if (!item) {
    return (
      <section className={styles.detail} aria-label="Item">
        <div className={styles.emptyState}>Select an item</div>
      </section>
    );
  }

  const exportLabels = chain.snapshot?.result?.exportLabels ?? {};
  const listed = initialList(chain.actions, item, pasteAsFileOffered(chain.chain, chain.actions)).map((a) =>
    withExportLabel(a, exportLabels),
  );
  const transforms = listed.filter((a) => a.kind !== "export");
  const exports = listed.filter((a) => a.kind === "export");

  const moveFocus = (e: ReactKeyboardEvent<HTMLDivElement>, column: "transform" | "export", index: number, id: string) => {
    const focusAt = (col: string, i: number) => {
      const rows = panel.current?.querySelectorAll<HTMLElement>(`[data-action-column="${col}"]`);
      if (!rows || rows.length === 0) return false;
      rows[Math.max(0, Math.min(i, rows.length - 1))].focus();
      return true;
    };
    const own = column === "transform" ? transforms : exports;
    switch (e.key) {
      case "ArrowDown":
        e.preventDefault();
        focusAt(column, Math.min(index + 1, own.length - 1));
        break;
      case "ArrowUp":
        e.preventDefault();
        focusAt(column, Math.max(index - 1, 0));
        break;
      case "ArrowRight":
        e.preventDefault();
        if (column === "transform") focusAt("export", index);
        break;
      case "ArrowLeft":
        e.preventDefault();
        if (column === "export" && transforms.length > 0) focusAt("transform", index);
        else if (column === "transform") props.onFocusList();
        break;
      case " ":
        e.preventDefault();
        e.stopPropagation();
        chain.toggle(id);
        break;
      case "Enter":
        e.preventDefault();
        break;
      case "Escape":
        e.preventDefault();
        e.stopPropagation();
        props.onFocusList();
        break;
    }
  };

  const column = (list: ActionDto[], kind: "transform" | "export", name: string) => (
    <div className={styles.actionList} role="group" aria-label={name}>
      {kind === "transform" && list.length === 0 && <div className={styles.muted}>No transforms suggested</div>}
      {list.map((action, i) => (
        <ActionRow
          key={action.id}
          action={action}
          index={i}
          column={kind}
          position={chain.chain.indexOf(action.id) + 1}
          dimmed={chain.dimmed(action.id)}
          shortcut={i < ACTION_SHORTCUTS ? (kind === "transform" ? String(i + 1) : keyLabel(`meta+${i + 1}`)) : null}
          onToggle={() => chain.toggle(action.id)}
          onKey={(e) => moveFocus(e, kind, i, action.id)}
        />
      ))}
    </div>
  );

  const counts = entityCounts(item);
  const collection = item.collectionId ? props.collections.find((c) => c.id === item.collectionId) : null;
  const badges = metadataBadges(item);
  const result = chain.snapshot?.result ?? null;
  const resultText = typeof result?.text === "string" ? result.text : null;
  const chainActive = chain.chain.length > 0 || props.applyRefused;
  const single = singleEntry(filePreview.state);
  const fileTextShown = showsFileText(filePreview.state);
  const fileResult = result?.fileContent !== undefined && result?.fileContent !== null;
  // A result read from a copied file has no diff unless the whole file text is known.
  const mode = fileResult && singleEntryText(filePreview.state) === null ? "result" : props.viewMode;
  const lastStep = chain.canonical[chain.canonical.length - 1];
  const chainExports = lastStep !== undefined && chain.actions.find((a) => a.id === lastStep)?.kind === "export";

  let body: ReactNode;
  if (props.editing) {
    body = (
      <TextEditor
        ref={props.editorRef}
        className={styles.editor}
        ariaLabel="Edit text"
        initialText={props.editText}
        onCommit={props.onCommitEdit}
        onCancel={props.onCancelEdit}
      />
    );
  } else if (!chainActive || props.peeking) {
    body = <OriginalView item={item} files={files} />;
  } else if (refused) {
    body = <p data-content="refused">This file changed since you copied it.</p>;
  } else if (!result) {
    body = <OriginalView item={item} files={files} />;
  } else if (resultText === null) {
    // The chain's result has no text: a picture shows small, the rest as copied.
    body =
      item.kind === "image" ? (
        <ImageWithFallback src={item.imageUrl} className={styles.smallPicture} fallbackClassName={styles.imageFallback} draggable={false} />
      ) : (
        <OriginalView item={item} files={files} />
      );
  } else if (mode === "diff") {
    const baseline = fileResult ? (single?.kind === "text" ? single.text : "") : item.kind === "text" || item.kind === "object" ? item.text : "";
    const labels = chain.snapshot!.canonicalIds.map((id) => chain.actions.find((a) => a.id === id)?.label ?? id);
    body = <DiffView baseline={baseline} result={resultText} labels={labels} texts={result.perStepTexts ?? []} />;
  } else if (fileResult && !result.fileContent?.entities) {
    body = <p className={styles.note}>This result is too long to preview here.</p>;
  } else {
    const capped = capDisplayText(resultText);
    const entities = fileResult ? (result.fileContent?.entities ?? []) : swatchAndSecretEntities(result.resultEntities ?? []);
    const grammar = grammarFor(result.resultFormats);
    const note = truncationNote(capped.hiddenChars);
    body = (
      <div data-content="result">
        {note && <p className={styles.note}>{note}</p>}
        <pre className={styles.content}>
          <AnimatedText
            text={capped.text}
            entities={entities}
            animate={animate}
            render={(text, ents) => <ResultText text={text} entities={ents} grammar={grammar} />}
            enterFrom={item.kind === "text" ? <OriginalText item={item} /> : undefined}
          />
        </pre>
      </div>
    );
  }

  let modeLabel: string;
  if (chainActive && refused) modeLabel = "";
  else if (!chainActive || !result) modeLabel = originalLabel(fileTextShown);
  else modeLabel = viewModeLabel({ peekingOriginal: props.peeking, chainExports, mode, showsFileText: fileTextShown });

  // One file of a copy: its label in the strip.
  let fileLabel: string | null = null;
  if (filePreview.state.kind === "ready" && filePreview.state.dto.entries.length === 1 && single) {
    if (item.kind === "image") fileLabel = fileEntryLabel(single);
    else if (item.kind === "files") fileLabel = fileEntrySummary(single);
  }

  const queued = chain.chain.length;
  const editable = item.kind === "text" && !isOversized(item) && item.fullTextLength === undefined;
  return (
    <section className={styles.detail} aria-label="Item" data-detail-id={item.id}>
      <div className={styles.meta}>
        {isOversized(item) ? (
          <Tooltip content={tooLargeMessage(item)}>
            <span className={styles.badge}>Too large to analyze</span>
          </Tooltip>
        ) : (
          badges.map((b, i) => (
            <span key={i} className={styles.badge} data-tinted={i === 0 && item.kind !== "text" ? "true" : undefined}>
              {b}
            </span>
          ))
        )}
        {collection && (
          <span className={styles.chip} data-collection-chip>
            <FolderIcon /> {collection.name}
          </span>
        )}
        {item.kind === "image" && (
          <span>
            {item.dimensions.width}×{item.dimensions.height} · {formatBytes(item.byteSize)}
          </span>
        )}
        {item.kind === "object" && (
          <span>
            {objectLabel(item)} · {formatBytes(item.byteSize)}
          </span>
        )}
        {fileLabel !== null && (
          <span className={styles.fileLabel} data-file-label>
            {fileLabel}
          </span>
        )}
        {item.kind === "text" && item.sourceFileName && <FileName name={item.sourceFileName} />}
        {counts.slice(0, ENTITY_CHIPS_MAX).map((c) => (
          <Tooltip key={c.type} content={entityCountLabel(c)}>
            <span className={styles.chip} data-entity={c.type} data-secret={c.type === "secret" ? "true" : undefined} aria-label={entityCountLabel(c)}>
              <EntityGlyph kind={c.type} /> {c.count}
            </span>
          </Tooltip>
        ))}
        {counts.length > ENTITY_CHIPS_MAX && <span className={styles.chip}>+{counts.length - ENTITY_CHIPS_MAX} more</span>}
        <span className={styles.metaRight}>
          {props.canJumpToParent && (
            <Tooltip content={`Jump to parent · ${keyLabel("alt+meta+arrowup")}`}>
              <button type="button" className={styles.iconButton} aria-label="Jump to parent" disabled={props.editing} onClick={props.onJumpToParent}>
                ↑
              </button>
            </Tooltip>
          )}
          {props.canGoBack && (
            <Tooltip content={`Back · ${keyLabel("alt+meta+arrowdown")}`}>
              <button type="button" className={styles.iconButton} aria-label="Back" disabled={props.editing} onClick={props.onBack}>
                ↓
              </button>
            </Tooltip>
          )}
          <CaptureAge at={item.capturedAt} />
        </span>
      </div>
      {!props.editing && (
        <div className={styles.modeRow}>
          <span data-view-mode>{modeLabel}</span>
          {editable && !isHugeText(item) && (
            <button type="button" className={styles.hintButton} aria-label="Edit this item’s text" onClick={props.onStartEdit}>
              <KeyChip>{keyLabel("meta+e")}</KeyChip> edit
            </button>
          )}
          <button
            type="button"
            className={styles.hintButton}
            aria-label="Toggle preview between diff and result; hold to peek original"
            aria-disabled={resultText === null || undefined}
            data-disabled={resultText === null || undefined}
            onMouseDown={props.diffPress.onMouseDown}
            onMouseUp={props.diffPress.onMouseUp}
            onMouseLeave={props.diffPress.onMouseLeave}
          >
            <KeyChip>d</KeyChip> diff/res · hold: original
          </button>
        </div>
      )}
      <div className={styles.viewport} data-viewport>
        {body}
      </div>
      <Toast message={props.toast?.message ?? null} key={props.toast?.instance ?? 0} />
      {props.editing && <div className={styles.caption}>Saving replaces the original text</div>}
      {!props.editing && chainActive && fileResult && <div className={styles.caption}>Original file unchanged</div>}
      {!props.editing &&
        (props.panelCollapsed ? (
          <button
            type="button"
            className={styles.handle}
            aria-label={queued > 0 ? `Show actions, ${queued} queued` : "Show actions"}
            onClick={props.onTogglePanel}
          >
            ▴ Actions {queued > 0 ? `(${queued})` : ""} <KeyChip>{keyLabel("alt+a")}</KeyChip>
          </button>
        ) : chain.actions.length === 0 && !chain.answer ? (
          <div className={styles.caption}>Loading actions…</div>
        ) : (
          <div className={styles.panel} ref={panel} data-action-panel>
            {column(transforms, "transform", "Transform actions")}
            {column(exports, "export", "Export actions")}
          </div>
        ))}
    </section>
  );
});
