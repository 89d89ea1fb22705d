// The right-hand side of the History window: what the selected item is, its
// content or the queued chain's result, and the panel of suggested actions.
import { forwardRef, useImperativeHandle, useRef, type KeyboardEvent as ReactKeyboardEvent } from "react";
import type { ActionDto, ClipboardItemDto, CollectionDto } from "../../host/types";
import { initialList, pasteAsFileOffered, withExportLabel } from "../../shared/chain-rules";
import { KeyChip, Tooltip } from "../../shared/components";
import { formatAccelerator } from "../../shared/format-accelerator";
import { FileName, Toast } from "../../shared/item-views";
import {
  MAX_PREVIEW_CHARS,
  baseName,
  capDisplayText,
  formatBytes,
  isHugeText,
  isOversized,
  metadataBadges,
  objectLabel,
  tooLargeMessage,
} from "../../shared/item-helpers";
import { diff, type DiffEntry } from "../../shared/preview-diff";
import styles from "./history.module.css";
import type { ActionChain } from "./use-action-chain";

export const ENTITY_CHIPS_MAX = 6;
export const ACTION_SHORTCUTS = 9;

const ENTITY_NOUNS: Record<string, [string, string]> = {
  secret: ["secret", "secrets"],
  "credit-card": ["credit card", "credit cards"],
  email: ["email", "emails"],
  ip: ["IP", "IPs"],
  phone: ["phone", "phones"],
  username: ["username", "usernames"],
  uuid: ["UUID", "UUIDs"],
  url: ["URL", "URLs"],
  "file-path": ["file path", "file paths"],
  timestamp: ["timestamp", "timestamps"],
  color: ["color", "colors"],
  measurement: ["measurement", "measurements"],
  money: ["amount", "amounts"],
};
// The chips' order is the order above.
const ENTITY_ORDER = Object.keys(ENTITY_NOUNS);

export function entityCounts(item: ClipboardItemDto): { type: string; count: number }[] {
  if (item.kind !== "text" && item.kind !== "object") return [];
  const counts = new Map<string, number>();
  for (const e of item.entities) counts.set(e.type, (counts.get(e.type) ?? 0) + 1);
  if (item.manualSecret && !counts.has("secret")) counts.set("secret", 1);
  return ENTITY_ORDER.filter((t) => counts.has(t)).map((type) => ({ type, count: counts.get(type)! }));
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
  panelCollapsed: boolean;
  onTogglePanel(): void;
  viewMode: "result" | "diff";
  peeking: boolean;
  onToggleViewMode(): void;
  editing: boolean;
  editText: string;
  onEditText(text: string): void;
  onStartEdit(): void;
  onCommitEdit(): void;
  onCancelEdit(): void;
  canJumpToParent: boolean;
  canGoBack: boolean;
  onJumpToParent(): void;
  onBack(): void;
  onFocusList(): void;
  toast: { message: string; instance: number } | null;
  applyRefused: boolean;
}

function DiffView({ entries }: { entries: DiffEntry[] }) {
  return (
    <pre className={styles.content} data-diff>
      {entries.map((entry, i) => {
        if (entry.kind === "collapsed") {
          const lines = entry.hiddenLines === 1 ? "line" : "lines";
          return (
            <div key={i} className={styles.muted}>
              {entry.changed ? `… ${entry.hiddenLines} more ${lines} …` : `… ${entry.hiddenLines} unchanged ${lines} …`}
            </div>
          );
        }
        const cls = entry.kind === "added" ? styles.diffAdded : entry.kind === "removed" ? styles.diffRemoved : undefined;
        const tail = entry.truncatedChars ? ` … ${entry.truncatedChars} more chars … ${entry.truncatedTail ?? ""}` : "";
        return (
          <div key={i} className={cls} data-diff-line={entry.kind}>
            {entry.kind === "added" ? "+ " : entry.kind === "removed" ? "- " : "  "}
            {entry.text}
            {tail}
          </div>
        );
      })}
    </pre>
  );
}

function TextBody({ text, fullLength }: { text: string; fullLength?: number }) {
  const capped = capDisplayText(text);
  let note: string | null = null;
  if (fullLength !== undefined && fullLength > text.length) {
    note = `Preview shows the first ${formatBytes(text.length)} of this ${formatBytes(fullLength)} item. The full text is saved: copy and paste use all of it.`;
  } else if (capped.hiddenChars > 0) {
    note = `Preview truncated to the first ${formatBytes(MAX_PREVIEW_CHARS)}. The full text is saved.`;
  }
  return (
    <>
      {note && <p className={styles.note}>{note}</p>}
      <pre className={styles.content} data-content="text">
        {capped.text}
      </pre>
    </>
  );
}

