// Shared view pieces: tooltip, key chip and the scroll container with overlay
// thumbs.
import {
  cloneElement,
  forwardRef,
  isValidElement,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type HTMLAttributes,
  type MouseEvent as ReactMouseEvent,
  type ReactElement,
  type ReactNode,
  type Ref,
} from "react";
import { createPortal } from "react-dom";
import { differsFromLatest, isRealPointerMove } from "./pointer";
import styles from "./shared.module.css";

export const TOOLTIP_GAP = 6;
export const TOOLTIP_MARGIN = 8;
export const TOOLTIP_DELAY = 500;
export const TOOLTIP_MAX_WIDTH = 280;

export type Placement = "top" | "bottom" | "left" | "right";

interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

const OPPOSITE: Record<Placement, Placement> = { top: "bottom", bottom: "top", left: "right", right: "left" };

function clamp(value: number, min: number, max: number): number {
  return Math.max(min, Math.min(value, max));
}

// Where a tooltip of `size` goes beside `anchor` inside a window of
// `viewport`: the requested side unless it would come closer than the margin
// to that edge, then the opposite one (no second flip).
export function placeTooltip(
  anchor: Rect,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  requested: Placement,
): { left: number; top: number; placement: Placement } {
  const fits = (side: Placement) => {
    switch (side) {
      case "top":
        return anchor.top - TOOLTIP_GAP - size.height >= TOOLTIP_MARGIN;
      case "bottom":
        return anchor.top + anchor.height + TOOLTIP_GAP + size.height <= viewport.height - TOOLTIP_MARGIN;
      case "left":
        return anchor.left - TOOLTIP_GAP - size.width >= TOOLTIP_MARGIN;
      case "right":
        return anchor.left + anchor.width + TOOLTIP_GAP + size.width <= viewport.width - TOOLTIP_MARGIN;
    }
  };
  const placement = fits(requested) ? requested : OPPOSITE[requested];
  if (placement === "top" || placement === "bottom") {
    const top = placement === "top" ? anchor.top - TOOLTIP_GAP - size.height : anchor.top + anchor.height + TOOLTIP_GAP;
    const left = clamp(
      anchor.left + anchor.width / 2 - size.width / 2,
      TOOLTIP_MARGIN,
      viewport.width - TOOLTIP_MARGIN - size.width,
    );
    return { left, top, placement };
  }
  const left = placement === "left" ? anchor.left - TOOLTIP_GAP - size.width : anchor.left + anchor.width + TOOLTIP_GAP;
  const top = clamp(
    anchor.top + anchor.height / 2 - size.height / 2,
    TOOLTIP_MARGIN,
    viewport.height - TOOLTIP_MARGIN - size.height,
  );
  return { left, top, placement };
}

interface TooltipProps {
  content?: ReactNode;
  placement?: Placement;
  delay?: number;
  children: ReactElement;
}

type ChildProps = {
  ref?: Ref<HTMLElement>;
  onMouseEnter?: (e: ReactMouseEvent) => void;
  onMouseMove?: (e: ReactMouseEvent) => void;
  onMouseLeave?: (e: ReactMouseEvent) => void;
  onFocus?: (e: unknown) => void;
  onBlur?: (e: unknown) => void;
  "aria-describedby"?: string;
};

function assignRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === "function") ref(value);
  else if (ref && typeof ref === "object") (ref as { current: T | null }).current = value;
}

