// Interaction pieces around an item's preview: tap-or-hold on a key or a
// control, a debounced value, the reduced-motion preference, the in-place
// text editor, the preview's mode label and the paste target's icon.
import {
  forwardRef,
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
} from "react";
import { pressMatches } from "./key-map";
import { isComposing } from "./pointer";

export const TAP_THRESHOLD_MS = 250;

export interface PressEnd {
  wasTap: boolean;
}

// One press that turns into a hold after the threshold. Shared by the key and
// the mouse forms.
function usePressMachine(
  onPressStart: () => void,
  onPressEnd: (end: PressEnd) => void,
  tapThresholdMs: number,
  enabled: boolean,
) {
  const callbacks = useRef({ onPressStart, onPressEnd });
  callbacks.current = { onPressStart, onPressEnd };
  const phase = useRef<"idle" | "pending" | "held">("idle");
  const timer = useRef<number | null>(null);

  const clearTimer = useCallback(() => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  }, []);

  const begin = useCallback(() => {
    if (phase.current !== "idle") return;
    phase.current = "pending";
    timer.current = window.setTimeout(() => {
      timer.current = null;
      phase.current = "held";
      callbacks.current.onPressStart();
    }, tapThresholdMs);
  }, [tapThresholdMs]);

  const end = useCallback(() => {
    if (phase.current === "pending") {
      clearTimer();
      phase.current = "idle";
      callbacks.current.onPressEnd({ wasTap: true });
    } else if (phase.current === "held") {
      phase.current = "idle";
      callbacks.current.onPressEnd({ wasTap: false });
    }
  }, [clearTimer]);

  // Focus loss and disabling drop a pending press and end a hold.
  const abort = useCallback(() => {
    if (phase.current === "pending") {
      clearTimer();
      phase.current = "idle";
    } else if (phase.current === "held") {
      phase.current = "idle";
      callbacks.current.onPressEnd({ wasTap: false });
    }
  }, [clearTimer]);

  useEffect(() => {
    if (!enabled) abort();
  }, [enabled, abort]);
  useEffect(() => {
    window.addEventListener("blur", abort);
    return () => {
      window.removeEventListener("blur", abort);
      clearTimer();
    };
  }, [abort, clearTimer]);

  return { begin, end, phase };
}

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || target.isContentEditable;
}

export interface HoldKeyOptions {
  key: string;
  onPressStart: () => void;
  onPressEnd: (end: PressEnd) => void;
  tapThresholdMs?: number;
  ignoreEditable?: boolean;
  enabled?: boolean;
}

export function useHoldKey({
  key,
  onPressStart,
  onPressEnd,
  tapThresholdMs = TAP_THRESHOLD_MS,
  ignoreEditable = true,
  enabled = true,
}: HoldKeyOptions): void {
  const machine = usePressMachine(onPressStart, onPressEnd, tapThresholdMs, enabled);
  const options = useRef({ key, ignoreEditable, enabled });
  options.current = { key, ignoreEditable, enabled };
  useEffect(() => {
    const down = (event: KeyboardEvent) => {
      const o = options.current;
      if (!o.enabled || event.repeat) return;
      if (event.key.toLowerCase() !== o.key.toLowerCase()) return;
      if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      if (o.ignoreEditable && isEditableTarget(event.target)) return;
      machine.begin();
    };
    const up = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() !== options.current.key.toLowerCase()) return;
      machine.end();
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, [machine]);
}

export interface HoldPressHandlers {
  onMouseDown: (event: ReactMouseEvent) => void;
  onMouseUp: (event: ReactMouseEvent) => void;
  onMouseLeave: (event: ReactMouseEvent) => void;
}

export function useHoldPress({
  onPressStart,
  onPressEnd,
  tapThresholdMs = TAP_THRESHOLD_MS,
  enabled = true,
}: Omit<HoldKeyOptions, "key" | "ignoreEditable">): HoldPressHandlers {
  const machine = usePressMachine(onPressStart, onPressEnd, tapThresholdMs, enabled);
  const enabledRef = useRef(enabled);
  enabledRef.current = enabled;
  const handlers = useRef<HoldPressHandlers | null>(null);
  if (handlers.current === null) {
    handlers.current = {
      onMouseDown: (event) => {
        event.preventDefault();
        if (event.button !== 0 || !enabledRef.current) return;
        machine.begin();
      },
      onMouseUp: () => machine.end(),
      onMouseLeave: () => machine.end(),
    };
  }
  return handlers.current;
}

