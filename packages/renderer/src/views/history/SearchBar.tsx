// The search field of the History window: free text and filter tokens, the
// committed pills, token suggestions under the caret and the Filters menu.
import { useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { HISTORY_SEARCH_PLACEHOLDER } from "../../boot/boot-components";
import type { CollectionDto, HistoryQueryDto } from "../../host/types";
import { pressMatches } from "../../shared/key-map";
import { isComposing } from "../../shared/pointer";
import styles from "./history.module.css";
import {
  FILTER_NAMES,
  addChip,
  buildPills,
  chipFor,
  feedText,
  parseSearch,
  removeToken,
  withoutRedundantTokens,
  type FilterName,
  type SearchState,
  type Suggestion,
  type TokenContext,
} from "./search";
import { SuggestionPopup } from "./SuggestionPopup";
import type { Verb } from "./use-history-verbs";
import { useSearchSuggestions, type MenuState } from "./use-search-suggestions";

const FOCUSED_PLACEHOLDER = "type:  lang:  from:  has:  is:  when:";

interface Props {
  state: SearchState;
  onChange(next: SearchState): void;
  collections: CollectionDto[];
  filter: HistoryQueryDto;
  inputRef: React.RefObject<HTMLInputElement | null>;
  onVerb(verb: Verb): void;
  onFocusList(): void;
  onFocusRegion(forward: boolean): void;
  onPopupOpen(open: boolean): void;
}

export function SearchBar({ state, onChange, collections, filter, inputRef, onVerb, onFocusList, onFocusRegion, onPopupOpen }: Props) {
  const [focused, setFocused] = useState(false);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [dismissedAt, setDismissedAt] = useState<string | null>(null);
  const bar = useRef<HTMLDivElement | null>(null);
  const filtersButton = useRef<HTMLButtonElement | null>(null);
  const { list, highlight, setHighlight, anchor, context, end, caretKey } = useSearchSuggestions({
    state,
    collections,
    filter,
    focused,
    menu,
    dismissedAt,
    anchorOf: (forMenu) => (forMenu ? filtersButton.current : bar.current),
    onPopupOpen,
  });
  const open = list !== null;

  // A rewritten text puts the caret back right after React has written the
  // field, before the next key is handled: keys typed in the same frame then
  // land after the caret, not before it.
  const pendingCaret = useRef<{ text: string; caret: number } | null>(null);
  useLayoutEffect(() => {
    const wanted = pendingCaret.current;
    const input = inputRef.current;
    if (!wanted || !input) return;
    pendingCaret.current = null;
    if (input.value === wanted.text && document.activeElement === input) input.setSelectionRange(wanted.caret, wanted.caret);
  });
  const setText = (text: string, caret: number, chips = state.chips) => {
    pendingCaret.current = { text, caret };
    onChange({ ...state, text, caret, chips });
  };

  const commit = (prefix: FilterName, value: string, fromWord: TokenContext | null) => {
    const chip = chipFor(prefix, value, collections);
    let text = state.text;
    if (fromWord) text = text.slice(0, fromWord.start) + text.slice(fromWord.end);
    text = chip ? withoutRedundantTokens(text, chip) : removeToken(text, prefix, value);
    const chips = chip ? addChip(state.chips, chip) : state.chips;
    if (fromWord) {
      const next = text === "" ? "" : `${text} `;
      setText(next, next.length, chips);
    } else {
      setText(text, Math.min(state.caret, text.length), chips);
    }
  };

  const pick = (row: Suggestion) => {
    if (!list) return;
    if (list.kind === "names") {
      setMenu({ step: row.value as FilterName });
      return;
    }
    if (list.kind.startsWith("menu:")) {
      commit(menu!.step as FilterName, row.value, null);
      setMenu(null);
      return;
    }
    const ctx = list.context!;
    if (ctx.kind === "prefix") {
      const replaced = `${row.value}:`;
      const text = state.text.slice(0, ctx.start) + replaced + state.text.slice(ctx.end);
      setText(text, ctx.start + replaced.length);
      return;
    }
    commit(ctx.prefix, row.value, ctx);
  };

  const removePill = (pill: ReturnType<typeof buildPills>[number]) => {
    if (pill.source === "chip") {
      onChange({ ...state, chips: state.chips.filter((_, i) => i !== pill.chipIdx) });
      return;
    }
    const words = state.text.split(/(\s+)/);
    const index = words.findIndex((w) => /^\w+:\S+$/.test(w) && removeToken(w, pill.prefix, pill.value) === "");
    if (index < 0) return;
    words.splice(index, 1);
    const text = words.join("").replace(/\s+/g, " ").trim();
    setText(text, Math.min(state.caret, text.length));
  };

  const parsed = useMemo(() => parseSearch(feedText(state), collections), [state, collections]);
  const pills = buildPills(parsed, state.chips, collections);

  const onKeyDown = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (isComposing(e.nativeEvent)) return;
    const plain = !e.metaKey && !e.ctrlKey && !e.altKey && !e.shiftKey;
    const input = e.currentTarget;
    if (open && list) {
      if (menu && plain && (e.key === "Backspace" || e.key === "ArrowLeft") && menu.step !== "names") {
        e.preventDefault();
        const left = menu.step;
        setMenu({ step: "names" });
        requestAnimationFrame(() => setHighlight(Math.max(0, FILTER_NAMES.indexOf(left))));
        return;
      }
      if (menu && plain && e.key === "ArrowRight" && menu.step === "names") {
        e.preventDefault();
        if (list.rows[highlight]) pick(list.rows[highlight]);
        return;
      }
      if (plain && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
        e.preventDefault();
        const n = list.rows.length;
        setHighlight((h) => (e.key === "ArrowDown" ? (h + 1) % n : (h - 1 + n) % n));
        return;
      }
      if (plain && (e.key === "Enter" || e.key === "Tab")) {
        e.preventDefault();
        if (list.rows[highlight]) pick(list.rows[highlight]);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        if (menu) setMenu(null);
        else if (context) onChange({ ...state, dismissedWord: { start: context.start, word: state.text.slice(context.start, end) } });
        return;
      }
    }
    if (e.key === "Backspace" && input.selectionStart === 0 && input.selectionEnd === 0 && pills.length > 0) {
      e.preventDefault();
      removePill(pills[pills.length - 1]);
      return;
    }
    if (e.key === "Tab" && !e.metaKey && !e.ctrlKey && !e.altKey) {
      e.preventDefault();
      onFocusRegion(!e.shiftKey);
      return;
    }
    const valueWord = context?.kind === "value" && context.partial !== "" ? context : null;
    if (plain && e.key === " " && valueWord && input.selectionStart === valueWord.end && end === valueWord.end) {
      e.preventDefault();
      commit(valueWord.prefix, state.text.slice(valueWord.start + valueWord.prefix.length + 1, valueWord.end), valueWord);
      return;
    }
    if (e.key === "Enter") {
      e.preventDefault();
      if (pressMatches("meta+enter", e)) onVerb("copy");
      else if (pressMatches("alt+enter", e)) onVerb("original");
      else if (plain) {
        if (valueWord) commit(valueWord.prefix, state.text.slice(valueWord.start + valueWord.prefix.length + 1, valueWord.end), valueWord);
        else onVerb("paste");
      }
      return;
    }
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onChange({ ...state, text: "", caret: 0, dismissedWord: null });
      onFocusList();
      return;
    }
    if (plain && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
      e.preventDefault();
      onFocusList();
    }
  };

  const trackCaret = (input: HTMLInputElement) => {
    const start = input.selectionStart ?? input.value.length;
    const endSel = input.selectionEnd ?? start;
    if (start === 0 && endSel === input.value.length && input.value.length > 0) return;
    if (start !== state.caret) onChange({ ...state, caret: start });
  };

  return (
    <div
      ref={bar}
      className={styles.searchBar}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) {
          e.preventDefault();
          inputRef.current?.focus();
        }
      }}
    >
      <span aria-hidden="true">⌕</span>
      {pills.map((pill) => (
        <span key={pill.key} className={styles.pill} data-pill={pill.label} data-pill-source={pill.source}>
          {pill.label}
          <button
            type="button"
            tabIndex={-1}
            className={styles.pillRemove}
            aria-label={`Remove ${pill.label}`}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => removePill(pill)}
          >
            ×
          </button>
        </span>
      ))}
      <input
        ref={inputRef}
        className={styles.searchInput}
        aria-label="Search clipboard history"
        spellCheck={false}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        placeholder={pills.length > 0 ? "" : focused ? FOCUSED_PLACEHOLDER : HISTORY_SEARCH_PLACEHOLDER}
        value={state.text}
        onChange={(e) => {
          const input = e.currentTarget;
          onChange({ ...state, text: input.value, caret: input.selectionStart ?? input.value.length });
        }}
        onKeyDown={onKeyDown}
        onKeyUp={(e) => trackCaret(e.currentTarget)}
        onClick={(e) => trackCaret(e.currentTarget)}
        onFocus={() => setFocused(true)}
        onBlur={() => {
          setFocused(false);
          setMenu(null);
          setDismissedAt(caretKey);
        }}
      />
      {(state.text !== "" || pills.length > 0) && (
        <button
          type="button"
          tabIndex={-1}
          className={styles.iconButton}
          aria-label="Clear search"
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => onChange({ text: "", caret: 0, chips: [], dismissedWord: null })}
        >
          ×
        </button>
      )}
      <button
        ref={filtersButton}
        type="button"
        tabIndex={-1}
        className={styles.iconButton}
        aria-label="Filters"
        title={menu ? undefined : "Filters"}
        aria-pressed={menu !== null}
        data-active={pills.length > 0 ? "true" : undefined}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => {
          if (!menu) inputRef.current?.focus();
          setMenu((m) => (m ? null : { step: "names" }));
        }}
      >
        Filters
      </button>
      {open && list && anchor && (
        <SuggestionPopup
          list={list}
          menu={menu}
          anchor={anchor}
          highlight={highlight}
          onHighlight={setHighlight}
          onPick={pick}
          onBackToNames={() => setMenu({ step: "names" })}
        />
      )}
    </div>
  );
}
