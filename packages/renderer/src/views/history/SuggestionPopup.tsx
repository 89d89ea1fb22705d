// The list under the History search field: the suggestions for the word under
// the caret, or a step of the Filters menu.
import styles from "./history.module.css";
import { FILTER_LABELS, type FilterName, type Suggestion } from "./search";
import type { MenuState, SuggestionList } from "./use-search-suggestions";

interface Props {
  list: SuggestionList;
  menu: MenuState | null;
  anchor: { left: number; top: number; right: number };
  highlight: number;
  onHighlight(index: number): void;
  onPick(row: Suggestion): void;
  onBackToNames(): void;
}

export function SuggestionPopup({ list, menu, anchor, highlight, onHighlight, onPick, onBackToNames }: Props) {
  return (
    <ul
      role="listbox"
      aria-label={list.label}
      className={styles.popup}
      style={
        menu
          ? { top: anchor.top, right: Math.max(8, window.innerWidth - anchor.right) }
          : { top: anchor.top, left: Math.max(8, anchor.left) }
      }
      onMouseDown={(e) => e.preventDefault()}
    >
      {menu && menu.step !== "names" && (
        <li className={styles.popupRow} onClick={onBackToNames}>
          <span>Back to filters</span>
          <span className={styles.hint}>
            {FILTER_LABELS[menu.step]} {menu.step}:
          </span>
        </li>
      )}
      {list.rows.length === 0 && <li className={styles.hint}>No values</li>}
      {list.rows.map((row, i) => (
        <li
          key={row.value}
          role="option"
          aria-selected={i === highlight}
          className={styles.popupRow}
          onMouseMove={() => onHighlight(i)}
          onClick={() => onPick(row)}
        >
          <span>{list.kind === "names" ? FILTER_LABELS[row.value as FilterName] : row.value}</span>
          {list.kind === "names" && <span className={styles.hint}>{row.value}:</span>}
        </li>
      ))}
    </ul>
  );
}