export function Tooltip({ content, placement = "top", delay = TOOLTIP_DELAY, children }: TooltipProps) {
  const id = useId();
  const anchor = useRef<HTMLElement | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const timer = useRef<number | null>(null);
  const pendingEnter = useRef(false);
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<{ left: number; top: number; placement: Placement } | null>(null);
  const empty = content === undefined || content === null || content === false || content === "";

  const cancel = useCallback(() => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
    pendingEnter.current = false;
  }, []);
  const hide = useCallback(() => {
    cancel();
    setOpen(false);
    setPosition(null);
  }, [cancel]);
  const start = useCallback(() => {
    cancel();
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setOpen(true);
    }, delay);
  }, [cancel, delay]);

  useEffect(() => {
    if (empty) hide();
  }, [empty, hide]);
  useEffect(() => cancel, [cancel]);

  useLayoutEffect(() => {
    if (!open || !anchor.current || !box.current) return;
    const rect = anchor.current.getBoundingClientRect();
    const size = box.current.getBoundingClientRect();
    setPosition(
      placeTooltip(
        rect,
        { width: size.width, height: size.height },
        { width: window.innerWidth, height: window.innerHeight },
        placement,
      ),
    );
  }, [open, placement]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopImmediatePropagation();
      hide();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [open, hide]);

  if (empty || !isValidElement(children)) return children;
  const child = children as ReactElement<ChildProps>;
  const own = child.props;
  const childRef = (child as unknown as { props: { ref?: Ref<HTMLElement> } }).props.ref;

  return (
    <>
      {cloneElement(child, {
        ref: (node: HTMLElement | null) => {
          anchor.current = node;
          assignRef(childRef, node);
        },
        onMouseEnter: (e: ReactMouseEvent) => {
          own.onMouseEnter?.(e);
          if (differsFromLatest(e) || isRealPointerMove(e)) start();
          else pendingEnter.current = true;
        },
        onMouseMove: (e: ReactMouseEvent) => {
          own.onMouseMove?.(e);
          if (pendingEnter.current && isRealPointerMove(e)) start();
        },
        onMouseLeave: (e: ReactMouseEvent) => {
          own.onMouseLeave?.(e);
          hide();
        },
        onFocus: (e: unknown) => {
          own.onFocus?.(e);
          start();
        },
        onBlur: (e: unknown) => {
          own.onBlur?.(e);
          hide();
        },
        "aria-describedby": open ? id : own["aria-describedby"],
      })}
      {open &&
        createPortal(
          <div
            ref={box}
            id={id}
            role="tooltip"
            className={styles.tooltip}
            data-placement={position?.placement}
            style={{
              maxWidth: TOOLTIP_MAX_WIDTH,
              left: position?.left ?? 0,
              top: position?.top ?? 0,
              visibility: position ? "visible" : "hidden",
            }}
          >
            {content}
          </div>,
          document.body,
        )}
    </>
  );
}

export function KeyChip({ children }: { children: ReactNode }) {
  if (typeof children === "string" && children.includes("↵")) {
    const parts = children.split("↵");
    return (
      <kbd className={styles.keyChip}>
        {parts.map((part, i) => (
          <span key={i}>
            {part}
            {i < parts.length - 1 && <span className={styles.returnGlyph}>↵</span>}
          </span>
        ))}
      </kbd>
    );
  }
  return <kbd className={styles.keyChip}>{children}</kbd>;
}

// ---- overlay scroll ---------------------------------------------------------

export const THUMB_INSET = 2;
export const THUMB_MIN = 30;
export const SHOW_AFTER_SCROLL_MS = 800;
export const SHOW_AFTER_FOCUS_MS = 600;

export interface ThumbState {
  size: number;
  offset: number;
  show: boolean;
}

export const NO_THUMB: ThumbState = { size: 0, offset: 0, show: false };

// The thumb of one axis for client size C, scroll size S and position P.
export function thumbGeometry(client: number, scroll: number, position: number): ThumbState {
  if (scroll <= client) return NO_THUMB;
  const track = client - 2 * THUMB_INSET;
  const size = Math.max(THUMB_MIN, (track * client) / scroll);
  const range = scroll - client;
  const offset = THUMB_INSET + (clamp(position, 0, range) / range) * (track - size);
  return { size, offset, show: true };
}

type Axis = "x" | "y";

interface OverlayScrollProps extends HTMLAttributes<HTMLDivElement> {
  axis?: "x" | "y" | "both";
  innerClassName?: string;
}

