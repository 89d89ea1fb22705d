// The page's one syntax highlighter: made on first use with no languages and
// the theme "tervo" (colours are CSS variables), grammars registered as their
// files arrive. Long texts are tokenised in slices between tasks so that
// colouring never holds up input.
import { useEffect, useState } from "react";
import type { HighlighterCore } from "shiki/core";
import { flattenTokens, isGrammarName, type RawToken, type TokenSpan } from "./content-chunks";
import { GRAMMAR_FILES } from "./grammar-files";

export type GrammarState = "loading" | "ready" | "unavailable";

const grammarStates = new Map<string, GrammarState>();
const listeners = new Set<() => void>();
let highlighter: Promise<HighlighterCore> | null = null;

function notify(): void {
  for (const listener of [...listeners]) listener();
}

function getHighlighter(): Promise<HighlighterCore> {
  if (!highlighter) {
    highlighter = (async () => {
      const [{ createHighlighterCore, createCssVariablesTheme }, { createJavaScriptRegexEngine }] = await Promise.all([
        import("shiki/core"),
        import("shiki/engine/javascript"),
      ]);
      return createHighlighterCore({
        themes: [createCssVariablesTheme({ name: "tervo", variablePrefix: "--tervo-syntax-", fontStyle: true })],
        langs: [],
        engine: createJavaScriptRegexEngine({ forgiving: true }),
      });
    })();
  }
  return highlighter;
}

export function grammarState(name: string): GrammarState | undefined {
  return grammarStates.get(name);
}

export function loadGrammar(name: string): void {
  if (grammarStates.has(name)) return;
  const file = isGrammarName(name) ? GRAMMAR_FILES[name] : undefined;
  if (!file) {
    grammarStates.set(name, "unavailable");
    notify();
    return;
  }
  grammarStates.set(name, "loading");
  Promise.all([getHighlighter(), file()])
    .then(async ([h, module]) => {
      await h.loadLanguage(...module.default);
      grammarStates.set(name, "ready");
    })
    .catch((err: unknown) => {
      grammarStates.set(name, "unavailable");
      try {
        window.tervo?.log.warn("highlight.grammar-failed", { err, payload: { grammar: name } });
      } catch {
        // logging never fails the view
      }
    })
    .finally(notify);
}

export function useGrammar(name: string | null | undefined): GrammarState | null {
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!name) return;
    const listener = () => redraw((n) => n + 1);
    listeners.add(listener);
    loadGrammar(name);
    return () => {
      listeners.delete(listener);
    };
  }, [name]);
  return name ? (grammarStates.get(name) ?? "loading") : null;
}

// ---- tokens ------------------------------------------------------------------

const SLICE_LINES = 400;
const CACHE_SIZE = 16;
const tokenCache = new Map<string, TokenSpan[] | null>();

function cacheKey(text: string, grammar: string): string {
  return `${grammar}\u0000${text}`;
}

function remember(key: string, spans: TokenSpan[] | null): void {
  tokenCache.delete(key);
  tokenCache.set(key, spans);
  while (tokenCache.size > CACHE_SIZE) tokenCache.delete(tokenCache.keys().next().value as string);
}

// The spans of a text already tokenised: spans, null (give up, unstyled), or
// undefined (not yet).
export function cachedSpans(text: string, grammar: string): TokenSpan[] | null | undefined {
  return tokenCache.get(cacheKey(text, grammar));
}

const yieldToInput = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// Tokenises `text` in slices of lines, each after giving the page a turn;
// resolves with the spans (null when the highlighter fails or the tokens do
// not line up). `isCancelled` stops the work early.
export async function tokenize(text: string, grammar: string, isCancelled: () => boolean): Promise<TokenSpan[] | null | undefined> {
  const key = cacheKey(text, grammar);
  if (tokenCache.has(key)) return tokenCache.get(key);
  const h = await getHighlighter();
  const lines = text.split("\n");
  const all: RawToken[][] = [];
  let state: unknown = undefined;
  let base = 0;
  try {
    for (let i = 0; i < lines.length; i += SLICE_LINES) {
      await yieldToInput();
      if (isCancelled()) return undefined;
      const slice = lines.slice(i, i + SLICE_LINES).join("\n");
      const result = h.codeToTokens(slice, {
        lang: grammar,
        theme: "tervo",
        ...(state ? { grammarState: state as never } : {}),
      });
      state = result.grammarState;
      for (const line of result.tokens) {
        all.push(line.map((t) => ({ offset: t.offset + base, content: t.content, color: t.color, fontStyle: t.fontStyle })));
      }
      base += slice.length + 1;
    }
  } catch {
    remember(key, null);
    return null;
  }
  const spans = flattenTokens(all, text.length);
  remember(key, spans);
  return spans;
}
