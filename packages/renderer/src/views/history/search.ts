// The History search field's language: filter tokens such as type:json or
// from:Safari, quoted phrases and free words, the committed chips, the pills
// the field shows, and the suggestions that complete the word under the caret.
import type { CollectionDto, HistoryQueryDto, ItemKind } from "../../host/types";
import { foldName, foldNameNfc } from "../../shared/collection-name";

export const FILTER_NAMES = ["type", "lang", "has", "from", "is", "when", "collection"] as const;
export type FilterName = (typeof FILTER_NAMES)[number];

export const FILTER_LABELS: Record<FilterName, string> = {
  type: "Type",
  lang: "Language",
  has: "Contains",
  from: "From app",
  is: "Item is",
  when: "Date",
  collection: "Collection",
};

export const ENTITY_TYPES = [
  "email",
  "ip",
  "phone",
  "secret",
  "credit-card",
  "username",
  "uuid",
  "url",
  "file-path",
  "timestamp",
  "color",
  "measurement",
  "money",
];
export const IS_VALUES = ["pinned", "derived", "large"] as const;
export const WHEN_VALUES = ["today", "yesterday", "week", "month"];
export const NONE_COLLECTION = "none";

const KIND_ALIASES: Record<string, ItemKind> = {
  image: "image",
  file: "files",
  files: "files",
  object: "object",
  obj: "object",
};
const FIRST_ALIAS: Record<string, string> = { image: "image", files: "file", object: "object" };

// `\w` without the u flag is ASCII letters, digits and underscore.
const TOKEN_PATTERN = /(\w+):(\S+)|"([^"]*)"|(\S+)/g;

export function isFilterName(name: string): name is FilterName {
  return (FILTER_NAMES as readonly string[]).includes(name);
}

export function kindForType(value: string): ItemKind | null {
  return KIND_ALIASES[value.toLowerCase()] ?? null;
}

function pushUnique<T>(list: T[] | undefined, value: T): T[] {
  const out = list ? [...list] : [];
  if (!out.includes(value)) out.push(value);
  return out;
}

function collectionIdByName(value: string, collections: readonly CollectionDto[]): string | null {
  const folded = foldName(value);
  return collections.find((c) => foldName(c.name) === folded)?.id ?? null;
}

// The filter in its one key order, holding only what was given.
function ordered(parts: HistoryQueryDto): HistoryQueryDto {
  const out: HistoryQueryDto = {};
  if (parts.kind?.length) out.kind = parts.kind;
  if (parts.formats?.length) out.formats = parts.formats;
  if (parts.langs?.length) out.langs = parts.langs;
  if (parts.has?.length) out.has = parts.has;
  if (parts.sourceAppNames?.length) out.sourceAppNames = parts.sourceAppNames;
  if (parts.uncollected) out.uncollected = true;
  else if (parts.collections?.length) out.collections = parts.collections;
  if (parts.pinned) out.pinned = true;
  if (parts.derived) out.derived = true;
  if (parts.large) out.large = true;
  if (parts.when !== undefined) out.when = parts.when;
  if (parts.search) out.search = parts.search;
  return out;
}

// Applies one filter token to the filter being built; false when the name is
// not a filter name (the token is then free text).
function applyToken(acc: HistoryQueryDto, name: string, raw: string, collections: readonly CollectionDto[]): boolean {
  const prefix = name.toLowerCase();
  const value = raw.toLowerCase();
  switch (prefix) {
    case "type": {
      const kind = kindForType(value);
      if (kind) acc.kind = pushUnique(acc.kind, kind);
      else acc.formats = pushUnique(acc.formats, value);
      return true;
    }
    case "lang":
      acc.langs = pushUnique(acc.langs, value);
      return true;
    case "has":
      acc.has = pushUnique(acc.has, value);
      return true;
    case "from":
      acc.sourceAppNames = pushUnique(acc.sourceAppNames, value);
      return true;
    case "is":
      if (value === "pinned" || value === "derived" || value === "large") acc[value] = true;
      return true;
    case "when":
      if (WHEN_VALUES.includes(value)) acc.when = value;
      return true;
    case "collection": {
      if (value === NONE_COLLECTION) {
        acc.uncollected = true;
        return true;
      }
      const id = collectionIdByName(raw, collections);
      if (id !== null) {
        acc.collections = pushUnique(acc.collections, id);
        acc.uncollected = false;
      }
      return true;
    }
    default:
      return false;
  }
}

