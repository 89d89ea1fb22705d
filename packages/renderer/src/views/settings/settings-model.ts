// What the Settings window shows, computed without React: the update button,
// the update error lines, the visible control characters of action examples,
// the auto-purge choices, blocklist labels and order, the collections' order
// and the text that confirms deleting a collection.
import type { HistoryQueryDto } from "../../host/types";

// Named until the host says which release host this copy reads (its
// installed tree's).
export const SOME_RELEASE_HOST = "Tervo’s release host";
export const PRODUCT_SITE = "tervo.app";
export const CHANGELOG_URL = `https://${PRODUCT_SITE}/changelog`;

// ---- updates -----------------------------------------------------------------

export interface UpdateStateDto {
  kind: string;
  version?: string;
  progressPercent?: number;
  phase?: string;
  reason?: string;
  [field: string]: unknown;
}

export type UpdateView = "loading" | "unavailable" | UpdateStateDto;

// Said when the host gives no reason why this copy does not update itself.
export const NO_SELF_UPDATE = "This copy of Tervo doesn’t update itself.";

export type UpdateCommand = "check" | "download" | "install";

export interface UpdateButtonModel {
  text?: string;
  buttons: { label: string; primary?: boolean; disabled?: boolean; command?: UpdateCommand }[];
}

export function updateButtons(state: UpdateView): UpdateButtonModel {
  if (state === "loading") return { text: "Checking…", buttons: [] };
  if (state === "unavailable") return { buttons: [{ label: "Not available in this copy", disabled: true }] };
  const version = state.version ?? "";
  switch (state.kind) {
    case "idle":
      return { buttons: [{ label: "Check for updates", command: "check" }] };
    case "up-to-date":
      return {
        buttons: [
          { label: "Up to date", disabled: true },
          { label: "Check again", command: "check" },
        ],
      };
    case "checking":
      return { buttons: [{ label: "Checking…", disabled: true }] };
    case "available":
      return { buttons: [{ label: `Download ${version}`, primary: true, command: "download" }] };
    case "downloading":
      return { buttons: [{ label: `Downloading ${version}… ${state.progressPercent ?? 0}%`, disabled: true }] };
    case "ready-to-install":
      return { buttons: [{ label: "Relaunch to update", primary: true, command: "install" }] };
    case "error":
      return { buttons: [{ label: "Try again", command: "check" }] };
    default:
      return { buttons: [] };
  }
}

export function updateErrorText(phase: unknown, reason: unknown, host: string): string {
  if (phase === "install") return "Couldn’t finish installing the update. Your current version is unchanged.";
  if (phase === "download") {
    switch (reason) {
      case "offline":
        return "The download couldn’t start. Check your connection.";
      case "timed-out":
        return "The download timed out.";
      case "server":
        return "The update file couldn’t be downloaded.";
      case "signature":
        return "The download failed Tervo’s authenticity check, so it wasn’t installed. Your copy is unchanged.";
      default:
        return "Couldn’t download the update.";
    }
  }
  if (phase === "check") {
    switch (reason) {
      case "offline":
        return `Couldn’t reach ${host}. Check your connection.`;
      case "timed-out":
        return `${host} didn’t respond in time.`;
      case "server":
        return `${host} didn’t send back usable update information.`;
      default:
        return "Couldn’t check for updates.";
    }
  }
  return "Couldn’t update Tervo.";
}

// ---- action examples -----------------------------------------------------------

export interface TextRun {
  text: string;
  control: boolean;
}

const CONTROL_NAMES = [
  "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF", "VT", "FF", "CR", "SO", "SI",
  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US",
];

// The name a control picture is drawn with ("␍" is "CR"): the stock fonts
// of a Linux desktop have no control pictures.
export function controlPictureName(picture: string): string {
  const code = picture.codePointAt(0) ?? 0;
  if (code === 0x2421) return "DEL";
  if (code >= 0x2400 && code < 0x2420) return CONTROL_NAMES[code - 0x2400];
  return picture;
}

// Control characters other than line feed and tab become their Unicode
// control pictures; each run of them is one highlighted span.
export function visibleControls(text: string): TextRun[] {
  const runs: TextRun[] = [];
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    const control = (code < 0x20 && ch !== "\n" && ch !== "\t") || code === 0x7f;
    const shown = !control ? ch : code === 0x7f ? "␡" : String.fromCodePoint(0x2400 + code);
    const last = runs[runs.length - 1];
    if (last && last.control === control) last.text += shown;
    else runs.push({ text: shown, control });
  }
  return runs;
}

// ---- retention -------------------------------------------------------------------

export const PURGE_CHOICES: { value: string; label: string }[] = [
  { value: "never", label: "Never" },
  { value: "1", label: "After 1 day" },
  { value: "7", label: "After 1 week" },
  { value: "14", label: "After 2 weeks" },
  { value: "30", label: "After 1 month" },
  { value: "60", label: "After 2 months" },
  { value: "90", label: "After 3 months" },
  { value: "180", label: "After 6 months" },
  { value: "365", label: "After 1 year" },
];

