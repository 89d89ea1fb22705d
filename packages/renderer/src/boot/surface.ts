// The page's query parameters: which surface a window shows, and the
// Settings section and first-run mode it opens on.
export const SURFACES = ["popup", "history", "settings", "firstrun", "stack"] as const;
export type Surface = (typeof SURFACES)[number];

export const SECTIONS = ["general", "shortcuts", "pasting", "actions", "collections", "privacy", "about"] as const;
export type Section = (typeof SECTIONS)[number];

export const INVALID_SURFACE_MESSAGE =
  "Renderer loaded without a valid ?surface= query — popup/history/settings/firstrun/stack expected.";

function param(name: string, search: string): string | null {
  return new URLSearchParams(search).get(name);
}

function currentSearch(): string {
  return typeof location === "undefined" ? "" : location.search;
}

export function readSurface(search: string = currentSearch()): Surface | null {
  const value = param("surface", search);
  return (SURFACES as readonly string[]).includes(value ?? "") ? (value as Surface) : null;
}

export function readSection(search: string = currentSearch()): Section | null {
  const value = param("section", search);
  return (SECTIONS as readonly string[]).includes(value ?? "") ? (value as Section) : null;
}

export function readMode(search: string = currentSearch()): "wizard" | null {
  return param("mode", search) === "wizard" ? "wizard" : null;
}