export function parseSearch(text: string, collections: readonly CollectionDto[] = []): HistoryQueryDto {
  const acc: HistoryQueryDto = {};
  const free: string[] = [];
  TOKEN_PATTERN.lastIndex = 0;
  for (let m = TOKEN_PATTERN.exec(text); m !== null; m = TOKEN_PATTERN.exec(text)) {
    if (m[1] !== undefined) {
      if (!applyToken(acc, m[1], m[2], collections)) free.push(m[0]);
    } else if (m[3] !== undefined) {
      const phrase = m[3].trim().replace(/\s+/g, " ");
      if (phrase !== "") free.push(phrase);
    } else {
      free.push(m[4]);
    }
  }
  if (free.length > 0) acc.search = free.join(" ");
  return ordered(acc);
}

export interface Chip {
  prefix: FilterName;
  value: string;
  id?: string | null;
}

export function mergeChips(filter: HistoryQueryDto, chips: readonly Chip[]): HistoryQueryDto {
  if (chips.length === 0) return filter;
  const acc: HistoryQueryDto = { ...filter };
  for (const chip of chips) {
    const value = chip.value;
    switch (chip.prefix) {
      case "from":
        acc.sourceAppNames = pushUnique(acc.sourceAppNames, value.toLowerCase());
        break;
      case "lang":
        acc.langs = pushUnique(acc.langs, value.toLowerCase());
        break;
      case "has":
        acc.has = pushUnique(acc.has, value.toLowerCase());
        break;
      case "type": {
        const kind = kindForType(value);
        if (kind) acc.kind = pushUnique(acc.kind, kind);
        else acc.formats = pushUnique(acc.formats, value.toLowerCase());
        break;
      }
      case "is": {
        const flag = value.toLowerCase();
        if (flag === "pinned" || flag === "derived" || flag === "large") acc[flag] = true;
        break;
      }
      case "when":
        if (WHEN_VALUES.includes(value.toLowerCase())) acc.when = value.toLowerCase();
        break;
      case "collection":
        if (chip.id) acc.collections = pushUnique(acc.collections, chip.id);
        else acc.uncollected = true;
        break;
    }
  }
  if (acc.collections && acc.collections.length > 0) delete acc.uncollected;
  return ordered(acc);
}

// The identity of a filter: its entries sorted by key.
export function filterKey(filter: HistoryQueryDto): string {
  const entries = Object.entries(filter)
    .filter(([, v]) => v !== undefined)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return JSON.stringify(entries);
}

export function isActiveFilter(filter: HistoryQueryDto): boolean {
  return Object.keys(filter).length > 0;
}

function sameChipValue(a: Chip, b: Chip): boolean {
  if (a.prefix !== b.prefix) return false;
  if (a.prefix === "from") return foldNameNfc(a.value) === foldNameNfc(b.value);
  return a.value.toLowerCase() === b.value.toLowerCase();
}

export function addChip(chips: readonly Chip[], chip: Chip): Chip[] {
  if (chip.prefix === "when") return [...chips.filter((c) => c.prefix !== "when"), chip];
  if (chip.prefix === "collection") {
    const named = chip.value.toLowerCase() !== NONE_COLLECTION;
    const kept = chips.filter((c) => {
      if (c.prefix !== "collection") return true;
      const otherNamed = c.value.toLowerCase() !== NONE_COLLECTION;
      return otherNamed === named;
    });
    if (kept.some((c) => c.prefix === "collection" && foldName(c.value) === foldName(chip.value))) return kept;
    return [...kept, chip];
  }
  if (chips.some((c) => sameChipValue(c, chip))) return [...chips];
  return [...chips, chip];
}

// ---- editing the text ---------------------------------------------------------

function splitWords(text: string): string[] {
  return text.split(/\s+/).filter((w) => w !== "");
}

function tokenOf(word: string): { prefix: string; value: string } | null {
  const m = /^(\w+):(\S+)$/.exec(word);
  return m ? { prefix: m[1].toLowerCase(), value: m[2] } : null;
}

