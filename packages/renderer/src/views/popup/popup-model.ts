// Pure parts of the Smart Paste popup: its payloads, the texts that depend on
// whether it can paste, the header's badge and age, the warning chips of an
// action row and the draft size check.
import type { ActionDto, ClipboardItemDto, Entity, ProcessResultDto, TargetWindow } from "../../host/types";
import type { KeyboardPlatform } from "../../shared/format-accelerator";
import { keyLabel, systemKeyText } from "../../shared/key-map";
import { countByKind, entityCountLabel, type EntityCount } from "../../shared/entity-names";
import { itemColor } from "../../shared/item-helpers";

export interface SessionEvent {
  item: ClipboardItemDto;
  result: ProcessResultDto;
  target: TargetWindow | null;
  accessibilityGranted: boolean;
  restoreChain?: string[];
  restoreDraft?: string;
  restoreDraftChain?: string[];
  summonSeq: number;
}

export interface EmptyPayload {
  reason: string;
  summonSeq: number;
}

export type PopupView =
  | null
  | { kind: "empty"; reason: string; summonSeq: number }
  | { kind: "session"; event: SessionEvent };

// What a ready answer or an event carries: null, an empty payload (it has a
// `reason`) or a show payload.
export function classifyPayload(payload: unknown): { kind: "none" } | { kind: "empty"; payload: EmptyPayload } | { kind: "show"; payload: SessionEvent } {
  if (payload === null || payload === undefined || typeof payload !== "object") return { kind: "none" };
  const record = payload as Record<string, unknown>;
  if ("reason" in record) {
    return {
      kind: "empty",
      payload: { reason: typeof record.reason === "string" ? record.reason : "failed", summonSeq: Number(record.summonSeq) || 0 },
    };
  }
  if (record.item && typeof record.item === "object" && record.result && typeof record.result === "object") {
    return { kind: "show", payload: payload as SessionEvent };
  }
  return { kind: "none" };
}

export function viewSummonSeq(view: PopupView): number {
  if (view === null) return -Infinity;
  return view.kind === "empty" ? view.summonSeq : view.event.summonSeq;
}

// A dismissal clears the view unless it is older than what is shown.
export function dismissalClears(view: PopupView, dismissedSeq: unknown): boolean {
  if (view === null) return false;
  const seq = typeof dismissedSeq === "number" ? dismissedSeq : Number.NaN;
  if (Number.isNaN(seq)) return true;
  return seq >= viewSummonSeq(view);
}

export const EMPTY_TEXTS: Record<string, { title: string; lines: [string, string] }> = {
  "no-history": {
    title: "Nothing copied yet",
    lines: ["Tervo saves what you copy while it’s running.", "Press ⌘C anywhere to start."],
  },
  failed: {
    title: "Something went wrong",
    lines: ["Tervo couldn’t open Smart Paste. Nothing was changed.", "Try again, or restart Tervo if this keeps happening."],
  },
};

export function emptyTexts(reason: string, platform?: KeyboardPlatform): { title: string; lines: [string, string] } {
  const texts = EMPTY_TEXTS[reason] ?? EMPTY_TEXTS.failed;
  return { title: texts.title, lines: [texts.lines[0], systemKeyText(texts.lines[1], platform)] };
}

export function ageLabel(now: number, capturedAt: number): string {
  const m = Math.round((now - capturedAt) / 60_000);
  if (m < 1) return "just now";
  if (m < 60) return `${m}m ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h}h ago`;
  return `${Math.round(h / 24)}d ago`;
}

export function popupTypeBadge(item: ClipboardItemDto): string {
  if (item.kind === "image") return "IMAGE";
  if (item.kind === "files") return "FILE";
  if (item.kind === "object") return "OBJECT";
  if (itemColor(item)) return "COLOR";
  const first = item.formats[0];
  if (!first) return "TEXT";
  if (first.category === "code" && first.language) return `CODE:${first.language.toUpperCase()}`;
  return first.format.toUpperCase() || "TEXT";
}

export interface WarningChips {
  chips: EntityCount[];
  more: number;
  tooltip: string;
}

export function warningChips(outputDestroys: ActionDto["outputDestroys"], entities: readonly Entity[] | undefined): WarningChips | null {
  if (!Array.isArray(outputDestroys) || !entities) return null;
  const present = countByKind(entities.map((e) => e.type).filter((type) => outputDestroys.includes(type)));
  if (present.length === 0) return null;
  return {
    chips: present.slice(0, 3),
    more: Math.max(0, present.length - 3),
    tooltip: present.map((c) => entityCountLabel(c, "warning")).join(", "),
  };
}

export const DRAFT_LIMIT_BYTES = 8 * 1024 * 1024;

// Whether a draft's UTF-8 form passes 8 MiB; counts only when it may, and
// stops as soon as the limit is passed.
export function draftTooLarge(text: string): boolean {
  if (text.length * 3 <= DRAFT_LIMIT_BYTES) return false;
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
    if (bytes > DRAFT_LIMIT_BYTES) return true;
  }
  return false;
}

// The footer's and the first row's words, by whether the popup can paste.
export interface PasteWords {
  firstRow: string;
  dimmedHint: string;
  original: { label: string; aria: string };
  apply: { label: string; aria: string };
}

export function pasteWords(item: ClipboardItemDto, canPaste: boolean): PasteWords {
  const firstRow = canPaste ? "Paste as copied" : "Copy unchanged";
  const dimmedHint =
    item.kind === "text"
      ? `The queued chain applies on ↵. Uncheck it to ${canPaste ? "paste as copied" : "copy unchanged"}.`
      : `The queued chain applies on ↵. ${keyLabel("alt+enter")} still ${canPaste ? "pastes as copied" : "copies unchanged"}.`;
  let original: PasteWords["original"];
  if (item.kind === "text") {
    original = {
      label: "original as plain text",
      aria: canPaste ? "Paste the original as plain text" : "Copy the original as plain text",
    };
  } else if (item.kind === "object" && item.preview) {
    original = canPaste
      ? { label: "paste as picture", aria: "Paste as a picture instead of the original object" }
      : { label: "copy as picture", aria: "Copy as a picture instead of the original object" };
  } else {
    original = canPaste ? { label: "paste as copied", aria: "Paste as copied" } : { label: "copy unchanged", aria: "Copy unchanged" };
  }
  const apply = canPaste
    ? { label: "paste", aria: "Apply chain and paste" }
    : { label: "copy result", aria: "Apply chain and copy the result" };
  return { firstRow, dimmedHint, original, apply };
}

export function sameIds(a: readonly string[] | null | undefined, b: readonly string[] | null | undefined): boolean {
  if (!a || !b) return a === b;
  return a.length === b.length && a.every((id, i) => id === b[i]);
}
