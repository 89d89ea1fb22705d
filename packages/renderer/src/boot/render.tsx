// The entry's drawing half, loaded beside the surface's view so that the
// component library is fetched and evaluated while the view's own chunks
// arrive: the placeholder, then the view inside the render-crash boundary.
import { StrictMode, type ComponentType } from "react";
import { createRoot, type Root } from "react-dom/client";
import { CenteredSpinner, CrashFallback, HistorySkeleton, NoSurface, RenderCrashBoundary } from "./boot-components";
import type { Surface } from "./surface";

export function renderNoSurface(element: HTMLElement): void {
  createRoot(element).render(<NoSurface />);
}

export function renderPlaceholder(element: HTMLElement, surface: Surface): Root {
  const root = createRoot(element);
  root.render(<StrictMode>{surface === "history" ? <HistorySkeleton /> : <CenteredSpinner />}</StrictMode>);
  return root;
}

export function renderView(root: Root, surface: Surface, View: ComponentType): void {
  root.render(
    <StrictMode>
      <RenderCrashBoundary surface={surface} fallback={<CrashFallback />}>
        <View />
      </RenderCrashBoundary>
    </StrictMode>,
  );
}
