// What the detail pane's viewport shows: the item as copied, or the queued
// chain's result as text or as a line diff against the item.
import { useMemo, type ReactNode } from "react";
import type { ClipboardItemDto, Entity, PreviewResultDto } from "../../host/types";
import { HIGHLIGHT_MAX_CHARS, grammarFor, grammarForItem } from "../../shared/content-chunks";
import { AnimatedText, ColorHero, HighlightedBlock, HighlightedText, ImageWithFallback } from "../../shared/content-text";
import {
  MAX_PREVIEW_CHARS,
  capDisplayText,
  formatBytes,
  itemColor,
  objectLabel,
  singleColorValue,
  swatchAndSecretEntities,
} from "../../shared/item-helpers";
import { diff, isSingleLongLine, summaries, summaryLine, tooLarge, type DiffEntry } from "../../shared/preview-diff";
import { FilePreview, type FilePreviewState, type singleEntry } from "../FilePreview";
import styles from "./history.module.css";
import type { ActionChain } from "./use-action-chain";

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

export interface FileView {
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

export interface PreviewView {
  item: ClipboardItemDto;
  files: FileView;
  chain: ActionChain;
  result: PreviewResultDto | null;
  // A chain is queued, or an apply without one was refused.
  chainActive: boolean;
  refused: boolean;
  peeking: boolean;
  mode: "result" | "diff";
  // The result is the content of a copied file.
  fileResult: boolean;
  single: ReturnType<typeof singleEntry>;
  animate: boolean;
}

// The viewport's content while no edit is open.
export function previewBody({ item, files, chain, result, chainActive, refused, peeking, mode, fileResult, single, animate }: PreviewView): ReactNode {
  const resultText = typeof result?.text === "string" ? result.text : null;
  if (!chainActive || peeking) return <OriginalView item={item} files={files} />;
  if (refused) return <p data-content="refused">This file changed since you copied it.</p>;
  if (!result) return <OriginalView item={item} files={files} />;
  if (resultText === null) {
    // The chain's result has no text: a picture shows small, the rest as copied.
    return item.kind === "image" ? (
      <ImageWithFallback src={item.imageUrl} className={styles.smallPicture} fallbackClassName={styles.imageFallback} draggable={false} />
    ) : (
      <OriginalView item={item} files={files} />
    );
  }
  if (mode === "diff") {
    const baseline = fileResult ? (single?.kind === "text" ? single.text : "") : item.kind === "text" || item.kind === "object" ? item.text : "";
    const labels = chain.snapshot!.canonicalIds.map((id) => chain.actions.find((a) => a.id === id)?.label ?? id);
    return <DiffView baseline={baseline} result={resultText} labels={labels} texts={result.perStepTexts ?? []} />;
  }
  if (fileResult && !result.fileContent?.entities) return <p className={styles.note}>This result is too long to preview here.</p>;
  const capped = capDisplayText(resultText);
  const entities = fileResult ? (result.fileContent?.entities ?? []) : swatchAndSecretEntities(result.resultEntities ?? []);
  const grammar = grammarFor(result.resultFormats);
  const note = truncationNote(capped.hiddenChars);
  return (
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
