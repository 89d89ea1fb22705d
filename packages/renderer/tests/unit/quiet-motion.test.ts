import { afterEach, describe, expect, it } from "vitest";
import { installQuietMotion, motionResting } from "../../src/shared/quiet-motion";

// A page's document and window as far as the motion switch reads them: the
// focus, the visibility and their events.
function fakePage() {
  const attributes = new Set<string>();
  const listeners = new Map<string, Array<() => void>>();
  const page = { focused: true, visibility: "visible" as "visible" | "hidden" };
  const on = (type: string, listener: () => void) => listeners.set(type, [...(listeners.get(type) ?? []), listener]);
  const g = globalThis as Record<string, unknown>;
  g.document = {
    documentElement: {
      hasAttribute: (name: string) => attributes.has(name),
      setAttribute: (name: string) => attributes.add(name),
      removeAttribute: (name: string) => attributes.delete(name),
    },
    get visibilityState() {
      return page.visibility;
    },
    hasFocus: () => page.focused,
    addEventListener: on,
  };
  g.window = { addEventListener: on };
  const fire = (type: string) => (listeners.get(type) ?? []).forEach((listener) => listener());
  return { page, fire };
}

afterEach(() => {
  const g = globalThis as Record<string, unknown>;
  delete g.document;
  delete g.window;
});

describe("installQuietMotion", () => {
  it.each([
    { focused: true, visibility: "visible", event: "focus", resting: false },
    { focused: false, visibility: "visible", event: "blur", resting: true },
    { focused: true, visibility: "hidden", event: "visibilitychange", resting: true },
    { focused: false, visibility: "hidden", event: "visibilitychange", resting: true },
  ] as const)("focused $focused, $visibility: resting $resting", ({ focused, visibility, event, resting }) => {
    const { page, fire } = fakePage();
    installQuietMotion();
    expect(motionResting()).toBe(false);
    page.focused = focused;
    page.visibility = visibility;
    fire(event);
    expect(motionResting()).toBe(resting);
  });

  it("wakes again when the window is shown and focused", () => {
    const { page, fire } = fakePage();
    page.focused = false;
    installQuietMotion();
    expect(motionResting()).toBe(true);
    page.focused = true;
    fire("focus");
    expect(motionResting()).toBe(false);
  });
});
