// The entry's drawing half, loaded beside the surface's view so that the
// component library is fetched and evaluated while the view's own chunks
// arrive: the placeholder, then the view inside the render-crash boundary.
import { StrictMode, type ComponentType } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { CenteredSpinner, CrashFallback, HistorySkeleton, NoSurface, RenderCrashBoundary } from "./boot-components";
import type { Surface } from "./surface";

export function renderNoSurface(element: HTMLElement): void {
  createRoot(element).render(<NoSurface />);
}

export function createViewRoot(element: HTMLElement): Root {
  return createRoot(element);
}

export function renderPlaceholder(root: Root, surface: Surface): void {
  root.render(<StrictMode>{surface === "history" ? <HistorySkeleton /> : <CenteredSpinner />}</StrictMode>);
}

// The view is drawn at once rather than on the scheduler's next turn, and its
// first effects run before the browser paints, so that rows already answered
// are in the first frame the window shows.
export function renderView(root: Root, surface: Surface, View: ComponentType): void {
  flushSync(() =>
    root.render(
      <StrictMode>
        <RenderCrashBoundary surface={surface} fallback={<CrashFallback />}>
          <View />
        </RenderCrashBoundary>
      </StrictMode>,
    ),
  );
}
