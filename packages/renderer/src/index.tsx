// The page's entry: installs the error logging and the drag-region handler,
// then boots the surface named in the query string. It holds no component
// code itself: the view's chunks and the drawing half (./boot/render, with
// the component library) are fetched together as soon as the surface is known.
import type { ComponentType } from "react";
import "./styles/global.css";
import "./host/global";
import { startEarlyList } from "./boot/early-list";
import { installHeldKeys } from "./boot/held-keys";
import { installQuietMotion } from "./shared/quiet-motion";
import { installCloseWindowHotkey } from "./host/close-window-hotkey";
import { installContextMenuGuard } from "./host/context-menu";
import { createShellHostAPI } from "./host/shell-bridge";
import { INVALID_SURFACE_MESSAGE, readSurface, type Surface } from "./boot/surface";

export { readMode, readSection } from "./boot/surface";

function hasHost(): boolean {
  return typeof window.tervo === "object" && window.tervo !== null;
}

function installErrorLogging(): void {
  window.addEventListener("unhandledrejection", (event) => {
    if (hasHost()) window.tervo.log.error("unhandled-rejection", { err: event.reason });
    else console.error("[unhandled-rejection]", event.reason);
  });
  window.addEventListener("error", (event) => {
    const err = event.error ?? new Error(event.message);
    if (hasHost()) window.tervo.log.error("uncaught-error", { err });
    else console.error("[uncaught-error]", err);
  });
}

function isDragRegion(target: EventTarget | null): boolean {
  if (!(target instanceof Element) || !target.hasAttribute("data-shell-drag-region")) return false;
  return target.getAttribute("data-shell-drag-region") !== "false";
}

function installDragRegion(): void {
  document.body.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.detail !== 1 || !isDragRegion(event.target)) return;
    if (!hasHost() || typeof window.tervo.windows?.startDrag !== "function") return;
    event.preventDefault();
    event.stopImmediatePropagation();
    window.tervo.windows.startDrag().catch((err: unknown) => window.tervo.log.warn("window.drag.failed", { err }));
  });
  document.body.addEventListener("mouseup", (event) => {
    if (event.detail === 2 && isDragRegion(event.target)) event.stopImmediatePropagation();
  });
}

type ViewModule = { default: ComponentType };

function loadView(surface: Surface): Promise<ViewModule> {
  switch (surface) {
    case "popup":
      return import("./views/Popup");
    case "history":
      return import("./views/History");
    case "settings":
      return import("./views/Settings");
    case "firstrun":
      return import("./views/FirstRun");
    case "stack":
      return import("./views/PasteStack");
  }
}

// Inside the desktop shell the bridge is part of the entry, so the page's
// first requests leave while the view's chunks are still on their way.
async function installHost(): Promise<void> {
  if (window.__SHELL_INTERNALS__ !== undefined) {
    window.tervo = createShellHostAPI();
    installCloseWindowHotkey();
    installContextMenuGuard();
  } else {
    const standalone = await import("./host/standalone-host");
    window.tervo = standalone.createStandaloneHostAPI();
  }
}

function applyTheme(mode: unknown): void {
  const root = document.documentElement;
  if (mode === "light" || mode === "dark") root.setAttribute("data-theme", mode);
  else root.removeAttribute("data-theme");
}

function applyAccent(accent: unknown): void {
  if (typeof accent === "string" && accent !== "") document.documentElement.style.setProperty("--color-accent", accent);
}

async function applyAppearance(): Promise<void> {
  const host = window.tervo;
  const accent = host.theme.getAccent().then(
    (value) => {
      if (typeof value !== "string") throw new TypeError(`accent is not a text: ${typeof value}`);
      applyAccent(value);
      host.theme.onAccentChanged(applyAccent);
    },
    (reason: unknown) => {
      console.warn("[theme] accent read failed; falling back to tokens default", reason);
    },
  );
  const theme = host.settings.get("theme.mode").then(
    (value) => {
      applyTheme(value);
      host.settings.onChanged("theme.mode", applyTheme);
    },
    (reason: unknown) => {
      console.warn("[theme] theme.mode read failed; falling back to system", reason);
    },
  );
  await Promise.all([
    accent.catch((reason: unknown) => console.warn("[theme] accent read failed; falling back to tokens default", reason)),
    theme,
  ]);
}

async function boot(): Promise<void> {
  const surface = readSurface();
  // The popup is shown while its page may still be starting: its keys wait
  // for the view from the start, before the page listens to anything.
  if (surface === "popup") installHeldKeys();
  const host = installHost();
  const drawing = import("./boot/render");
  drawing.catch(() => {}); // held until awaited below
  let view: Promise<ViewModule> | null = null;
  let loadedView: ViewModule | null = null;
  if (surface) {
    document.documentElement.setAttribute("data-surface", surface);
    view = loadView(surface);
    view.then(
      (loaded) => (loadedView = loaded),
      () => {}, // held until awaited below
    );
  }
  await host;

  const element = document.getElementById("root");
  if (!surface || !view) {
    // The failure is logged; the window still says something.
    if (element) (await drawing).renderNoSurface(element);
    throw new Error(INVALID_SURFACE_MESSAGE);
  }

  // The appearance's two small answers hold the first render back, so they
  // are asked first; the History window's first rows right after them, so
  // that they are there when the view mounts.
  const appearance = applyAppearance();
  if (surface === "history") startEarlyList(window.tervo);
  await appearance;

  if (!element) throw new Error("Missing #root");
  const { createViewRoot, renderPlaceholder, renderView } = await drawing;
  const root = createViewRoot(element);
  // The placeholder only while the view is still on its way: when it is
  // already here, drawing the placeholder would only delay the view.
  if (loadedView === null) renderPlaceholder(root, surface);
  const { default: View } = await view;
  renderView(root, surface, View);
}

installErrorLogging();
installDragRegion();
installQuietMotion();
void boot();
