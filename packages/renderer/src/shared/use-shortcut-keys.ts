// One keyboard map for a component: combinations such as "meta+ArrowDown",
// "mod+k" or "escape", matched with exact modifiers by the window key map
// ("meta" is the command modifier: ⌘ on a Mac, Ctrl on Linux).
import { useEffect, useRef } from "react";
import { matchesCombo, parseCombo } from "./key-map";

export interface ShortcutOptions {
  preventDefault?: boolean;
  usePhysicalKeys?: boolean;
}

export type ShortcutEntry = [combo: string, handler: (event: KeyboardEvent) => void, options?: ShortcutOptions];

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