function OriginalView({ item }: { item: ClipboardItemDto }) {
  switch (item.kind) {
    case "text":
      return <TextBody text={item.text} fullLength={item.fullTextLength ?? undefined} />;
    case "image":
      return <img className={styles.image} src={item.imageUrl} alt="" draggable={false} />;
    case "object":
      return item.preview ? (
        <img className={styles.image} src={item.preview.imageUrl} alt="" draggable={false} />
      ) : (
        <div>
          <div>{objectLabel(item, "Object")}</div>
          <div className={styles.muted}>Pastes back with its original formatting</div>
        </div>
      );
    case "files":
      return (
        <ul data-content="files">
          {item.paths.map((path, i) => (
            <li key={i}>
              <FileName name={baseName(path)} />
            </li>
          ))}
        </ul>
      );
  }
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
      <span className={styles.actionLabel}>{action.label}</span>
      {warnings.length > 0 && (
        <Tooltip content={warnings.join("\n")}>
          <span aria-label={warnings.join("; ")}>ⓘ</span>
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
          shortcut={i < ACTION_SHORTCUTS ? (kind === "transform" ? String(i + 1) : formatAccelerator(`Command+${i + 1}`)) : null}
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
  const refused = (chain.snapshot?.refused ?? false) || props.applyRefused;

  let body;
  if (props.editing) {
    body = (
      <textarea
        className={styles.editor}
        aria-label="Edit text"
        autoFocus
        value={props.editText}
        onChange={(e) => props.onEditText(e.target.value)}
        onBlur={props.onCancelEdit}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            props.onCancelEdit();
          } else if (e.metaKey && (e.key === "Enter" || e.key === "s")) {
            e.preventDefault();
            e.stopPropagation();
            props.onCommitEdit();
          }
        }}
      />
    );
  } else if (chainActive && props.peeking) {
    body = <OriginalView item={item} />;
  } else if (chainActive && refused) {
    body = <p>This file changed since you copied it.</p>;
  } else if (chainActive && resultText !== null) {
    const base = item.kind === "text" || item.kind === "object" ? item.text : "";
    body =
      props.viewMode === "diff" ? <DiffView entries={diff(base, resultText)} /> : <TextBody text={resultText} />;
  } else {
    body = <OriginalView item={item} />;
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
        {collection && <span className={styles.chip}>🗀 {collection.name}</span>}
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
        {item.kind === "text" && item.sourceFileName && <FileName name={item.sourceFileName} />}
        {counts.slice(0, ENTITY_CHIPS_MAX).map(({ type, count }) => (
          <Tooltip key={type} content={`${count} ${ENTITY_NOUNS[type][count === 1 ? 0 : 1]}`}>
            <span className={styles.chip} data-entity={type} data-secret={type === "secret" ? "true" : undefined}>
              {type} {count}
            </span>
          </Tooltip>
        ))}
        {counts.length > ENTITY_CHIPS_MAX && <span className={styles.chip}>+{counts.length - ENTITY_CHIPS_MAX} more</span>}
        <span className={styles.metaRight}>
          {props.canJumpToParent && (
            <Tooltip content={`Jump to parent · ${formatAccelerator("Alt+Command+Up")}`}>
              <button type="button" className={styles.iconButton} aria-label="Jump to parent" disabled={props.editing} onClick={props.onJumpToParent}>
                ↑
              </button>
            </Tooltip>
          )}
          {props.canGoBack && (
            <Tooltip content={`Back · ${formatAccelerator("Alt+Command+Down")}`}>
              <button type="button" className={styles.iconButton} aria-label="Back" disabled={props.editing} onClick={props.onBack}>
                ↓
              </button>
            </Tooltip>
          )}
          <Tooltip content={new Date(item.capturedAt).toLocaleString()}>
            <span className={styles.muted}>{captureAge(item.capturedAt)}</span>
          </Tooltip>
        </span>
      </div>
      {!props.editing && (
        <div className={styles.modeRow}>
          <span data-view-mode>{chainActive && !refused && resultText !== null ? (props.viewMode === "diff" ? "Diff" : "Result") : "Original"}</span>
          {editable && !isHugeText(item) && (
            <button type="button" className={styles.hintButton} aria-label="Edit this item’s text" onClick={props.onStartEdit}>
              <KeyChip>{formatAccelerator("Command+E")}</KeyChip> edit
            </button>
          )}
          <button
            type="button"
            className={styles.hintButton}
            aria-label="Toggle preview between diff and result; hold to peek original"
            disabled={resultText === null}
            onClick={props.onToggleViewMode}
          >
            <kbd>d</kbd> diff/res · hold: original
          </button>
        </div>
      )}
      <div className={styles.viewport} data-viewport>
        {body}
      </div>
      <Toast message={props.toast?.message ?? null} key={props.toast?.instance ?? 0} />
      {props.editing && <div className={styles.caption}>Saving replaces the original text</div>}
      {!props.editing &&
        (props.panelCollapsed ? (
          <button
            type="button"
            className={styles.handle}
            aria-label={queued > 0 ? `Show actions, ${queued} queued` : "Show actions"}
            onClick={props.onTogglePanel}
          >
            ▴ Actions {queued > 0 ? `(${queued})` : ""} <KeyChip>{formatAccelerator("Alt+A")}</KeyChip>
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
