// Pure parts of drawing an item's text: which grammar colours it, how it is
// cut into plain, secret and colour chunks, and how token spans style those
// chunks.
import type { Entity, FormatSignal, TextItem } from "../host/types";
import { isCssColor } from "./item-helpers";

export const HIGHLIGHT_MAX_CHARS = 50_000;
export const SECRET_REVEAL_MS = 10_000;
export const CROSSFADE_MS = 200;

export const GRAMMAR_NAMES = [
  "c", "clojure", "coffeescript", "cpp", "csharp", "css", "dart", "dockerfile", "elixir", "elm", "go", "graphql",
  "groovy", "haskell", "hcl", "html", "java", "javascript", "json", "kotlin", "less", "lua", "makefile", "markdown",
  "perl", "php", "powershell", "protobuf", "python", "r", "ruby", "rust", "sass", "scala", "scss", "shell", "sql",
  "svelte", "swift", "toml", "typescript", "vim", "vue", "xml", "yaml",
] as const;

const GRAMMAR_SET = new Set<string>(GRAMMAR_NAMES);
const FORMAT_GRAMMARS: [string, string][] = [
  ["json", "json"],
  ["yaml", "yaml"],
  ["xml", "xml"],
  ["html", "html"],
  ["markdown", "markdown"],
];

export function isGrammarName(name: string): boolean {
  return GRAMMAR_SET.has(name);
}

export function grammarFor(formats: readonly FormatSignal[] | undefined): string | null {
  if (!formats) return null;
  for (const f of formats) if (typeof f.language === "string" && GRAMMAR_SET.has(f.language)) return f.language;
  for (const [format, grammar] of FORMAT_GRAMMARS) if (formats.some((f) => f.format === format)) return grammar;
  return null;
}

export function grammarForItem(item: TextItem): string | null {
  const length = item.fullTextLength ?? item.text.length;
  if (length > HIGHLIGHT_MAX_CHARS) return null;
  return grammarFor(item.formats);
}

export interface TextChunk {
  key: string;
  kind: "plain" | "secret" | "color";
  text: string;
  start: number;
  entity?: Entity;
}

const overlaps = (a: [number, number], b: [number, number]) => a[0] < b[1] && b[0] < a[1];

export function splitChunks(entities: readonly Entity[], text: string): TextChunk[] {
  const secrets = entities.filter((e) => e.type === "secret");
  const picked = entities.filter((e) => {
    if (e.type === "secret") return true;
    if (e.type !== "color") return false;
    if (e.position[1] > text.length) return false;
    if (secrets.some((s) => overlaps(s.position, e.position))) return false;
    return isCssColor(e.value);
  });
  if (picked.length === 0) return [{ key: "p0", kind: "plain", text, start: 0 }];
  picked.sort((a, b) => a.position[0] - b.position[0]);
  const out: TextChunk[] = [];
  let cursor = 0;
  for (const e of picked) {
    const start = e.position[0];
    const end = Math.min(e.position[1], text.length);
    if (start < cursor || end <= start) continue;
    if (start > cursor) out.push({ key: `p${cursor}`, kind: "plain", text: text.slice(cursor, start), start: cursor });
    out.push({ key: `${e.type}${start}`, kind: e.type === "secret" ? "secret" : "color", text: text.slice(start, end), start, entity: e });
    cursor = end;
  }
  if (cursor < text.length) out.push({ key: `p${cursor}`, kind: "plain", text: text.slice(cursor), start: cursor });
  return out;
}

export interface TokenSpan {
  start: number;
  end: number;
  color?: string;
  fontStyle?: number;
}

export interface StyledPiece {
  key: string;
  text: string;
  color?: string;
  italic?: boolean;
  bold?: boolean;
}

export interface RawToken {
  offset: number;
  content: string;
  color?: string;
  fontStyle?: number;
}

// Tokens of every line as spans by offset; null when they overlap or run
// past the text (then the text is drawn unstyled).
export function flattenTokens(lines: readonly (readonly RawToken[])[], textLength: number): TokenSpan[] | null {
  const spans: TokenSpan[] = [];
  let lastEnd = 0;
  for (const line of lines) {
    for (const token of line) {
      if (token.content.length === 0) continue;
      const start = token.offset;
      const end = start + token.content.length;
      if (start < lastEnd || end > textLength) return null;
      spans.push({ start, end, color: token.color, fontStyle: token.fontStyle });
      lastEnd = end;
    }
  }
  return spans;
}

// The pieces of one chunk cut at the span boundaries inside it. Spans are
// sorted and disjoint.
export function styleChunk(chunk: TextChunk, spans: readonly TokenSpan[]): StyledPiece[] {
  const from = chunk.start;
  const to = chunk.start + chunk.text.length;
  const out: StyledPiece[] = [];
  let cursor = from;
  // First span that ends after the chunk's start (binary search).
  let lo = 0;
  let hi = spans.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (spans[mid].end <= from) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < spans.length && spans[i].start < to; i++) {
    const span = spans[i];
    const start = Math.max(span.start, from);
    const end = Math.min(span.end, to);
    if (start > cursor) out.push({ key: `u${cursor}`, text: chunk.text.slice(cursor - from, start - from) });
    const piece: StyledPiece = { key: `s${start}`, text: chunk.text.slice(start - from, end - from) };
    if (span.color) piece.color = span.color;
    if (span.fontStyle && span.fontStyle & 1) piece.italic = true;
    if (span.fontStyle && span.fontStyle & 2) piece.bold = true;
    out.push(piece);
    cursor = end;
  }
  if (cursor < to) out.push({ key: `u${cursor}`, text: chunk.text.slice(cursor - from) });
  return out;
}

export function maskedLabel(entity: Entity | undefined): string {
  const subtype = entity?.attributes?.subtype;
  return typeof subtype === "string" && subtype !== "" ? `[${subtype.toUpperCase()}]` : "•••••";
}
