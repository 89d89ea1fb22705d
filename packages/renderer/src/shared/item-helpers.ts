// How an item is described everywhere: row preview, badges, sizes, labels,
// colour, the secret and size tests and the display cap of long texts.
import type { ClipboardItemDto, Entity, FilePreviewEntry, FormatSignal, ObjectItem } from "../host/types";

export const MAX_PREVIEW_CHARS = 20_000;
export const LONG_LINE_CHARS = 10_000;
export const HUGE_TEXT_CHARS = 16_000_000;
export const ROW_PREVIEW_CHARS = 200;
export { MAX_COLLECTION_NAME, RESERVED_COLLECTION_NAME } from "./collection-name";

export interface RowPreview {
  text: string;
  muted: boolean;
  isFileName?: boolean;
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  const kb = n / 1024;
  if (kb < 1024) return `${kb < 10 ? kb.toFixed(1) : Math.round(kb)} KB`;
  const mb = kb / 1024;
  return `${mb < 10 ? mb.toFixed(1) : Math.round(mb)} MB`;
}

export function baseName(path: string): string {
  const parts = path.split("/").filter((part) => part !== "" && part !== ".");
  const last = parts[parts.length - 1];
  if (last === undefined || last === "..") return path;
  return last;
}

const OBJECT_LABELS: Record<string, string> = { "com.adobe.pdf": "PDF" };
const TEXT_UTI_LABELS: Record<string, string> = { "public.mathml": "MATHML", "public.utf8-plain-text": "TEXT" };
const FORMAT_BADGES: Record<string, string> = { timestamp: "TIME", markdown: "MD" };

export function objectLabel(item: ObjectItem, fallback = "object"): string {
  const label = item.labelUti ? OBJECT_LABELS[item.labelUti] : undefined;
  const app = item.source?.appName ?? "";
  if (app !== "") return `${app} ${label ?? "object"}`;
  return label ?? fallback;
}

function codePoints(text: string, count: number): string {
  let out = "";
  let n = 0;
  for (const ch of text) {
    if (n++ >= count) break;
    out += ch;
  }
  return out;
}

export function rowPreview(item: ClipboardItemDto): RowPreview {
  switch (item.kind) {
    case "text": {
      // Only line breaks and blanks count as empty.
      if (item.text.trim() === "") return { text: "(empty)", muted: true };
      const text = item.text.replace(/\r\n|\n/g, " ↵ ").trim();
      return { text: codePoints(text, ROW_PREVIEW_CHARS), muted: false };
    }
    case "image":
      return {
        text: `[${item.dimensions.width}×${item.dimensions.height} · ${formatBytes(item.byteSize)}]`,
        muted: true,
      };
    case "object":
      return { text: `[${objectLabel(item)} · ${formatBytes(item.byteSize)}]`, muted: true };
    case "files": {
      if (item.paths.length === 1) {
        const name = baseName(item.paths[0]);
        const parts = item.paths[0].split("/").filter((p) => p !== "" && p !== ".");
        const usable = parts.length > 0 && parts[parts.length - 1] !== "..";
        if (usable && name !== "") return { text: name, muted: true, isFileName: true };
        return { text: "[1 file]", muted: true };
      }
      return { text: `[${item.paths.length} files]`, muted: true };
    }
  }
}

export function hasTextBody(item: ClipboardItemDto): item is Extract<ClipboardItemDto, { kind: "text" | "object" }> {
  return item.kind === "text" || item.kind === "object";
}

export function formatBadges(item: ClipboardItemDto): string[] {
  if (!hasTextBody(item)) return [];
  return item.formats.map(formatBadge);
}

function formatBadge(signal: FormatSignal): string {
  const category = signal.category.toUpperCase();
  if (signal.language) return `${category} · ${signal.language.toUpperCase()}`;
  if (signal.format.toLowerCase() === signal.category.toLowerCase()) return category;
  return `${category} · ${signal.format.toUpperCase()}`;
}

export function typeBadge(item: ClipboardItemDto): string {
  switch (item.kind) {
    case "image":
      return "IMAGE";
    case "files":
      return "FILE";
    case "object":
      return "OBJ";
    case "text": {
      if (itemColor(item) !== null) return "COLOR";
      const first = item.formats[0];
      if (!first) return "TEXT";
      const mapped = FORMAT_BADGES[first.format];
      if (mapped) return mapped;
      return first.format === "" ? "TEXT" : first.format.toUpperCase();
    }
  }
}

export function metadataBadges(item: ClipboardItemDto): string[] {
  switch (item.kind) {
    case "image":
      return ["IMAGE"];
    case "files":
      return ["FILE"];
    case "object": {
      const badges = ["OBJECT"];
      const mapped = item.textUti ? TEXT_UTI_LABELS[item.textUti] : undefined;
      if (mapped) badges.push(mapped);
      return badges.concat(formatBadges(item));
    }
    case "text":
      if (itemColor(item) !== null) return ["COLOR"];
      if (item.formats.length === 0) return ["TEXT"];
      return formatBadges(item);
  }
}

