// Small item pieces shared by the views: the Accessibility chip, a file name
// that keeps its extension, a toast and a colour swatch.
import { useEffect, useState } from "react";
import { Tooltip } from "./components";
import styles from "./shared.module.css";

// Pasting for the user takes the X server's XTEST extension: without it
// there is nothing to grant and nothing to open.
export const NO_XTEST_TEXT =
  "This X server has no XTEST extension, so Tervo can’t press paste for you. Suggestions still work: pick one, then paste it yourself.";

// What pasting for the user takes, where the permission is described.
export const XTEST_HINT_TEXT =
  "Tervo presses paste in the app you’re using through the X server’s XTEST extension. Nothing leaves your device.";

export function AccessibilityChip({ denied, label = "Can’t paste for you" }: { denied: boolean; label?: string }) {
  if (!denied) return null;
  return (
    <Tooltip content={NO_XTEST_TEXT} placement="bottom">
      <span className={styles.accessChip} onMouseDown={(e) => e.preventDefault()}>
        <span className={styles.accessDot} aria-hidden="true" />
        {label}
      </span>
    </Tooltip>
  );
}

// The name split so that its extension stays visible when the body is cut.
export function splitFileName(name: string): { body: string; tail: string } {
  const dot = name.lastIndexOf(".");
  if (dot > 0 && dot < name.length - 1 && name.length - dot <= 6) {
    return { body: name.slice(0, dot), tail: name.slice(dot) };
  }
  return { body: name, tail: "" };
}

export function FileName({ name }: { name: string }) {
  const { body, tail } = splitFileName(name);
  return (
    <Tooltip content={name}>
      <span className={styles.fileName}>
        <span className={styles.fileBody}>{body.replace(/[\r\n\t]/g, " ")}</span>
        {tail && <span className={styles.fileTail}>{tail}</span>}
      </span>
    </Tooltip>
  );
}

export function Toast({ message, duration = 2500 }: { message: string | null; duration?: number }) {
  const [shown, setShown] = useState<string | null>(message);
  useEffect(() => {
    setShown(message);
    if (!message) return;
    const timer = window.setTimeout(() => setShown(null), duration);
    return () => window.clearTimeout(timer);
  }, [message, duration]);
  if (!shown) return null;
  return (
    <div role="status" aria-live="polite" className={styles.toast} onClick={() => setShown(null)}>
      {shown}
    </div>
  );
}

export function ColorSwatch({ color, size }: { color: string; size: "row" | "text" | "hero" }) {
  return (
    <span className={`${styles.swatch} ${styles[`swatch_${size}`]}`} data-swatch={color} aria-hidden="true">
      <span className={styles.swatchFill} style={{ background: color }} />
    </span>
  );
}
