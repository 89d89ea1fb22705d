// Pure parts of the copied-files preview: the loading state's single entry and
// the one reason line that says why a preview is missing.
import type { FilePreviewDto, FilePreviewEntry } from "../host/types";

export type FilePreviewState =
  | { kind: "unsupported" }
  | { kind: "loading"; previous?: FilePreviewDto }
  | { kind: "ready"; dto: FilePreviewDto };

export const MAX_PREVIEW_ENTRIES = 12;

export function singleEntry(state: FilePreviewState): FilePreviewEntry | null {
  const dto = state.kind === "ready" ? state.dto : state.kind === "loading" ? state.previous : undefined;
  return dto && dto.total === 1 && dto.entries.length > 0 ? dto.entries[0] : null;
}

export function singleEntryText(state: FilePreviewState): string | null {
  const entry = singleEntry(state);
  return entry && entry.kind === "text" && !entry.truncated ? entry.text : null;
}

export function showsFileText(state: FilePreviewState): boolean {
  if (state.kind !== "ready" || state.dto.total !== 1) return false;
  const entry = state.dto.entries[0];
  return entry !== undefined && entry.kind === "text" && entry.text !== "";
}

const REASONS: { kind: FilePreviewEntry["kind"]; one: string; oneOf: string; many: (n: number) => string; load: boolean }[] = [
  {
    kind: "changed",
    one: "Changed since you copied it",
    oneOf: "One of these files changed since you copied it",
    many: (n) => `${n} of these files changed since you copied them`,
    load: true,
  },
  {
    kind: "external",
    one: "On another drive",
    oneOf: "One of these files is on another drive",
    many: (n) => `${n} of these files are on another drive`,
    load: true,
  },
  {
    kind: "denied",
    one: "Tervo isn’t allowed to read this file. Copy it again from its folder to see a preview.",
    oneOf: "One of these files needs your permission. Copy them again from their folder to see previews.",
    many: (n) => `${n} of these files need your permission. Copy them again from their folder to see previews.`,
    load: false,
  },
  {
    kind: "missing",
    one: "No longer at this location",
    oneOf: "One of these files is no longer where you copied it from",
    many: (n) => `${n} of these files are no longer where you copied them from`,
    load: false,
  },
  {
    kind: "unavailable",
    one: "Tervo couldn’t read this file",
    oneOf: "One of these files couldn’t be read",
    many: (n) => `${n} of these files couldn’t be read`,
    load: false,
  },
];

export interface ReasonLine {
  text: string;
  button: string | null;
}

// `loadable` is false for an image item copied from a file: the Load reads
// the files of a files item only, so its line offers no button.
export function reasonLine(dto: FilePreviewDto, loadable = true): ReasonLine | null {
  const several = dto.entries.length > 1;
  for (const reason of REASONS) {
    const n = dto.entries.filter((e) => e.kind === reason.kind).length;
    if (n === 0) continue;
    const text = !several ? reason.one : n === 1 ? reason.oneOf : reason.many(n);
    return { text, button: reason.load && loadable ? (several ? "Load previews" : "Load preview") : null };
  }
  return null;
}
