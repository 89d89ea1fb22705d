// Whether an item belongs to the results of a history filter, decided on the
// page, so that live events land where the core would list them.
import type { ClipboardItemDto, HistoryQueryDto } from "../host/types";
import { foldName } from "./collection-name";
import { baseName, hasTextBody, isOversized } from "./item-helpers";

const DAY_MS = 86_400_000;
const WEEK_MS = 604_800_000;
const MONTH_MS = 2_592_000_000;

function localMidnight(now: number): number {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

function previousMidnight(now: number): number {
  const d = new Date(localMidnight(now) - DAY_MS / 2);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

function nameContains(name: string, folded: string): boolean {
  const n = foldName(name);
  return n.normalize("NFC").includes(folded) || n.normalize("NFD").includes(folded);
}

function matchesSearch(search: string, item: ClipboardItemDto): boolean {
  const folded = foldName(search);
  switch (item.kind) {
    case "files":
      return item.paths.some((path) => nameContains(baseName(path), folded));
    case "image":
      return item.filePath ? nameContains(baseName(item.filePath), folded) : false;
    case "text":
    case "object":
      return foldName(item.text).includes(folded);
    default:
      return false;
  }
}

export function matchesCollectionFilter(query: HistoryQueryDto, collectionId: string | null | undefined): boolean {
  if (query.collections && query.collections.length > 0) {
    return collectionId !== null && collectionId !== undefined && query.collections.includes(collectionId);
  }
  if (query.uncollected !== undefined && query.uncollected !== null) {
    return (collectionId === null || collectionId === undefined) === query.uncollected;
  }
  return true;
}

export function matchesQuery(query: HistoryQueryDto, item: ClipboardItemDto, now: number = Date.now()): boolean {
  if (query.search && !matchesSearch(query.search, item)) return false;
  if (query.pinned !== undefined && query.pinned !== null && item.pinned !== query.pinned) return false;
  if (query.derived !== undefined && query.derived !== null) {
    const derived = item.parentId !== undefined && item.parentId !== null;
    if (derived !== query.derived) return false;
  }
  if (query.large !== undefined && query.large !== null && isOversized(item) !== query.large) return false;

  const kinds = query.kind ?? [];
  const formats = query.formats ?? [];
  if (kinds.length > 0 || formats.length > 0) {
    const byKind = kinds.includes(item.kind);
    const byFormat = hasTextBody(item) && item.formats.some((f) => formats.includes(f.format));
    if (!byKind && !byFormat) return false;
  }
  if (query.langs && query.langs.length > 0) {
    if (!hasTextBody(item)) return false;
    const langs = item.formats.map((f) => (f.language ?? "").toLowerCase()).filter((l) => l !== "");
    if (!query.langs.some((l) => langs.includes(l.toLowerCase()))) return false;
  }
  if (query.has && query.has.length > 0) {
    if (!hasTextBody(item)) return false;
    const types = new Set(item.entities.map((e) => e.type));
    if (!query.has.some((t) => types.has(t) || (t === "secret" && item.manualSecret))) return false;
  }
  if (query.sourceAppKeys && query.sourceAppKeys.length > 0) {
    const key = item.source?.appKey;
    if (!key || !query.sourceAppKeys.includes(key)) return false;
  }
  if (query.sourceAppNames && query.sourceAppNames.length > 0) {
    const name = item.source?.appName;
    if (!name) return false;
    const folded = foldName(name);
    const hit = query.sourceAppNames.some((listed) => {
      const f = foldName(listed);
      return folded === f.normalize("NFC") || folded === f.normalize("NFD");
    });
    if (!hit) return false;
  }
  if (query.capturedBefore !== undefined && query.capturedBefore !== null && !(item.capturedAt < query.capturedBefore)) {
    return false;
  }
  if (query.when !== undefined && query.when !== null) {
    const at = item.capturedAt;
    const when = query.when;
    if (typeof when === "string") {
      if (when === "today" && at < localMidnight(now)) return false;
      if (when === "yesterday" && (at < previousMidnight(now) || at >= localMidnight(now))) return false;
      if (when === "week" && at < now - WEEK_MS) return false;
      if (when === "month" && at < now - MONTH_MS) return false;
    } else if (at < when.from || at > when.to) {
      return false;
    }
  }
  return matchesCollectionFilter(query, item.collectionId);
}
