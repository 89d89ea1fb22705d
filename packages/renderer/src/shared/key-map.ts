// The keys of our own windows, one map for every surface: the modifier their
// commands use on this platform, the matcher every key handler of the page
// uses, and the label the hints and tooltips show. Combinations are written
// once, as "meta+e", "alt+meta+arrowup" or "shift+enter", where "meta" is the
// command modifier: ⌘ on a Mac, Ctrl on Linux. The desktop keeps Super+<key>
// for itself (Super+L locks the screen on GNOME and Plasma), so no key of our
// windows is on Super. Global shortcuts are accelerators and are not in this
// map (format-accelerator).
import { currentPlatform, formatAccelerator, type KeyboardPlatform } from "./format-accelerator";

export type CommandModifier = "meta" | "ctrl";

// The event modifier that carries our windows' commands: the matcher and the
// labels below both ask it.
export function commandModifier(platform: KeyboardPlatform = currentPlatform()): CommandModifier {
  return platform === "mac" ? "meta" : "ctrl";
}

export interface ParsedCombo {
  alt: boolean;
  ctrl: boolean;
  meta: boolean;
  shift: boolean;
  mod: boolean;
  key: string;
}

export interface KeyLike {
  key?: string;
  code?: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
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
  return name.replace(/^Key/i, "").toLowerCase();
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

// Exact modifiers. On a Mac "meta" is ⌘ and "ctrl" is ⌃, "mod" either. Off
// a Mac "meta", "ctrl" and "mod" all name Ctrl, and a press with Super held
// is never ours.
function modifiersMatch(parsed: ParsedCombo, event: KeyLike, platform: KeyboardPlatform): boolean {
  if (event.altKey !== parsed.alt || event.shiftKey !== parsed.shift) return false;
  if (commandModifier(platform) === "ctrl") return !event.metaKey && event.ctrlKey === (parsed.meta || parsed.ctrl || parsed.mod);
  if (parsed.mod) return event.ctrlKey || event.metaKey;
  return event.ctrlKey === parsed.ctrl && event.metaKey === parsed.meta;
}

export function matchesCombo(
  parsed: ParsedCombo,
  event: KeyLike,
  usePhysicalKeys = false,
  platform: KeyboardPlatform = currentPlatform(),
): boolean {
  if (!modifiersMatch(parsed, event, platform)) return false;
  const name = usePhysicalKeys ? event.code : (event.key ?? event.code);
  return name !== undefined && normalizeKey(name) === parsed.key;
}

// One combination against one key press, for handlers that read their keys
// themselves (text fields, pickers, the window's close key).
export function pressMatches(
  combo: string,
  event: KeyLike,
  { usePhysicalKeys = false, platform = currentPlatform() }: { usePhysicalKeys?: boolean; platform?: KeyboardPlatform } = {},
): boolean {
  return matchesCombo(parseCombo(combo), event, usePhysicalKeys, platform);
}

const LABEL_KEYS: Record<string, string> = {
  enter: "Return",
  escape: "Escape",
  space: "Space",
  tab: "Tab",
  backspace: "Backspace",
  delete: "Delete",
  arrowup: "Up",
  arrowdown: "Down",
  arrowleft: "Left",
  arrowright: "Right",
  slash: "/",
  minus: "-",
  asterisk: "*",
  pageup: "PageUp",
  pagedown: "PageDown",
};

// The label of a combination as this platform writes it: "⌘E" on a Mac,
// "Ctrl+E" on Linux.
export function keyLabel(combo: string, platform: KeyboardPlatform = currentPlatform()): string {
  const parsed = parseCombo(combo);
  const parts: string[] = [];
  const command = parsed.meta || parsed.mod ? commandModifier(platform) : null;
  if (parsed.ctrl || command === "ctrl") parts.push("Control");
  if (parsed.alt) parts.push("Alt");
  if (command === "meta") parts.push("Command");
  if (parsed.shift) parts.push("Shift");
  parts.push(LABEL_KEYS[parsed.key] ?? parsed.key.charAt(0).toUpperCase() + parsed.key.slice(1));
  return formatAccelerator(parts.join("+"), platform);
}

// The system's copy and paste keys as this desktop writes them.
export function systemKeyText(text: string, platform: KeyboardPlatform = currentPlatform()): string {
  if (platform === "mac") return text;
  return text.replace(/⌘([A-Z])/g, "Ctrl+$1");
}