// The debounced value: the first value at once (or `start`, when given, which
// then gives way to the value after the first wait), later changes after
// `waitMs` of quiet.
export function useDebouncedValue<T>(
  value: T,
  waitMs: number,
  start?: { initial: T },
): { value: T; cancel: () => void; flush: () => void } {
  const [debounced, setDebounced] = useState(start ? start.initial : value);
  const latest = useRef(value);
  const timer = useRef<number | null>(null);
  const first = useRef(start === undefined);
  latest.current = value;

  const cancel = useCallback(() => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const flush = useCallback(() => {
    if (timer.current === null) return;
    cancel();
    setDebounced(latest.current);
  }, [cancel]);

  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    cancel();
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setDebounced(latest.current);
    }, waitMs);
  }, [value, waitMs, cancel]);
  useEffect(() => cancel, [cancel]);

  return { value: debounced, cancel, flush };
}

const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

export function useReducedMotion(): boolean {
  const query = typeof window !== "undefined" && window.matchMedia ? window.matchMedia(REDUCED_MOTION) : null;
  const [reduced, setReduced] = useState(query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const change = () => setReduced(query.matches);
    query.addEventListener("change", change);
    change();
    return () => query.removeEventListener("change", change);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return reduced;
}

export function originalLabel(showsFileText: boolean): string {
  return showsFileText ? "file contents" : "original";
}

export function viewModeLabel(opts: {
  peekingOriginal: boolean;
  chainExports: boolean;
  mode: "result" | "diff";
  showsFileText: boolean;
}): string {
  if (opts.peekingOriginal) return originalLabel(opts.showsFileText);
  if (opts.chainExports) return "result · exports on apply";
  return opts.mode === "diff" ? "diff" : "result";
}

// The target application's icon address, or null while unknown.
export function useTargetIcon(appKey: string | null | undefined): string | null {
  const [icon, setIcon] = useState<{ key: string; url: string | null } | null>(null);
  useEffect(() => {
    setIcon(null);
    if (!appKey) return;
    let live = true;
    window.tervo.icons.getForApp(appKey).then(
      (url) => {
        if (live) setIcon({ key: appKey, url: typeof url === "string" ? url : null });
      },
      () => {
        if (live) setIcon({ key: appKey, url: null });
      },
    );
    return () => {
      live = false;
    };
  }, [appKey]);
  return icon && icon.key === appKey ? icon.url : null;
}

export interface TextEditorHandle {
  commit: () => void;
  cancel: () => void;
}

export interface TextEditorProps {
  initialText: string;
  onCommit: (text: string) => void | Promise<unknown>;
  onCancel: () => void;
  onChangeText?: (text: string) => void;
  cancelOnBlur?: boolean;
  className?: string;
  ariaLabel?: string;
}

export const TextEditor = forwardRef<TextEditorHandle, TextEditorProps>(function TextEditor(
  { initialText, onCommit, onCancel, onChangeText, cancelOnBlur = true, className, ariaLabel = "Paste text" },
  ref,
) {
  const field = useRef<HTMLTextAreaElement | null>(null);
  const busy = useRef(false);
  const callbacks = useRef({ onCommit, onCancel, onChangeText });
  callbacks.current = { onCommit, onCancel, onChangeText };

  const commit = useCallback(() => {
    if (busy.current || !field.current) return;
    busy.current = true;
    const settle = () => {
      busy.current = false;
    };
    try {
      Promise.resolve(callbacks.current.onCommit(field.current.value)).then(settle, settle);
    } catch {
      settle();
    }
  }, []);
  const cancel = useCallback(() => {
    if (busy.current) return;
    busy.current = true;
    try {
      callbacks.current.onCancel();
    } finally {
      busy.current = false;
    }
  }, []);
  useImperativeHandle(ref, () => ({ commit, cancel }), [commit, cancel]);

  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.focus({ preventScroll: true });
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);

  return (
    <textarea
      ref={field}
      className={className}
      aria-label={ariaLabel}
      defaultValue={initialText}
      spellCheck={false}
      autoCorrect="off"
      autoCapitalize="off"
      onChange={(e) => callbacks.current.onChangeText?.(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (isComposing(e.nativeEvent)) return;
        const key = e.key;
        if (pressMatches("meta+enter", e) || pressMatches("meta+s", e)) {
          e.preventDefault();
          e.stopPropagation();
          commit();
        } else if (key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          cancel();
        } else if (key === "ArrowUp" || key === "ArrowDown") {
          e.stopPropagation();
        }
      }}
      onBlur={(e) => {
        const next = e.relatedTarget;
        if (next === null) {
          window.setTimeout(() => field.current?.focus({ preventScroll: true }), 0);
          return;
        }
        if (cancelOnBlur && !busy.current) cancel();
      }}
    />
  );
});