export function tooLargeMessage(item: ClipboardItemDto): string {
  const size = item.kind === "text" ? (item.fullTextLength ?? new TextEncoder().encode(item.text).length) : 0;
  return `This item is ${formatBytes(size)}, larger than Tervo analyzes, so detection (including secret scanning) and Smart Paste transforms are off for it. It’s saved in history; you can still copy, paste, or pin it.`;
}

// Colour. The rendering engine decides what a CSS colour is; outside a page
// (tests) a small parser stands in.
let cssColorTest: (value: string) => boolean = (value) => {
  if (typeof CSS !== "undefined" && typeof CSS.supports === "function") return CSS.supports("color", value);
  return /^(#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})|(rgb|rgba|hsl|hsla)\([^()]*\))$/i.test(value.trim());
};

export function setCssColorTest(test: (value: string) => boolean): void {
  cssColorTest = test;
}

export function isCssColor(value: string): boolean {
  return cssColorTest(value);
}

export function singleColorValue(text: string, entities: Entity[]): string | null {
  const colors = colorEntities(entities);
  if (colors.length !== 1) return null;
  const value = colors[0].value;
  return value === text.trim() && isCssColor(value) ? value : null;
}

export function itemColor(item: ClipboardItemDto): string | null {
  return item.kind === "text" ? singleColorValue(item.text, item.entities) : null;
}

const colorCache = new WeakMap<Entity[], Entity[]>();

export function colorEntities(entities: Entity[]): Entity[] {
  let found = colorCache.get(entities);
  if (!found) {
    found = entities.filter((entity) => entity.type === "color");
    colorCache.set(entities, found);
  }
  return found;
}

// The entities that a drawn text marks: colour swatches, and detected
// secrets, which stay masked until revealed wherever a text is shown.
const swatchAndSecretCache = new WeakMap<readonly Entity[], Entity[]>();

export function swatchAndSecretEntities(entities: readonly Entity[]): Entity[] {
  let found = swatchAndSecretCache.get(entities);
  if (!found) {
    found = entities.filter((entity) => entity.type === "color" || entity.type === "secret");
    swatchAndSecretCache.set(entities, found);
  }
  return found;
}

// Tests.
export function containsSecret(item: ClipboardItemDto): boolean {
  return hasTextBody(item) && (item.manualSecret || item.entities.some((e) => e.type === "secret"));
}

export function hasDetectedSecret(item: ClipboardItemDto): boolean {
  return hasTextBody(item) && item.entities.some((e) => e.type === "secret");
}

export function isOversized(item: ClipboardItemDto): boolean {
  return item.kind === "text" && item.oversized === true;
}

export function isTruncated(item: ClipboardItemDto): boolean {
  return item.kind === "text" && item.fullTextLength !== undefined && item.fullTextLength !== null;
}

export function isEditable(item: ClipboardItemDto): boolean {
  return item.kind === "text" && !isOversized(item) && !isTruncated(item);
}

export function isHugeText(item: ClipboardItemDto): boolean {
  return item.kind === "text" && (item.fullTextLength ?? 0) > HUGE_TEXT_CHARS;
}

// The display cap.
function hasLongLine(text: string): boolean {
  if (text.length <= LONG_LINE_CHARS) return false;
  let lineStart = 0;
  for (let i = 0; i < text.length; i++) {
    if (text.charCodeAt(i) === 10) {
      if (i - lineStart > LONG_LINE_CHARS) return true;
      lineStart = i + 1;
    }
  }
  return text.length - lineStart > LONG_LINE_CHARS;
}

export function capDisplayText(text: string): { text: string; hiddenChars: number } {
  if (text.length > HUGE_TEXT_CHARS || (text.length > MAX_PREVIEW_CHARS && hasLongLine(text))) {
    return { text: text.slice(0, MAX_PREVIEW_CHARS), hiddenChars: text.length - MAX_PREVIEW_CHARS };
  }
  return { text, hiddenChars: 0 };
}

// File-preview entries.
export function fileEntryStatus(entry: FilePreviewEntry): string {
  switch (entry.kind) {
    case "folder":
      return "Folder";
    case "missing":
      return "Missing";
    case "changed":
      return "Changed";
    case "denied":
      return "Not allowed";
    case "unavailable":
      return "Unreadable";
    case "external":
      return entry.byteSize === undefined ? "" : formatBytes(entry.byteSize);
    default:
      return formatBytes(entry.byteSize);
  }
}

export function fileEntrySummary(entry: FilePreviewEntry): string {
  const status = fileEntryStatus(entry);
  return status === "" ? entry.name : `${entry.name} · ${status}`;
}

export function fileEntryLabel(entry: FilePreviewEntry): string {
  if (entry.kind === "file") return entry.name;
  if (entry.kind === "external") return `${entry.name} · On another drive`;
  return `${entry.name} · ${fileEntryStatus(entry)}`;
}

export function fileEntryMeta(entry: FilePreviewEntry): string | null {
  switch (entry.kind) {
    case "folder":
      return "Folder";
    case "file":
    case "text":
      return formatBytes(entry.byteSize);
    case "external":
      return entry.byteSize === undefined ? null : formatBytes(entry.byteSize);
    default:
      return null;
  }
}

// Copying the original through the host.
export function copyOriginal(item: ClipboardItemDto): Promise<unknown> {
  return window.tervo.clipboard.writeItem(item.id, { plain: item.kind === "text" });
}
