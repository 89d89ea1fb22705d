// The right-hand side of the History window: what the selected item is, its
// content or the queued chain's result, and the panel of suggested actions.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import type { ClipboardItemDto, CollectionDto, TargetWindow } from "../../host/types";
import { initialList, pasteAsFileOffered, withExportLabel } from "../../shared/chain-rules";
import { KeyChip } from "../../shared/components";
import { keyLabel } from "../../shared/key-map";
import { Toast } from "../../shared/item-views";
import { fileEntryLabel, fileEntrySummary, isHugeText, isOversized } from "../../shared/item-helpers";
import {
  TextEditor,
  originalLabel,
  useReducedMotion,
  viewModeLabel,
  type HoldPressHandlers,
  type TextEditorHandle,
} from "../../shared/preview-interaction";
import { useSetting } from "../../shared/use-setting";
import { showsFileText, singleEntry, singleEntryText, useFilePreview } from "../FilePreview";
import { ActionPanel } from "./ActionPanel";
import { previewBody, type FileView } from "./DetailContent";
import { DetailMeta } from "./DetailMeta";
import styles from "./history.module.css";
import type { ActionChain } from "./use-action-chain";
import type { ToastState } from "./use-history-dialogs";

export const FILE_PREVIEW_DELAY_MS = 50;
const OPEN_IN_DEFAULT_APP = "host:open-in-default-app";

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
  toast: ToastState | null;
  applyRefused: boolean;
  // Grows at every showing of the window: the file preview is asked again.
  shownCounter: number;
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

  const body = props.editing ? (
    <TextEditor
      ref={props.editorRef}
      className={styles.editor}
      ariaLabel="Edit text"
      initialText={props.editText}
      onCommit={props.onCommitEdit}
      onCancel={props.onCancelEdit}
    />
  ) : (
    previewBody({ item, files, chain, result, chainActive, refused, peeking: props.peeking, mode, fileResult, single, animate })
  );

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
      <DetailMeta
        item={item}
        collections={props.collections}
        fileLabel={fileLabel}
        editing={props.editing}
        canJumpToParent={props.canJumpToParent}
        canGoBack={props.canGoBack}
        onJumpToParent={props.onJumpToParent}
        onBack={props.onBack}
      />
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
          <ActionPanel transforms={transforms} exports={exports} chain={chain} panelRef={panel} onFocusList={props.onFocusList} />
        ))}
    </section>
  );
});