export function removeToken(text: string, prefix: string, value: string): string {
  const p = prefix.toLowerCase();
  const kind = p === "type" ? kindForType(value) : null;
  const v = value.toLowerCase();
  return splitWords(text)
    .filter((word) => {
      const token = tokenOf(word);
      if (!token || token.prefix !== p) return true;
      if (kind !== null) return kindForType(token.value) !== kind;
      return token.value.toLowerCase() !== v;
    })
    .join(" ");
}

export function removeAllTokens(text: string, prefix: string): string {
  const p = prefix.toLowerCase();
  return splitWords(text)
    .filter((word) => tokenOf(word)?.prefix !== p)
    .join(" ");
}

// ---- the word under the caret ----------------------------------------------

export type TokenContext =
  | { kind: "value"; prefix: FilterName; partial: string; start: number; end: number }
  | { kind: "prefix"; partial: string; start: number; end: number };

export function tokenContext(text: string, end: number): TokenContext | null {
  const before = text.slice(0, end);
  const start = Math.max(before.lastIndexOf(" "), before.lastIndexOf("\t"), before.lastIndexOf("\n")) + 1;
  const word = before.slice(start);
  if (word === "") return null;
  const colon = word.indexOf(":");
  if (colon >= 0) {
    const name = word.slice(0, colon).toLowerCase();
    if (!/^\w+$/.test(name) || !isFilterName(name)) return null;
    return { kind: "value", prefix: name, partial: word.slice(colon + 1).toLowerCase(), start, end };
  }
  const partial = word.toLowerCase();
  if (!FILTER_NAMES.some((n) => n.startsWith(partial))) return null;
  return { kind: "prefix", partial, start, end };
}

// The end of the word that holds the caret.
export function wordEnd(text: string, caret: number): number {
  let end = caret;
  while (end < text.length && !/\s/.test(text[end])) end++;
  return end;
}

// ---- suggestions ----------------------------------------------------------------

export interface Facets {
  sourceApps: { name: string; appKey: string | null }[];
  formats: string[];
  langs: string[];
  collections: readonly CollectionDto[];
}

export interface Suggestion {
  value: string;
  appKey?: string | null;
}

export type ActiveValues = Partial<Record<FilterName, string[]>>;

export function activeValues(filter: HistoryQueryDto, collections: readonly CollectionDto[]): ActiveValues {
  const type: string[] = [...(filter.formats ?? [])];
  for (const kind of filter.kind ?? []) type.push(FIRST_ALIAS[kind] ?? kind);
  const is = IS_VALUES.filter((flag) => filter[flag] === true) as string[];
  const collection = (filter.collections ?? []).map((id) => collections.find((c) => c.id === id)?.name ?? id);
  if (filter.uncollected) collection.push(NONE_COLLECTION);
  return {
    type,
    lang: filter.langs ?? [],
    has: filter.has ?? [],
    from: filter.sourceAppNames ?? [],
    is,
    when: typeof filter.when === "string" ? [filter.when] : [],
    collection,
  };
}

function valuesFor(prefix: FilterName, facets: Facets): Suggestion[] {
  const plain = (values: readonly string[]) => values.map((value) => ({ value }));
  switch (prefix) {
    case "has":
      return plain(ENTITY_TYPES);
    case "is":
      return plain(IS_VALUES);
    case "when":
      return plain(WHEN_VALUES);
    case "from":
      return facets.sourceApps.map((app) => ({ value: app.name, appKey: app.appKey }));
    case "type": {
      const known = facets.formats.map((f) => f.toLowerCase());
      return plain([...facets.formats, ...["image", "file", "object"].filter((k) => !known.includes(k))]);
    }
    case "lang":
      return plain(facets.langs);
    case "collection": {
      const names = facets.collections.map((c) => c.name);
      const hasNone = names.some((n) => n.toLowerCase() === NONE_COLLECTION);
      return plain(hasNone ? names : [...names, NONE_COLLECTION]);
    }
  }
}

export function suggestionsFor(context: TokenContext, facets: Facets, active: ActiveValues): Suggestion[] {
  if (context.kind === "prefix") {
    return FILTER_NAMES.filter(
      (name) => name.startsWith(context.partial) && (name !== "collection" || facets.collections.length > 0),
    ).map((value) => ({ value }));
  }
  const prefix = context.prefix;
  const fold = prefix === "from" ? foldNameNfc : prefix === "collection" ? foldName : (s: string) => s.toLowerCase();
  const partial = fold(context.partial);
  const taken = new Set((active[prefix] ?? []).map(fold));
  return valuesFor(prefix, facets).filter((s) => fold(s.value).includes(partial) && !taken.has(fold(s.value)));
}

