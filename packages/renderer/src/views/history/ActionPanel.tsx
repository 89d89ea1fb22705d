// The detail pane's panel of suggested actions: a column of transforms and
// one of exports, walked with the arrow keys, each row toggling its action in
// the queued chain.
import type { KeyboardEvent as ReactKeyboardEvent, RefObject } from "react";
import type { ActionDto } from "../../host/types";
import { Tooltip } from "../../shared/components";
import { ActionGlyph } from "../../shared/content-text";
import { InfoIcon } from "../../shared/glyph-icons";
import { keyLabel } from "../../shared/key-map";
import styles from "./history.module.css";
import type { ActionChain } from "./use-action-chain";

export const ACTION_SHORTCUTS = 9;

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

interface Props {
  transforms: ActionDto[];
  exports: ActionDto[];
  chain: ActionChain;
  panelRef: RefObject<HTMLDivElement | null>;
  // The left arrow from the first column, or Escape, goes back to the list.
  onFocusList(): void;
}

export function ActionPanel({ transforms, exports, chain, panelRef, onFocusList }: Props) {
  const moveFocus = (e: ReactKeyboardEvent<HTMLDivElement>, column: "transform" | "export", index: number, id: string) => {
    const focusAt = (col: string, i: number) => {
      const rows = panelRef.current?.querySelectorAll<HTMLElement>(`[data-action-column="${col}"]`);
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
        else if (column === "transform") onFocusList();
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
        onFocusList();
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

  return (
    <div className={styles.panel} ref={panelRef} data-action-panel>
      {column(transforms, "transform", "Transform actions")}
      {column(exports, "export", "Export actions")}
    </div>
  );
}
