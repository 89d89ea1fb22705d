import { describe, expect, it } from "vitest";
import type { ClipboardItemDto, HistoryQueryDto } from "../../src/host/types";
import { matchesQuery } from "../../src/shared/matches";

const NOW = new Date(2026, 5, 15, 12, 0, 0).getTime();
const HOUR = 3_600_000;
const base = { capturedAt: NOW - HOUR, updatedAt: 0, pinned: false, collectionId: null as string | null };
const text: ClipboardItemDto = {
  ...base,
  id: "t",
  kind: "text",
  text: "Hello Wörld",
  formats: [{ format: "code", category: "code", language: "Python" }],
  entities: [{ type: "email", value: "a@b", position: [0, 3] }],
  manualSecret: false,
  source: { appName: "Café", appKey: "app.cafe" },
};
const flagged: ClipboardItemDto = { ...text, id: "f", entities: [], manualSecret: true };
const file: ClipboardItemDto = { ...base, id: "p", kind: "files", paths: ["/home/sam/Re\u0301sume\u0301.pdf"], collectionId: "c1" };
const image: ClipboardItemDto = {
  ...base,
  id: "i",
  kind: "image",
  imageUrl: "",
  mimeType: "image/png",
  dimensions: { width: 1, height: 1 },
  byteSize: 1,
  parentId: "t",
};

describe("matchesQuery", () => {
  it.each<[string, HistoryQueryDto, ClipboardItemDto, boolean]>([
    ["empty filter", {}, text, true],
    ["search folds case", { search: "wÖRLD" }, text, true],
    ["search misses", { search: "nope" }, text, false],
    ["file name in NFC or NFD", { search: "résumé" }, file, true],
    ["image without a file path", { search: "x" }, image, false],
    ["kind listed", { kind: ["files"] }, file, true],
    ["kind or format", { kind: ["image"], formats: ["code"] }, text, true],
    ["neither kind nor format", { kind: ["image"], formats: ["json"] }, text, false],
    ["language ignores case", { langs: ["python"] }, text, true],
    ["language on a file", { langs: ["python"] }, file, false],
    ["entity type", { has: ["email"] }, text, true],
    ["secret flagged by hand", { has: ["secret"] }, flagged, true],
    ["source key", { sourceAppKeys: ["app.cafe"] }, text, true],
    ["source name folded", { sourceAppNames: ["CAFE\u0301"] }, text, true],
    ["source name missing", { sourceAppNames: ["Café"] }, file, false],
    ["captured before", { capturedBefore: NOW - HOUR }, text, false],
    ["pinned", { pinned: true }, text, false],
    ["derived", { derived: true }, image, true],
    ["not derived", { derived: false }, image, false],
    ["today", { when: "today" }, text, true],
    ["yesterday", { when: "yesterday" }, { ...text, capturedAt: NOW - 24 * HOUR }, true],
    ["yesterday misses today", { when: "yesterday" }, text, false],
    ["week", { when: "week" }, { ...text, capturedAt: NOW - 8 * 24 * HOUR }, false],
    ["month", { when: "month" }, { ...text, capturedAt: NOW - 8 * 24 * HOUR }, true],
    ["range inclusive", { when: { from: NOW - HOUR, to: NOW - HOUR } }, text, true],
    ["other when text", { when: "someday" }, text, true],
    ["collections listed", { collections: ["c1"] }, file, true],
    ["collections win over uncollected", { collections: ["c1"], uncollected: true }, file, true],
    ["uncollected", { uncollected: true }, file, false],
    ["collected", { uncollected: false }, file, true],
  ])("%s", (_name, query, item, expected) => {
    expect(matchesQuery(query, item, NOW)).toBe(expected);
  });
});
