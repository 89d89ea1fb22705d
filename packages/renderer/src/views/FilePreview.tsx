// What an item of copied files shows: the text of a single text file, the
// thumbnail of a single file, or the list of entries, and the one line that
// says why a preview is missing, with its load button.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ClipboardItemDto, FilePreviewDto } from "../host/types";
import { Spinner } from "../boot/boot-components";
import { HighlightedBlock, ThumbnailImage } from "../shared/content-text";
import { HIGHLIGHT_MAX_CHARS, grammarFor } from "../shared/content-chunks";
import { reasonLine, type FilePreviewState } from "../shared/file-preview-model";
import { baseName, fileEntryMeta, formatBytes } from "../shared/item-helpers";
import { FileName } from "../shared/item-views";
import styles from "./FilePreview.module.css";

export { showsFileText, singleEntry, singleEntryText, type FilePreviewState } from "../shared/file-preview-model";

function previewKey(item: ClipboardItemDto | null | undefined): string | null {
  if (!item) return null;
  if (item.kind === "files" || (item.kind === "image" && item.filePath)) return `${item.id}\u0000${item.updatedAt}`;
  return null;
}

export function useFilePreview(
  item: ClipboardItemDto | null | undefined,
  delayMs: number,
  refreshKey: number,
): { state: FilePreviewState; load: () => void } {
  const key = previewKey(item);
  const id = item?.id ?? null;
  const [answer, setAnswer] = useState<{ key: string; state: FilePreviewState } | null>(null);
  const current = useRef<string | null>(key);
  const forced = useRef<string | null>(null);
  current.current = key;

  const apply = useCallback((forKey: string, promise: Promise<FilePreviewDto | null>) => {
    promise.then(
      (dto) => {
        if (current.current !== forKey) return;
        setAnswer({ key: forKey, state: dto ? { kind: "ready", dto } : { kind: "unsupported" } });
      },
      (err: unknown) => {
        if (current.current !== forKey) return;
        window.tervo.log.warn("file-preview.failed", { err });
        setAnswer({ key: forKey, state: { kind: "unsupported" } });
      },
    );
  }, []);

  useEffect(() => {
    if (key === null || id === null) return;
    const storage = window.tervo.storage;
    if (typeof storage?.getFilePreview !== "function") {
      setAnswer({ key, state: { kind: "unsupported" } });
      return;
    }
    const timer = window.setTimeout(() => {
      if (forced.current === key) return;
      apply(key, storage.getFilePreview(id));
    }, delayMs);
    return () => window.clearTimeout(timer);
  }, [key, id, delayMs, refreshKey, apply]);

  const load = useCallback(() => {
    const forKey = current.current;
    if (forKey === null || id === null) return;
    setAnswer((prev) => ({
      key: forKey,
      state: {
        kind: "loading",
        previous: prev && prev.key === forKey && prev.state.kind === "ready" ? prev.state.dto : undefined,
      },
    }));
    forced.current = forKey;
    const promise = window.tervo.storage.loadFilePreview(id);
    const unmark = () => {
      if (forced.current === forKey) forced.current = null;
    };
    promise.then(unmark, unmark);
    apply(forKey, promise);
  }, [id, apply]);

  let state: FilePreviewState;
  if (key === null) state = { kind: "unsupported" };
  else if (answer && answer.key === key) state = answer.state;
  else state = { kind: "loading" };
  return { state, load };
}

function itemPaths(item: ClipboardItemDto): string[] {
  if (item.kind === "files") return item.paths;
  if (item.kind === "image" && item.filePath) return [item.filePath];
  return [];
}

function PathList({ item, loading }: { item: ClipboardItemDto; loading: boolean }) {
  return (
    <div className={styles.pathList} data-loading={loading || undefined}>
      {itemPaths(item).map((path, i) => (
        <div key={i} className={styles.path} title={path}>
          {path}
        </div>
      ))}
      {loading && (
        <div className={styles.pathSpinner}>
          <Spinner />
        </div>
      )}
    </div>
  );
}

interface FilePreviewProps {
  item: ClipboardItemDto;
  state: FilePreviewState;
  variant: "detail" | "popup";
  onLoad: () => void;
  onOpenFile?: () => void;
}

export function FilePreview({ item, state, variant, onLoad, onOpenFile }: FilePreviewProps) {
  if (state.kind !== "ready") {
    return (
      <div className={styles.root} data-variant={variant}>
        <PathList item={item} loading={state.kind === "loading"} />
      </div>
    );
  }
  const { dto } = state;
  const reason = reasonLine(dto, item.kind === "files");
  let body;
  if (dto.total === 1) {
    const entry = dto.entries[0];
    if (entry && entry.kind === "text" && entry.text !== "") {
      const note = entry.truncated ? (
        <>
          Showing the beginning of this {formatBytes(entry.byteSize)} file
          {onOpenFile && (
            <>
              {". "}
              <button type="button" className={styles.link} onClick={onOpenFile}>
                Open
              </button>
            </>
          )}
        </>
      ) : undefined;
      body = (
        <HighlightedBlock
          text={entry.text}
          entities={entry.entities}
          grammar={entry.text.length > HIGHLIGHT_MAX_CHARS ? null : grammarFor(entry.formats)}
          note={note}
          className={styles.textBlock}
        />
      );
    } else if (entry && entry.kind === "file" && entry.pictureUrl) {
      body = (
        <ThumbnailImage
          src={entry.pictureUrl}
          fallback={<PathList item={item} loading={false} />}
          className={styles.singleThumb}
          imageClassName={styles.singleThumbImage}
        />
      );
    } else {
      body = <PathList item={item} loading={false} />;
    }
  } else {
    body = (
      <>
        <ul className={styles.entryList} aria-label={`${dto.total} copied files`}>
          {dto.entries.map((entry, i) => {
            const glyph = <span className={styles.glyph}>{entry.kind === "folder" ? "▮" : "▤"}</span>;
            const meta = fileEntryMeta(entry);
            return (
              <li key={i} className={styles.entryRow}>
                <div className={styles.thumbBox}>
                  {entry.kind === "file" && entry.pictureUrl ? (
                    <ThumbnailImage src={entry.pictureUrl} fallback={glyph} imageClassName={styles.thumbImage} />
                  ) : (
                    glyph
                  )}
                </div>
                <div className={styles.entryText}>
                  <FileName name={entry.name || baseName(itemPaths(item)[i] ?? "")} />
                  {meta && <span className={styles.entryMeta}>{meta}</span>}
                </div>
              </li>
            );
          })}
        </ul>
        {dto.total > dto.entries.length && <div className={styles.more}>+{dto.total - dto.entries.length} more</div>}
      </>
    );
  }
  return (
    <div className={styles.root} data-variant={variant}>
      {body}
      {reason && (
        <div className={styles.reason}>
          <span>{reason.text}</span>
          {reason.button && (
            <button type="button" tabIndex={-1} className={styles.loadButton} onMouseDown={(e) => e.preventDefault()} onClick={onLoad}>
              {reason.button}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
