// Real pointer motion and input-method composition. One listener records the
// latest two pointer positions for the life of the page.
interface Point {
  x: number;
  y: number;
}

let latest: Point | null = null;
let previous: Point | null = null;

if (typeof window !== "undefined") {
  window.addEventListener(
    "mousemove",
    (event) => {
      previous = latest;
      latest = { x: event.screenX, y: event.screenY };
    },
    { capture: true, passive: true },
  );
}

// Whether the pointer really moved for this event (content moving under a
// resting pointer raises moves at the same position).
export function isRealPointerMove(event: { screenX: number; screenY: number }): boolean {
  if (!previous) return true;
  return event.screenX !== previous.x || event.screenY !== previous.y;
}

// Whether the pointer's latest recorded position differs from the event's.
export function differsFromLatest(event: { screenX: number; screenY: number }): boolean {
  if (!latest) return true;
  return event.screenX !== latest.x || event.screenY !== latest.y;
}

export function isComposing(event: { isComposing?: boolean; keyCode?: number }): boolean {
  return event.isComposing === true || event.keyCode === 229;
}