// ---- pills ------------------------------------------------------------------------

export interface Pill {
  key: string;
  label: string;
  source: "text" | "chip";
  prefix: FilterName;
  value: string;
  chipIdx?: number;
}

export function buildPills(parsed: HistoryQueryDto, chips: readonly Chip[], collections: readonly CollectionDto[]): Pill[] {
  const pills: Pill[] = [];
  const text = (prefix: FilterName, value: string) =>
    pills.push({ key: `text:${prefix}:${value}`, label: `${prefix}:${value}`, source: "text", prefix, value });
  for (const flag of IS_VALUES) if (parsed[flag]) text("is", flag);
  if (typeof parsed.when === "string") text("when", parsed.when);
  for (const kind of parsed.kind ?? []) text("type", FIRST_ALIAS[kind] ?? kind);
  for (const format of parsed.formats ?? []) text("type", format);
  for (const lang of parsed.langs ?? []) text("lang", lang);
  for (const has of parsed.has ?? []) text("has", has);
  for (const from of parsed.sourceAppNames ?? []) text("from", from);
  for (const id of parsed.collections ?? []) text("collection", collections.find((c) => c.id === id)?.name ?? id);
  const namedActive =
    (parsed.collections?.length ?? 0) > 0 || chips.some((c) => c.prefix === "collection" && c.id);
  if (parsed.uncollected && !namedActive) text("collection", NONE_COLLECTION);
  chips.forEach((chip, chipIdx) => {
    if (chip.prefix === "collection" && !chip.id && namedActive) return;
    const value =
      chip.prefix === "collection" && chip.id ? (collections.find((c) => c.id === chip.id)?.name ?? chip.value) : chip.value;
    pills.push({
      key: `chip:${chipIdx}:${chip.prefix}:${chip.value}`,
      label: `${chip.prefix}:${value}`,
      source: "chip",
      prefix: chip.prefix,
      value: chip.value,
      chipIdx,
    });
  });
  return pills;
}

// The text with the tokens a newly committed chip makes redundant removed.
export function withoutRedundantTokens(text: string, chip: Chip): string {
  if (chip.prefix === "when") return removeAllTokens(text, "when");
  if (chip.prefix === "collection") {
    if (!chip.id) return removeAllTokens(text, "collection");
    return removeToken(removeToken(text, "collection", NONE_COLLECTION), "collection", chip.value);
  }
  return removeToken(text, chip.prefix, chip.value);
}

// A chip for a value typed or picked under a prefix; a collection name that
// names no collection gives none.
export function chipFor(prefix: FilterName, value: string, collections: readonly CollectionDto[]): Chip | null {
  if (prefix !== "collection") return { prefix, value };
  if (value.toLowerCase() === NONE_COLLECTION) return { prefix, value: NONE_COLLECTION, id: null };
  const found = collections.find((c) => foldName(c.name) === foldName(value));
  return found ? { prefix, value: found.name, id: found.id } : null;
}

// The field as the window holds it: its text, the caret, the committed chips
// and the word whose suggestions were dismissed.
export interface SearchState {
  text: string;
  caret: number;
  chips: Chip[];
  dismissedWord: { start: number; word: string } | null;
}

// Whether the filter name being typed at `context` (ending at `end`) had its
// suggestions dismissed: it then counts as free text.
export function isWordDismissed(state: SearchState, context: TokenContext, end: number): boolean {
  return (
    context.kind === "prefix" &&
    state.dismissedWord !== null &&
    state.dismissedWord.start === context.start &&
    state.dismissedWord.word === state.text.slice(context.start, end)
  );
}

// The text that feeds the filter: the field's text without the word under the
// caret while that word is still being completed.
export function feedText(state: SearchState): string {
  const end = wordEnd(state.text, state.caret);
  const context = tokenContext(state.text, end);
  let text = state.text;
  if (context && !isWordDismissed(state, context, end)) text = state.text.slice(0, context.start) + state.text.slice(end);
  return text.replace(/\s+/g, " ").trim();
}
