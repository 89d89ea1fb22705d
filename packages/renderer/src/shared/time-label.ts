// Labels that name an age ("now", "3m", "2h ago"): each is redrawn at the
// moment its text changes and at no other time, and a hidden page keeps no
// timer for them; showing the page again brings the label up to date.
import { useEffect, useReducer } from "react";

export type AgeFormat = (now: number, at: number) => string;

// The longest a label can keep one text: a day-counting label changes at
// least once a day.
const HORIZON_MS = 25 * 60 * 60 * 1000;

// The first moment after `now` at which `format` gives another text for
// `at`, found by halving: an age label only ever moves forward, so the text
// at the horizon tells whether a change lies before it. Null when the text
// stays the same up to the horizon.
export function nextLabelChange(format: AgeFormat, at: number, now: number): number | null {
  const text = format(now, at);
  let lo = now;
  let hi = now + HORIZON_MS;
  if (format(hi, at) === text) return null;
  while (hi - lo > 1) {
    const mid = lo + Math.floor((hi - lo) / 2);
    if (format(mid, at) === text) lo = mid;
    else hi = mid;
  }
  return hi;
}

function pageHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

// The text of `format` for `at`, kept true while the page is shown.
export function useAgeLabel(at: number, format: AgeFormat): string {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    let timer: number | null = null;
    const arm = () => {
      if (timer !== null) window.clearTimeout(timer);
      timer = null;
      if (pageHidden()) return;
      const current = Date.now();
      const due = nextLabelChange(format, at, current);
      const wait = due === null ? HORIZON_MS : due - current;
      timer = window.setTimeout(() => {
        timer = null;
        redraw();
        arm();
      }, wait);
    };
    const onVisibility = () => {
      if (!pageHidden()) redraw();
      arm();
    };
    arm();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      if (timer !== null) window.clearTimeout(timer);
    };
  }, [at, format]);
  return format(Date.now(), at);
}
