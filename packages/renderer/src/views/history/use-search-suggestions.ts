// The suggestions under the History search field: filter names and values
// for the word under the caret, or the Filters menu's steps, with the value
// lists they need loaded from the host when first asked for.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { CollectionDto, HistoryQueryDto } from "../../host/types";
import {
  FILTER_NAMES,
  activeValues,
  isWordDismissed,
  suggestionsFor,
  tokenContext,
  wordEnd,
  type Facets,
  type FilterName,
  type SearchState,
  type Suggestion,
  type TokenContext,
} from "./search";

const FACET_RELOAD_MS = 250;
const SOURCE_APPS_WAIT_MS = 1000;

type FacetLists = Omit<Facets, "collections">;
type FacetName = "sourceApps" | "formats" | "langs";

// The value lists of type:, lang: and from:, each loaded when first needed
// and kept fresh as items come and go.
function useFacets() {
  const [lists, setLists] = useState<FacetLists>({ sourceApps: [], formats: [], langs: [] });
  const loaded = useRef(new Set<FacetName>());
  const loading = useRef(new Set<FacetName>());

  const load = useCallback((name: FacetName) => {
    if (loading.current.has(name)) return;
    loading.current.add(name);
    const storage = window.tervo.storage;
    let request: Promise<unknown[]>;
    if (name === "sourceApps") {
      const fallback = () =>
        storage.getKnownSourceApps().then((names) => (names ?? []).map((n) => ({ name: n, appKey: null })));
      request = Promise.race([
        storage.getSourceAppSuggestions().then((apps) => apps ?? [], fallback),
        new Promise<null>((resolve) => window.setTimeout(() => resolve(null), SOURCE_APPS_WAIT_MS)),
      ]).then((apps) => apps ?? fallback());
    } else {
      request = storage.getKnownFacetValues(name === "formats" ? "format" : "language").then((v) => v ?? []);
    }
    request.then(
      (values) => {
        loading.current.delete(name);
        loaded.current.add(name);
        setLists((prev) =>
          JSON.stringify(prev[name]) === JSON.stringify(values) ? prev : { ...prev, [name]: values as never },
        );
      },
      () => {
        loading.current.delete(name);
        loaded.current.delete(name);
        setLists((prev) => ({ ...prev, [name]: [] }));
      },
    );
  }, []);

  const need = useCallback(
    (prefix: FilterName) => {
      const name: FacetName | null = prefix === "from" ? "sourceApps" : prefix === "type" ? "formats" : prefix === "lang" ? "langs" : null;
      if (name && !loaded.current.has(name)) load(name);
    },
    [load],
  );

  // Item events refresh the lists already loaded, once per burst. A reload
  // that falls due while the page is hidden waits for the page to show,
  // with no timer of its own in the meantime.
  useEffect(() => {
    let timer: number | null = null;
    let waiting = false;
    const reload = () => {
      timer = null;
      if (document.visibilityState === "hidden") {
        waiting = true;
        return;
      }
      waiting = false;
      for (const name of loaded.current) load(name);
    };
    const schedule = () => {
      if (timer !== null || waiting) return;
      if (document.visibilityState === "hidden") waiting = true;
      else timer = window.setTimeout(reload, FACET_RELOAD_MS);
    };
    const onVisibility = () => {
      if (waiting && document.visibilityState !== "hidden") reload();
    };
    const ends = [window.tervo.storage.onItemAdded(schedule), window.tervo.storage.onItemRemoved(schedule)];
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      for (const end of ends) end();
      document.removeEventListener("visibilitychange", onVisibility);
      if (timer !== null) window.clearTimeout(timer);
    };
  }, [load]);

  return { lists, need };
}


export interface MenuState {
  step: "names" | FilterName;
  from?: FilterName;
}

export interface SuggestionList {
  kind: string;
  rows: Suggestion[];
  context: TokenContext | null;
  label: string;
}

export interface SuggestionsInput {
  state: SearchState;
  collections: CollectionDto[];
  filter: HistoryQueryDto;
  focused: boolean;
  menu: MenuState | null;
  // The caret (as `${caret}|${text}`) where the field last lost the focus:
  // the word there offers nothing until the caret or the text moves.
  dismissedAt: string | null;
  // The element the list opens under: the Filters button for the menu, else the bar.
  anchorOf(menu: boolean): HTMLElement | null;
  onPopupOpen(open: boolean): void;
}

export function useSearchSuggestions({ state, collections, filter, focused, menu, dismissedAt, anchorOf, onPopupOpen }: SuggestionsInput) {
  const [highlight, setHighlight] = useState(0);
  const [anchor, setAnchor] = useState<{ left: number; top: number; right: number } | null>(null);
  const { lists, need } = useFacets();
  const facets: Facets = useMemo(() => ({ ...lists, collections }), [lists, collections]);
  const active = useMemo(() => activeValues(filter, collections), [filter, collections]);

  const end = wordEnd(state.text, state.caret);
  const context = tokenContext(state.text, end);
  const wordDismissed = context !== null && isWordDismissed(state, context, end);
  const caretKey = `${state.caret}|${state.text}`;

  useEffect(() => {
    if (menu && menu.step !== "names") need(menu.step);
    else if (context?.kind === "value") need(context.prefix);
  }, [menu, context?.kind, context?.kind === "value" ? context.prefix : null, need]);

  let list: SuggestionList | null = null;
  if (focused && menu) {
    if (menu.step === "names") {
      list = {
        kind: "names",
        rows: FILTER_NAMES.filter((n) => n !== "collection" || collections.length > 0).map((value) => ({ value })),
        context: null,
        label: "filter suggestions",
      };
    } else {
      const ctx: TokenContext = { kind: "value", prefix: menu.step, partial: "", start: 0, end: 0 };
      list = { kind: `menu:${menu.step}`, rows: suggestionsFor(ctx, facets, active), context: ctx, label: `${menu.step} suggestions` };
    }
  } else if (focused && context && !wordDismissed && dismissedAt !== caretKey) {
    const rows = suggestionsFor(context, facets, active);
    if (rows.length > 0) {
      list = {
        kind: context.kind === "prefix" ? "prefix" : `value:${context.prefix}`,
        rows,
        context,
        label: context.kind === "prefix" ? "filter suggestions" : `${context.prefix} suggestions`,
      };
    }
  }
  const open = list !== null;
  const listKind = list ? `${list.kind}|${list.context?.partial ?? ""}` : "";
  useEffect(() => setHighlight(0), [listKind]);
  useEffect(() => onPopupOpen(open), [open, onPopupOpen]);

  const latestAnchorOf = useRef(anchorOf);
  latestAnchorOf.current = anchorOf;
  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const rect = latestAnchorOf.current(menu !== null)?.getBoundingClientRect();
      if (rect) setAnchor({ left: rect.left, top: rect.bottom + 4, right: rect.right });
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [open, menu]);

  return { list, highlight, setHighlight, anchor, context, end, caretKey };
}
