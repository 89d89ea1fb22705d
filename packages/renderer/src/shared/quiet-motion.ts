// Endless animations (a pulsing dot, a turning spinner, a rotating
// demonstration) rest while their window is hidden or another window has the
// focus: each frame of them is a repaint that nobody looks at. The document
// element carries `data-motion-resting` while they rest; the style sheets
// pause their endless animations under it, and timers ask `motionResting`.
export const MOTION_RESTING_ATTRIBUTE = "data-motion-resting";

export function motionResting(): boolean {
  return document.documentElement.hasAttribute(MOTION_RESTING_ATTRIBUTE);
}

export function installQuietMotion(): void {
  const root = document.documentElement;
  const update = () => {
    const resting = document.visibilityState === "hidden" || !document.hasFocus();
    if (resting) root.setAttribute(MOTION_RESTING_ATTRIBUTE, "");
    else root.removeAttribute(MOTION_RESTING_ATTRIBUTE);
  };
  window.addEventListener("focus", update);
  window.addEventListener("blur", update);
  document.addEventListener("visibilitychange", update);
  update();
}