export function purgeChoices(stored: number | null): { value: string; choices: { value: string; label: string }[] } {
  const value = stored === null ? "never" : String(stored);
  if (PURGE_CHOICES.some((c) => c.value === value)) return { value, choices: PURGE_CHOICES };
  return { value, choices: [...PURGE_CHOICES, { value, label: `After ${value} days` }] };
}

export function purgeValue(choice: string): number | null {
  return choice === "never" ? null : Number.parseInt(choice, 10);
}

export function lastPathComponent(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

// ---- blocklist -----------------------------------------------------------------------

export interface BlocklistEntry {
  match: "appKey" | "appName";
  value: string;
  label?: string | null;
}

export interface ResolvedBlocklistApp {
  installed: boolean;
  iconUrl: string | null;
  label: string | null;
}

export function prettifyValue(value: string): string {
  const words = value
    .replace(/\*+$/, "")
    .replace(/-/g, " ")
    .trim()
    .replace(/(^|\s)(\S)/gu, (_, space: string, first: string) => space + first.toUpperCase());
  return words === "" ? value : words;
}

export function blocklistLabel(entry: BlocklistEntry, resolved: ResolvedBlocklistApp | undefined): string {
  if (entry.label) return entry.label;
  if (resolved?.label) return resolved.label;
  return prettifyValue(entry.value);
}

// The rows: entries resolved as not installed go last, the rest keep their
// stored order.
export function blocklistRows(
  entries: BlocklistEntry[],
  resolved: ResolvedBlocklistApp[] | null,
): { entry: BlocklistEntry; index: number; app?: ResolvedBlocklistApp; missing: boolean }[] {
  const rows = entries.map((entry, index) => {
    const app = resolved && resolved.length === entries.length ? resolved[index] : undefined;
    return { entry, index, app, missing: app !== undefined && !app.installed };
  });
  return [...rows.filter((r) => !r.missing), ...rows.filter((r) => r.missing)];
}

// ---- collections ----------------------------------------------------------------------

export function displayedOrder<T extends { id: string }>(list: T[], pending: string[] | null): T[] {
  if (!pending) return list;
  const byId = new Map(list.map((c) => [c.id, c]));
  const seen = new Set<string>();
  const out: T[] = [];
  for (const id of pending) {
    const c = byId.get(id);
    if (c && !seen.has(id)) {
      out.push(c);
      seen.add(id);
    }
  }
  for (const c of list) if (!seen.has(c.id)) out.push(c);
  return out;
}

export function moveId(ids: string[], from: number, to: number): string[] {
  const out = [...ids];
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return out;
}

export const DAY_MS = 86_400_000;

export interface DeletionHost {
  getSetting: (key: string) => Promise<unknown>;
  count?: (query: HistoryQueryDto) => Promise<number>;
  logError: (name: string, err: unknown) => void;
  now: () => number;
}

function share(c: number, n: number, singular: string, plural: string): string {
  if (n === 1) return `It ${singular}`;
  if (c === n) return `All of them ${plural}`;
  if (c === 1) return `1 of them ${singular}`;
  return `${c} of them ${plural}`;
}

async function countOf(host: DeletionHost, query: HistoryQueryDto): Promise<number | null> {
  if (typeof host.count !== "function") return null;
  try {
    return await host.count(query);
  } catch (err) {
    host.logError("settings.collections.purge-count-failed", err);
    return null;
  }
}

// The description of the dialog that confirms deleting collection `id` of n items.
export async function deletionText(host: DeletionHost, id: string, n: number): Promise<string> {
  const sentences = [
    n === 1
      ? "Its 1 item stays in your history and becomes uncollected."
      : `Its ${n} items stay in your history and become uncollected.`,
  ];
  let days: unknown;
  let onQuit: unknown;
  try {
    [days, onQuit] = await Promise.all([
      host.getSetting("privacy.autoPurgeDays"),
      host.getSetting("privacy.purgeSensitiveOnQuit"),
    ]);
  } catch (err) {
    host.logError("settings.collections.purge-settings-failed", err);
    sentences.push(`${n === 1 ? "It is" : "They are"} no longer exempt from auto-purge or on-quit purge.`);
    return sentences.join(" ");
  }
  if (typeof days === "number" && days > 0) {
    const age = days === 1 ? "older than 1 day" : `older than ${days} days`;
    const c = await countOf(host, { collections: [id], pinned: false, capturedBefore: host.now() - days * DAY_MS });
    if (c !== null && c > 0) {
      sentences.push(`${share(c, n, "is", "are")} ${age}, so auto-purge will delete ${c === 1 ? "it" : "them"} within the hour.`);
    } else {
      sentences.push(`Auto-purge will delete ${n === 1 ? "it" : "each one"} once it’s ${age}.`);
    }
  }
  if (onQuit === true) {
    const c = await countOf(host, { collections: [id], pinned: false, has: ["secret"] });
    if (c === null) {
      sentences.push(
        n === 1
          ? "If it holds a secret, it will be deleted when Tervo quits."
          : "Any of them holding a secret will be deleted when Tervo quits.",
      );
    } else if (c > 0) {
      sentences.push(`${share(c, n, "holds a secret", "hold secrets")} and will be deleted when Tervo quits.`);
    }
  }
  return sentences.join(" ");
}