export const OverlayScroll = forwardRef<HTMLDivElement, OverlayScrollProps>(function OverlayScroll(
  { axis = "y", className, innerClassName, children, ...rest },
  ref,
) {
  const inner = useRef<HTMLDivElement | null>(null);
  const [thumbs, setThumbs] = useState<Record<Axis, ThumbState>>({ x: NO_THUMB, y: NO_THUMB });
  const [visible, setVisible] = useState(false);
  const hideTimer = useRef<number | null>(null);
  const lastDuration = useRef(SHOW_AFTER_SCROLL_MS);
  const held = useRef<Record<Axis, { hover: boolean; drag: boolean }>>({
    x: { hover: false, drag: false },
    y: { hover: false, drag: false },
  });
  const axes: Axis[] = axis === "both" ? ["x", "y"] : [axis];

  const armHide = useCallback((ms: number) => {
    if (hideTimer.current !== null) window.clearTimeout(hideTimer.current);
    hideTimer.current = null;
    const h = held.current;
    if (h.x.hover || h.x.drag || h.y.hover || h.y.drag) return;
    hideTimer.current = window.setTimeout(() => setVisible(false), ms);
  }, []);
  const show = useCallback(
    (ms: number) => {
      lastDuration.current = ms;
      setVisible(true);
      armHide(ms);
    },
    [armHide],
  );

  const measure = useCallback(() => {
    const el = inner.current;
    if (!el) return;
    const next = {
      x: axis === "y" ? NO_THUMB : thumbGeometry(el.clientWidth, el.scrollWidth, el.scrollLeft),
      y: axis === "x" ? NO_THUMB : thumbGeometry(el.clientHeight, el.scrollHeight, el.scrollTop),
    };
    for (const a of ["x", "y"] as Axis[]) {
      if (!next[a].show) held.current[a] = { hover: false, drag: false };
    }
    setThumbs((prev) =>
      prev.x.size === next.x.size &&
      prev.x.offset === next.x.offset &&
      prev.x.show === next.x.show &&
      prev.y.size === next.y.size &&
      prev.y.offset === next.y.offset &&
      prev.y.show === next.y.show
        ? prev
        : next,
    );
  }, [axis]);

  useLayoutEffect(() => {
    const el = inner.current;
    if (!el) return;
    // The observer reports the first size after the first layout; the thumbs
    // stay hidden until then, so the window is not laid out an extra time.
    const resize = new ResizeObserver(measure);
    resize.observe(el);
    let observedChild: Element | null = el.firstElementChild;
    if (observedChild) resize.observe(observedChild);
    const mutations = new MutationObserver(() => {
      if (observedChild) resize.unobserve(observedChild);
      observedChild = el.firstElementChild;
      if (observedChild) resize.observe(observedChild);
      measure();
    });
    mutations.observe(el, { childList: true });
    return () => {
      resize.disconnect();
      mutations.disconnect();
      if (hideTimer.current !== null) window.clearTimeout(hideTimer.current);
    };
  }, [measure]);

  const startDrag = (a: Axis) => (event: React.PointerEvent<HTMLDivElement>) => {
    const el = inner.current;
    if (!el) return;
    event.preventDefault();
    const thumb = event.currentTarget;
    thumb.setPointerCapture(event.pointerId);
    held.current[a].drag = true;
    show(SHOW_AFTER_SCROLL_MS);
    const startPointer = a === "y" ? event.clientY : event.clientX;
    const startScroll = a === "y" ? el.scrollTop : el.scrollLeft;
    const client = a === "y" ? el.clientHeight : el.clientWidth;
    const scroll = a === "y" ? el.scrollHeight : el.scrollWidth;
    const track = client - 2 * THUMB_INSET;
    const length = thumbs[a].size;
    const move = (e: PointerEvent) => {
      const travel = (a === "y" ? e.clientY : e.clientX) - startPointer;
      const next = clamp(startScroll + (travel / Math.max(1, track - length)) * (scroll - client), 0, scroll - client);
      if (a === "y") el.scrollTop = next;
      else el.scrollLeft = next;
    };
    const end = (e: PointerEvent) => {
      thumb.releasePointerCapture(e.pointerId);
      thumb.removeEventListener("pointermove", move);
      thumb.removeEventListener("pointerup", end);
      thumb.removeEventListener("pointercancel", end);
      held.current[a].drag = false;
      const over = document.elementFromPoint(e.clientX, e.clientY) === thumb;
      held.current[a].hover = over;
      armHide(lastDuration.current);
    };
    thumb.addEventListener("pointermove", move);
    thumb.addEventListener("pointerup", end);
    thumb.addEventListener("pointercancel", end);
  };

  return (
    <div
      {...rest}
      className={[styles.overlayScroll, className].filter(Boolean).join(" ")}
      onFocus={(e) => {
        rest.onFocus?.(e);
        const from = e.relatedTarget as Node | null;
        if (!visible && (!from || !e.currentTarget.contains(from))) show(SHOW_AFTER_FOCUS_MS);
      }}
    >
      <div
        ref={(node) => {
          inner.current = node;
          assignRef(ref, node);
        }}
        className={[styles.overlayInner, innerClassName].filter(Boolean).join(" ")}
        data-axis={axis}
        onScroll={() => {
          measure();
          show(SHOW_AFTER_SCROLL_MS);
        }}
      >
        {children}
      </div>
      {axes.map((a) =>
        thumbs[a].show ? (
          <div
            key={a}
            className={a === "y" ? styles.thumbY : styles.thumbX}
            data-visible={visible ? "true" : "false"}
            style={a === "y" ? { height: thumbs.y.size, top: thumbs.y.offset } : { width: thumbs.x.size, left: thumbs.x.offset }}
            onPointerEnter={() => {
              held.current[a].hover = true;
              show(SHOW_AFTER_SCROLL_MS);
            }}
            onPointerLeave={() => {
              held.current[a].hover = false;
              armHide(lastDuration.current);
            }}
            onPointerDown={startDrag(a)}
          />
        ) : null,
      )}
    </div>
  );
});
