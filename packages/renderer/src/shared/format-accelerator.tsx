// Keyboard accelerators as the settings store them ("CommandOrControl+Shift+V"):
// shown with the platform's key names, recorded from key presses, and the
// recorder control; also the Accessibility status hook.
import { useEffect, useRef, useState } from "react";
import type { PermissionStatus } from "../host/types";
import styles from "./shared.module.css";

export type KeyboardPlatform = "mac" | "linux" | "windows";

export function currentPlatform(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): KeyboardPlatform {
  if (/mac/i.test(platform)) return "mac";
  if (/win/i.test(platform)) return "windows";
  return "linux";
}

const COMMAND_NAMES = ["CommandOrControl", "CmdOrCtrl", "Command", "Cmd", "Meta", "Super"];
const CONTROL_NAMES = ["Control", "Ctrl"];
const ALT_NAMES = ["Alt", "Option"];

function modifierPlace(part: string): number {
  if (CONTROL_NAMES.includes(part)) return 0;
  if (ALT_NAMES.includes(part)) return 1;
  if (COMMAND_NAMES.includes(part)) return 2;
  if (part === "Shift") return 3;
  return -1;
}

// Modifiers by place (ties keep their order), then every other part as it came.
export function canonicalParts(parts: string[]): string[] {
  const modifiers = parts
    .map((part, index) => ({ part, index, place: modifierPlace(part) }))
    .filter((m) => m.place >= 0)
    .sort((a, b) => a.place - b.place || a.index - b.index)
    .map((m) => m.part);
  return modifiers.concat(parts.filter((part) => modifierPlace(part) < 0));
}

const MAC_SYMBOLS: Record<string, string> = {
  Control: "⌃",
  Ctrl: "⌃",
  Alt: "⌥",
  Option: "⌥",
  Shift: "⇧",
  Space: "␣",
  Return: "↵",
  Enter: "↵",
  Escape: "⎋",
  Backspace: "⌫",
  Delete: "⌦",
  Tab: "⇥",
  Up: "↑",
  Down: "↓",
  Left: "←",
  Right: "→",
};
for (const name of COMMAND_NAMES) MAC_SYMBOLS[name] = "⌘";

// On Linux the command modifier is the Super key; names are written out and
// joined with "+", as the desktop writes them.
const LINUX_NAMES: Record<string, string> = {
  Control: "Ctrl",
  Ctrl: "Ctrl",
  Alt: "Alt",
  Option: "Alt",
  Shift: "Shift",
  Space: "Space",
  Return: "Enter",
  Enter: "Enter",
  Escape: "Esc",
  Up: "↑",
  Down: "↓",
  Left: "←",
  Right: "→",
};
for (const name of COMMAND_NAMES) LINUX_NAMES[name] = "Super";

export const NOT_SET = "Not set";

export function formatAccelerator(accelerator: string | null | undefined, platform: KeyboardPlatform = currentPlatform()): string {
  if (accelerator === null || accelerator === undefined) return NOT_SET;
  const parts = canonicalParts(accelerator.split("+"));
  if (platform === "mac") return parts.map((part) => MAC_SYMBOLS[part] ?? part).join("");
  return parts.map((part) => LINUX_NAMES[part] ?? part).join("+");
}

const NAMED_CODES: Record<string, string> = {
  Space: "Space",
  Tab: "Tab",
  Enter: "Return",
  NumpadEnter: "Return",
  Backspace: "Backspace",
  Delete: "Delete",
  Escape: "Escape",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  Home: "Home",
  End: "End",
  PageUp: "PageUp",
  PageDown: "PageDown",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backquote: "`",
};

const MODIFIER_CODES = new Set([
  "ShiftLeft",
  "ShiftRight",
  "ControlLeft",
  "ControlRight",
  "AltLeft",
  "AltRight",
  "MetaLeft",
  "MetaRight",
  "OSLeft",
  "OSRight",
]);

export function keyNameFromCode(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  if (/^F([1-9]|1[0-2])$/.test(code)) return code;
  return NAMED_CODES[code] ?? null;
}

export interface KeyPress {
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// The accelerator of a key press, or null when it cannot be one. On a Mac and
// on Linux the command modifier is Command or Super (the Meta key of the
// event) and Control stays Control; elsewhere Ctrl is the command modifier.
export function acceleratorFromKeyEvent(event: KeyPress, platform: KeyboardPlatform = currentPlatform()): string | null {
  if (MODIFIER_CODES.has(event.code)) return null;
  const key = keyNameFromCode(event.code);
  if (key === null) return null;
  const modifiers: string[] = [];
  if (platform === "windows") {
    if (event.ctrlKey) modifiers.push("CommandOrControl");
    if (event.altKey) modifiers.push("Alt");
    if (event.metaKey) modifiers.push("Meta");
  } else {
    if (event.metaKey) modifiers.push("CommandOrControl");
    if (event.altKey) modifiers.push("Alt");
    if (event.ctrlKey) modifiers.push("Control");
  }
  if (event.shiftKey) modifiers.push("Shift");
  if (modifiers.length === 0) return null;
  return canonicalParts([...modifiers, key]).join("+");
}

// The Accessibility permission as the core last reported it; null until read.
export function useAccessibilityStatus(): [PermissionStatus | null, (status: PermissionStatus | null) => void] {
  const [status, setStatus] = useState<PermissionStatus | null>(null);
  useEffect(() => {
    let live = true;
    const end = window.tervo.permissions.onStateChanged((event) => {
      if (live && event && event.permission === "accessibility") setStatus(event.status);
    });
    window.tervo.permissions.query("accessibility").then(
      (value) => {
        if (live) setStatus(value);
      },
      (err: unknown) => {
        window.tervo.log.error("permissions.accessibility.query-failed", { err });
        if (live) setStatus("denied");
      },
    );
    return () => {
      live = false;
      end();
    };
  }, []);
  return [status, setStatus];
}

export interface ShortcutRecorderProps {
  accelerator: string | null;
  conflict?: boolean;
  onChange: (accelerator: string | null) => void;
  ariaLabel: string;
}

export function ShortcutRecorder({ accelerator, conflict = false, onChange, ariaLabel }: ShortcutRecorderProps) {
  const [recording, setRecording] = useState(false);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;

  useEffect(() => {
    if (!recording) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Tab" || event.code === "Tab") return;
      event.preventDefault();
      event.stopPropagation();
      if (event.key === "Escape" || event.code === "Escape") {
        setRecording(false);
        return;
      }
      const next = acceleratorFromKeyEvent(event);
      if (next !== null) {
        setRecording(false);
        onChangeRef.current(next);
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [recording]);

  const clearHidden = accelerator === null || recording;
  const classes = [styles.recorder];
  if (recording) classes.push(styles.recording);
  else if (conflict) classes.push(styles.conflict);
  return (
    <span className={styles.recorderGroup}>
      <button
        type="button"
        className={classes.join(" ")}
        aria-label={ariaLabel}
        data-recording={recording ? "true" : undefined}
        onClick={() => setRecording(true)}
        onBlur={() => setRecording(false)}
      >
        {recording ? "Press shortcut… (Esc)" : formatAccelerator(accelerator)}
      </button>
      <button
        type="button"
        className={styles.recorderClear}
        aria-label="Clear shortcut"
        tabIndex={clearHidden ? -1 : 0}
        aria-hidden={clearHidden ? true : undefined}
        hidden={clearHidden}
        onClick={() => onChangeRef.current(null)}
      >
        ×
      </button>
    </span>
  );
}
