// One keyboard map for a component: combinations such as "meta+ArrowDown",
// "mod+k" or "escape", matched with exact modifiers.
import { useEffect, useRef } from "react";

export interface ShortcutOptions {
  preventDefault?: boolean;
  usePhysicalKeys?: boolean;
}

export type ShortcutEntry = [combo: string, handler: (event: KeyboardEvent) => void, options?: ShortcutOptions];

export interface ParsedCombo {
  alt: boolean;
  ctrl: boolean;
  meta: boolean;
  shift: boolean;
  mod: boolean;
  key: string;
}

const MODIFIERS = new Set(["alt", "ctrl", "meta", "shift", "mod"]);

export function normalizeKey(name: string): string {
  switch (name) {
    case " ":
      return "space";
    case "Escape":
    case "Esc":
    case "esc":
      return "escape";
    case "+":
      return "plus";
    case "-":
      return "minus";
    case "*":
      return "asterisk";
    case "/":
      return "slash";
  }
  if (/^Arrow(Left|Right|Up|Down)$/.test(name)) return name.toLowerCase();
  if (/^(Enter|Tab|Backspace|Delete|Insert|Home|End|PageUp|PageDown)$/.test(name)) return name.toLowerCase();
  return name.replace(/^Key/, "").toLowerCase();
}

export function parseCombo(combo: string): ParsedCombo {
  const parsed: ParsedCombo = { alt: false, ctrl: false, meta: false, shift: false, mod: false, key: "" };
  let keySet = false;
  for (const raw of combo.toLowerCase().split("+")) {
    const part = raw.trim();
    if (MODIFIERS.has(part)) {
      parsed[part as "alt" | "ctrl" | "meta" | "shift" | "mod"] = true;
    } else if (!keySet) {
      parsed.key = part === "[plus]" ? "plus" : normalizeKey(part);
      keySet = true;
    }
  }
  return parsed;
}

export interface KeyLike {
  key?: string;
  code?: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export function matchesCombo(parsed: ParsedCombo, event: KeyLike, usePhysicalKeys = false): boolean {
  if (event.altKey !== parsed.alt) return false;
  if (parsed.mod) {
    if (!event.ctrlKey && !event.metaKey) return false;
  } else if (event.ctrlKey !== parsed.ctrl || event.metaKey !== parsed.meta) {
    return false;
  }
  if (event.shiftKey !== parsed.shift) return false;
  const name = usePhysicalKeys ? event.code : (event.key ?? event.code);
  return name !== undefined && normalizeKey(name) === parsed.key;
}

const DEFAULT_IGNORED = ["INPUT", "TEXTAREA", "SELECT"];

export function useShortcutKeys(
  entries: ShortcutEntry[],
  ignoredTags: string[] = DEFAULT_IGNORED,
  fireInEditable = false,
): void {
  const latest = useRef({ entries, ignoredTags, fireInEditable });
  latest.current = { entries, ignoredTags, fireInEditable };
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const { entries: list, ignoredTags: ignored, fireInEditable: inEditable } = latest.current;
      const target = event.target;
      if (target instanceof Element) {
        if (ignored.includes(target.tagName)) return;
        if (!inEditable && target instanceof HTMLElement && target.isContentEditable) return;
      }
      for (const [combo, handler, options] of list) {
        if (!matchesCombo(parseCombo(combo), event, options?.usePhysicalKeys ?? false)) continue;
        if (options?.preventDefault ?? true) event.preventDefault();
        handler(event);
      }
    };
    const root = document.documentElement;
    root.addEventListener("keydown", onKeyDown);
    return () => root.removeEventListener("keydown", onKeyDown);
  }, []);
}
