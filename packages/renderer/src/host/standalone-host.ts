// The host API in a plain browser: every view runs on sample data kept in the
// page's memory, and window globals fire the core's push events by hand.
// Nothing here reaches a disk, the clipboard or another application.
import { foldName } from "../shared/collection-name";
import { matchesQuery } from "../shared/matches";
import { HostError } from "./host-error";
import type { HostApi } from "./shell-bridge";
import {
  CHAT_WINDOW,
  EXAMPLE_ACCESS_KEY,
  LOADED_AT,
  SAMPLE_COLLECTIONS,
  SAMPLE_IDS,
  TERMINAL_WINDOW,
  makeSamplePreviews,
  makeSampleItems,
} from "./standalone-samples";
import type {
  ActionDto,
  ClipboardItemDto,
  CollectionDto,
  Entity,
  FilePreviewDto,
  HistoryQueryDto,
  LogOptions,
  PasteStackState,
  PermissionStatus,
  PreviewResultDto,
  ProcessResultDto,
  TargetWindow,
} from "./types";

export const SETTINGS_DEFAULTS: Record<string, unknown> = {
  "shortcuts.smartPaste": "CommandOrControl+Shift+V",
  "shortcuts.openHistory": "CommandOrControl+Shift+H",
  "shortcuts.pauseToggle": null,
  "shortcuts.pasteStack": "Control+CommandOrControl+C",
  "shortcuts.pasteNext": "Control+CommandOrControl+V",
  "popup.placement": "window",
  "pasteStack.separator": "newline",
  "privacy.blocklist": [],
  "privacy.seededAppKeys": [],
  "privacy.autoPurgeDays": null,
  "privacy.purgeSensitiveOnQuit": false,
  "privacy.skipConfidential": true,
  "privacy.skipTransient": true,
  "startup.runAtLogin": false,
  "tray.showCopiedIndicator": true,
  "updates.checkEnabled": true,
  "updates.autoInstall": true,
  "onboarding.completedAt": null,
  "debug.verboseLogs": false,
  "theme.mode": "system",
  "actions.disabled": ["engine:escape-json-string", "engine:unescape-json-string", "engine:convert-case"],
  "ui.animateTransforms": true,
  "ui.pasteAppNoticeDismissed": false,
};

export const SUPPORT_EMAIL = "support@tervo.app";
export const STACK_CAP = 100;
const LIST_TEXT_BYTES = 20_000;

type Handler<T> = (payload: T) => void;
const nothing = () => {};
const resolved = <T>(value: T) => Promise.resolve(value);
const none = () => Promise.resolve(null);

function clone<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

class Channel<T> {
  private handlers = new Set<Handler<T>>();
  subscribe = (h: Handler<T>) => {
    const entry: Handler<T> = (payload) => h(payload);
    this.handlers.add(entry);
    return () => {
      this.handlers.delete(entry);
    };
  };
  emit(payload: T) {
    for (const h of [...this.handlers]) {
      try {
        h(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }
}

function consoleLog(level: "info" | "warn" | "error" | "debug", prefix: string) {
  return (name: string, opts?: LogOptions) => {
    const args: unknown[] = [`${prefix}${name}`, opts?.payload ?? {}];
    if (opts && opts.err !== undefined) args.push(opts.err);
    console[level](...args);
  };
}

// The base layer: fixed answers for every method.
function baseLayer(): HostApi {
  return {
    clipboard: {
      readCurrent: none,
      writeText: none,
      writeItem: none,
      onCapture: () => nothing,
    },
    storage: {
      list: () => resolved([]),
      count: () => resolved(0),
      get: none,
      getListItem: none,
      getFilePreview: none,
      loadFilePreview: none,
      delete: none,
      clear: none,
      setText: none,
      insertDerived: () => resolved(`mock-derived-${Date.now()}`),
      setPinned: none,
      setManualSecretFlag: none,
      // Not offered by this host: the promise never settles.
      getSourceAppSuggestions: () => new Promise(() => {}),
      getKnownSourceApps: () => resolved([]),
      getKnownFacetValues: () => resolved([]),
      exportHistory: none,
      onItemAdded: () => nothing,
      onItemUpdated: () => nothing,
      onItemRemoved: () => nothing,
    },
    collections: {
      list: () => resolved([]),
      create: (name: string) => resolved({ id: `mock-col-${Date.now()}`, name, itemCount: 0, clipCount: 0, sortOrder: 0 }),
      rename: none,
      remove: none,
      reorder: none,
      assign: none,
      onChanged: () => nothing,
    },
    pasteStack: {
      getState: () =>
        resolved({ open: false, collecting: false, entries: [], nextSlotId: null, cap: STACK_CAP, openOnSlotId: null, version: 0 }),
      onStateChanged: () => nothing,
      onNotAdded: () => nothing,
      setOpen: none,
      setCollecting: none,
      pasteNext: () => resolved("nothing"),
      paste: () => resolved("nothing"),
      pasteAll: () => resolved("nothing"),
      remove: none,
      reverse: none,
      move: none,
      clear: none,
      startOver: none,
      getItems: () => resolved([]),
      toggleCollection: () => resolved({ kind: "empty" }),
      add: () => resolved("full"),
      savePlan: none,
      save: () => Promise.reject(new HostError("invalid-state", "the stack is empty")),
    },
    settings: {
      get: <T = unknown>(key: string) => resolved(clone(SETTINGS_DEFAULTS[key]) as T),
      set: none,
      getAll: () => resolved(clone(SETTINGS_DEFAULTS)),
      onChanged: () => nothing,
    },
    theme: {
      getAccent: () => resolved("#0a84ff"),
      onAccentChanged: () => nothing,
    },
    pause: {
      getState: () => resolved({ paused: false, reason: null }),
      pause: none,
      resume: none,
      onStateChanged: () => nothing,
    },
    actions: {
      catalog: () => resolved(SAMPLE_CATALOG),
      process: () =>
        resolved({ itemKind: "text", formats: [], entities: [], actions: [] } as ProcessResultDto),
      preview: () => resolved({ perStepNextActions: [], perStepTexts: [] } as PreviewResultDto),
      apply: () => resolved({}),
      saveEdit: (itemId: string, text: string) =>
        resolved({
          id: `mock-draft-${Date.now()}`,
          kind: "text",
          text,
          formats: [],
          entities: [],
          manualSecret: false,
          capturedAt: Date.now(),
          updatedAt: Date.now(),
          pinned: false,
          collectionId: null,
          parentId: itemId,
        } as ClipboardItemDto),
    },
    paste: { apply: none, applyItem: none },
    smartPaste: {
      onShow: () => nothing,
      onShowEmpty: () => nothing,
      onDismiss: () => nothing,
      notifyReady: none,
      notifyChain: none,
      notifyDraft: none,
    },
    history: { onShow: () => nothing, notifyReady: none },
    shortcuts: {
      list: () => resolved([]),
      onStateChanged: () => nothing,
      onFired: () => nothing,
      pasteApp: () => resolved({ installed: false, running: false }),
    },
    icons: { getForApp: none },
    blocklist: {
      pickApp: none,
      resolve: (entries: unknown[]) => resolved(entries.map(() => ({ installed: false, iconUrl: null, label: null }))),
    },
    windows: {
      openHistory: none,
      openSettings: none,
      onSettingsNavigate: () => nothing,
      closeSelf: none,
      hideSelf: none,
      setAlwaysOnTop: none,
      toggleSelfZoom: none,
      startDrag: none,
    },
    updates: {
      getState: () => resolved({ kind: "idle" }),
      checkNow: none,
      downloadUpdate: none,
      installAndRestart: none,
      onStateChanged: () => nothing,
    },
    notice: { getActive: none, onChanged: () => nothing, dismiss: none },
    permissions: {
      query: () => resolved("granted" as PermissionStatus),
      request: () => resolved("not-applicable" as PermissionStatus),
      openSettings: none,
      onStateChanged: () => nothing,
    },
    log: {
      event: consoleLog("info", "[event] "),
      warn: consoleLog("warn", "[warn] "),
      error: consoleLog("error", "[error] "),
      debug: consoleLog("debug", "[debug] "),
    },
    app: {
      getVersion: () => resolved({ app: "0.0.0-mock", engine: "0.0.0-mock" }),
      getPlatform: () => resolved({ os: "linux", arch: "x64" }),
      quit: none,
      openExternal: none,
      openLogsFolder: none,
      getSupportEmail: () => resolved(SUPPORT_EMAIL),
      getReleaseHost: () => resolved("releases.tervo.app"),
      contactSupport: none,
      reportBug: none,
      getAttributions: () =>
        resolved({
          generatedAt: "2026-01-01T00:00:00Z",
          licenses: [
            {
              spdx: "MIT",
              text: "Permission is hereby granted, free of charge, to any person obtaining a copy…",
              packages: [{ name: "sample-package", version: "1.0.0" }],
            },
          ],
        }),
    },
  };
}

export const SAMPLE_CATALOG = [
  {
    id: "engine:prettify-json",
    label: "Prettify JSON",
    description: "Re-indents JSON with two spaces.",
    category: "format",
    actionIds: ["engine:prettify-json"],
    safetyCritical: false,
    examples: [{ label: "Object", before: '{"a":1}', after: '{\n  "a": 1\n}' }],
  },
  {
    id: "engine:convert-case",
    label: "Convert case",
    description: "Changes the case of the text.",
    category: "text",
    actionIds: ["engine:convert-case"],
    safetyCritical: false,
    examples: [{ label: "Title", before: "hello world", after: "Hello World" }],
  },
  {
    id: "engine:redact-secrets",
    label: "Redact secrets",
    description: "Replaces secrets with their type.",
    category: "privacy",
    actionIds: ["engine:redact-secrets"],
    safetyCritical: true,
    examples: [{ label: "Access key", before: "key=AKIA…", after: "key=[aws-key]" }],
  },
  {
    id: "host:save-as-txt",
    label: "Save as .txt",
    description: "Saves the text as a file.",
    category: "export",
    actionIds: ["host:save-as-txt"],
    safetyCritical: false,
    examples: [],
  },
];

// ---- suggested actions and simulated chains --------------------------------

const CHAT_LIKE = ["Slack", "Discord", "Mail", "Outlook", "Finder", "Files", "Zoom"];
const FILES_ONLY = ["Finder", "Files"];
const CODE_BLOCK = ["Slack", "Discord", "Microsoft Teams", "Notion", "Obsidian", "Bear", "Linear", "Jira", "Mattermost"];

function action(id: string, label: string, priority: number, kind: ActionDto["kind"], extra: Partial<ActionDto> = {}): ActionDto {
  return { id, label, priority, kind, outputDestroys: "none", ...extra };
}

const A = {
  redact: () => action("engine:redact-secrets", "Redact secrets", 200, "modify", { outputDestroys: ["secret"] }),
  wrap: () => action("engine:wrap-codeblock", "Wrap in ```python code block", 110, "transform"),
  prettify: () => action("engine:prettify-json", "Prettify JSON", 90, "transform"),
  png: () => action("host:paste-as-png-file", "Paste as .png file", 80, "export", { pastes: true, reads: "row", solo: true }),
  jpg: () => action("host:paste-as-jpg-file", "Paste as .jpg file", 78, "export", { pastes: true, reads: "row", solo: true }),
  txt: (priority = 75) => action("host:paste-as-txt-file", "Paste as .txt file", priority, "export", { pastes: true, reads: "text" }),
  md: () => action("host:paste-as-md-file", "Paste as .md file", 70, "export", { pastes: true, reads: "text" }),
  asFile: (ext: string) =>
    action("host:paste-as-file", `Paste as ${ext} file`, 13, "export", { pastes: true, reads: "text" }),
  singlePath: () => action("host:single-path", "File path", 50, "transform", { reads: "row", solo: true }),
  dataUrl: () => action("host:to-data-url", "As data URL", 50, "transform", { reads: "row", solo: true }),
  contents: (priority: number) => action("host:file-contents", "File contents", priority, "transform", { reads: "row" }),
  reveal: () => action("host:reveal-in-finder", "Show in file manager", 45, "export", { reads: "row", solo: true }),
  open: () => action("host:open-in-default-app", "Open", 40, "export", { reads: "row", solo: true }),
  dedupe: () => action("engine:deduplicate-lines", "Deduplicate lines", 15, "transform"),
};

function suggestions(item: ClipboardItemDto, target: TargetWindow | null, surface: string): ProcessResultDto {
  const app = target?.appName ?? null;
  const chatLike = app !== null && CHAT_LIKE.includes(app);
  const filesOnly = app !== null && FILES_ONLY.includes(app);
  const codeBlock = app === null || CODE_BLOCK.includes(app);
  const exports = chatLike ? [A.txt(), A.md()] : [];
  let actions: ActionDto[] = [];
  let readsFileContent = false;
  let filesOnlyTargetExport: string | undefined;
  const derivedExports = () => (chatLike ? [A.asFile(".env"), A.txt(12)] : []);
  switch (item.id) {
    case SAMPLE_IDS.secret:
      actions = [A.redact(), ...exports, A.dedupe()];
      break;
    case SAMPLE_IDS.json:
      actions = [A.prettify(), ...exports, A.dedupe()];
      break;
    case SAMPLE_IDS.code:
      actions = [...(codeBlock ? [A.wrap()] : []), ...exports, A.dedupe()];
      break;
    case SAMPLE_IDS.derived:
      actions = [...derivedExports(), A.dedupe()];
      break;
    case SAMPLE_IDS.envFile: {
      const skipContents = filesOnly && surface === "smart-paste";
      actions = [
        A.redact(),
        A.singlePath(),
        ...(skipContents ? [] : [A.contents(chatLike && !filesOnly ? 20 : 70)]),
        ...derivedExports(),
        A.reveal(),
        A.open(),
      ];
      readsFileContent = true;
      break;
    }
    case SAMPLE_IDS.replaced:
      actions = [A.redact(), A.prettify(), A.singlePath(), A.open()];
      readsFileContent = true;
      break;
    default:
      if (item.kind === "image") actions = [A.dataUrl(), ...(chatLike ? [A.png(), A.jpg()] : [])];
      else if (item.kind === "files") actions = [A.reveal(), A.open()];
      else if (item.kind === "text" || (item.kind === "object" && item.text !== "")) actions = [A.dedupe()];
  }
  actions.sort((a, b) => (b.priority ?? 0) - (a.priority ?? 0));
  if (filesOnly && (item.id === SAMPLE_IDS.envFile || item.id === SAMPLE_IDS.derived)) {
    filesOnlyTargetExport = actions.find((a) => a.id === "host:paste-as-file" || a.id === "host:paste-as-txt-file")?.id;
  }
  const result: ProcessResultDto = {
    itemKind: item.kind,
    source: item.source,
    target,
    formats: item.kind === "text" || item.kind === "object" ? item.formats : [],
    entities: item.kind === "text" || item.kind === "object" ? item.entities : [],
    actions,
    readsFileContent,
  };
  if (filesOnly) result.targetTakesFilesOnly = true;
  if (filesOnlyTargetExport) result.filesOnlyTargetExport = filesOnlyTargetExport;
  return result;
}

const ACCESS_KEY = /AKIA[A-Z0-9]{16}/g;

function colorEntitiesIn(text: string): Entity[] {
  const out: Entity[] = [];
  const re = /#[0-9a-fA-F]{3,8}\b|(?:rgba?|hsla?)\([^()]*\)/g;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    out.push({ type: "color", value: m[0], position: [m.index, m.index + m[0].length] });
  }
  return out;
}

// ---- the stateful layer -----------------------------------------------------

interface StackEntry {
  slotId: string;
  itemId: string;
  pasted: boolean;
}

export function createStandaloneHostAPI(): HostApi {
  const api = baseLayer();
  const items = makeSampleItems();
  const { previews, loaded } = makeSamplePreviews(items);
  const loadedIds = new Set<string>();
  let replacedFound = false;

  const byId = (id: string) => items.find((i) => i.id === id) ?? null;

  // Collections and their ordered membership lists.
  const collections = SAMPLE_COLLECTIONS.map((c, i) => ({ ...c, sortOrder: i }));
  const members = new Map<string, string[]>(collections.map((c) => [c.id, []]));
  const oldestFirst = [...items].sort((a, b) => a.capturedAt - b.capturedAt);
  for (const item of oldestFirst) if (item.collectionId) members.get(item.collectionId)?.push(item.id);
  const put = (collectionId: string, ...ids: string[]) => {
    for (const id of ids) {
      const item = byId(id);
      if (!item) continue;
      item.collectionId = collectionId;
      members.get(collectionId)!.push(id);
    }
  };
  put("mock-col-work", SAMPLE_IDS.envFile, SAMPLE_IDS.derived);
  put("mock-col-templates", SAMPLE_IDS.code, SAMPLE_IDS.secret);
  put("mock-col-snippets", SAMPLE_IDS.screenshot, SAMPLE_IDS.mathml);
  put("mock-col-personal", SAMPLE_IDS.picture);

  const itemUpdated = new Channel<ClipboardItemDto>();
  const collectionsChanged = new Channel<CollectionDto[]>();
  const stackChanged = new Channel<PasteStackState>();
  const notAdded = new Channel<unknown>();
  const accessibility = new Channel<{ permission: string; status: PermissionStatus }>();
  const smartPasteShow = new Channel<unknown>();
  const smartPasteEmpty = new Channel<unknown>();
  const historyShow = new Channel<{ target: TargetWindow | null }>();

  const listShape = (item: ClipboardItemDto): ClipboardItemDto => {
    const copy = clone(item);
    if (copy.kind === "text") {
      const bytes = new TextEncoder().encode(copy.text).length;
      if (bytes > LIST_TEXT_BYTES) {
        copy.text = [...copy.text].slice(0, LIST_TEXT_BYTES).join("");
        copy.fullTextLength = bytes;
      }
    }
    return copy;
  };

  const collectionList = (): CollectionDto[] =>
    [...collections]
      .sort((a, b) => a.sortOrder - b.sortOrder)
      .map((c) => {
        const live = (members.get(c.id) ?? []).filter((id) => byId(id) !== null);
        return { id: c.id, name: c.name, sortOrder: c.sortOrder, itemCount: new Set(live).size, clipCount: live.length };
      });
  const announceCollections = () => collectionsChanged.emit(collectionList());

  const checkName = (raw: string, except: string | null) => {
    const name = raw.trim();
    if (name === "") throw new HostError("invalid-argument", "empty collection name");
    if ([...name].length > 64) throw new HostError("invalid-argument", "collection name too long");
    const folded = foldName(name);
    if (collections.some((c) => c.id !== except && foldName(c.name) === folded)) {
      throw new HostError("invalid-argument", `collection ${name} already exists`);
    }
    return name;
  };

  const setCollection = (itemId: string, collectionId: string | null) => {
    const item = byId(itemId);
    if (!item) return;
    item.collectionId = collectionId;
    itemUpdated.emit(listShape(item));
  };

  // The paste stack.
  const stack = {
    entries: [] as StackEntry[],
    open: true,
    collecting: true,
    toFront: false,
    openOn: null as string | null,
    version: 0,
    slots: 0,
    accessibility: "granted" as PermissionStatus,
  };
  const snapshot = (): PasteStackState => ({
    open: stack.open,
    collecting: stack.collecting,
    entries: stack.entries.map((e) => ({ ...e })),
    nextSlotId: stack.entries.find((e) => !e.pasted)?.slotId ?? null,
    cap: STACK_CAP,
    openOnSlotId: stack.openOn !== null && stack.entries.some((e) => e.slotId === stack.openOn) ? stack.openOn : null,
    version: stack.version,
  });
  const announceStack = () => {
    stack.version += 1;
    stackChanged.emit(snapshot());
  };
  const insert = (itemId: string): string => {
    if (stack.entries.length < 2) stack.toFront = false;
    stack.slots += 1;
    const entry = { slotId: String(stack.slots), itemId, pasted: false };
    if (stack.toFront) stack.entries.unshift(entry);
    else stack.entries.push(entry);
    return entry.slotId;
  };
  for (const item of items.slice(0, 5)) insert(item.id);
  const pasteOutcome = () => (stack.accessibility === "denied" ? "copied" : "pasted");

  const planToken = () => {
    const lists = [...members.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return JSON.stringify([stack.entries.map((e) => e.itemId), lists]);
  };
  const savePlan = () => {
    const stackIds = stack.entries.map((e) => e.itemId);
    const stackSet = new Set(stackIds);
    const live = (id: string) => (members.get(id) ?? []).filter((m) => byId(m) !== null);
    const moving = (except: string | null) =>
      collectionList()
        .filter((c) => c.id !== except)
        .map((c) => ({ from: c.id, rows: new Set(live(c.id).filter((m) => stackSet.has(m))).size }))
        .filter((m) => m.rows > 0);
    return {
      token: planToken(),
      newCollection: { moving: moving(null) },
      collections: collectionList().map((c) => {
        const existing = live(c.id);
        const holds = existing.some((m) => stackSet.has(m));
        return {
          collectionId: c.id,
          mode: holds ? "update" : "add",
          leaving: holds
            ? { rows: new Set(existing.filter((m) => !stackSet.has(m))).size, pastAutoPurge: null, secrets: null }
            : null,
          moving: moving(c.id),
          unchanged: holds && existing.length === stackIds.length && existing.every((m, i) => m === stackIds[i]),
          overCap: holds && existing.length > STACK_CAP,
        };
      }),
    };
  };

  // Chains.
  const runEngine = (id: string, text: string, warnings: string[]): { text: string; formats?: unknown[] } => {
    if (id === "engine:redact-secrets") {
      let count = 0;
      const out = text.replace(ACCESS_KEY, () => {
        count += 1;
        return "[aws-key]";
      });
      if (count > 0) warnings.push(`Redacted ${count} secret(s): aws-key`);
      return { text: out };
    }
    if (id === "engine:prettify-json") {
      try {
        return { text: JSON.stringify(JSON.parse(text), null, 2), formats: [{ format: "json", category: "data", confidence: 1 }] };
      } catch {
        warnings.push("prettify-json: could not parse JSON");
        return { text };
      }
    }
    if (id === "engine:wrap-codeblock") {
      return { text: "```python\n" + text + "\n```", formats: [{ format: "markdown", category: "markup", confidence: 1 }] };
    }
    if (id === "engine:deduplicate-lines") {
      return { text: [...new Set(text.split("\n"))].join("\n") };
    }
    return { text };
  };

  const simulate = (itemId: string, actionIds: string[], target: TargetWindow | null, surface: string): PreviewResultDto => {
    const item = byId(itemId);
    const offered = item ? suggestions(item, target, surface).actions : [];
    const emptyResult: PreviewResultDto = {
      perStepNextActions: actionIds.map(() => offered),
      perStepTexts: actionIds.map(() => null),
    };
    if (!item || item.kind === "image" || item.kind === "object") return emptyResult;
    const isExport = (id: string) => id.startsWith("host:paste-as") || id === "host:reveal-in-finder" || id === "host:open-in-default-app";
    if (actionIds.length > 0 && actionIds.every(isExport)) {
      return item.kind === "files" ? { ...emptyResult, fileContent: {} } : emptyResult;
    }
    let text: string;
    let steps = actionIds;
    if (item.kind === "files") {
      const first = actionIds[0];
      if (first === "host:single-path") {
        text = item.paths[0];
        steps = actionIds.slice(1);
      } else if (first && !first.startsWith("engine:") && !isExport(first) && first !== "host:file-contents") {
        return emptyResult;
      } else {
        if (item.id === SAMPLE_IDS.replaced) {
          replacedFound = true;
          throw new HostError("invalid-state", "file-changed");
        }
        const preview = previews.get(item.id)?.entries[0];
        if (!preview || preview.kind !== "text") throw new HostError("invalid-state", "file-changed");
        text = preview.text;
        if (first === "host:file-contents") steps = actionIds.slice(1);
      }
    } else {
      text = item.text;
    }
    const warnings: string[] = [];
    const perStepTexts: (string | null)[] = [];
    const perStepWarnings: string[][] = [];
    let formats: unknown[] = [];
    let exportLabels: Record<string, string> | undefined;
    for (const id of steps) {
      const before = warnings.length;
      if (id.startsWith("engine:")) {
        const out = runEngine(id, text, warnings);
        text = out.text;
        if (out.formats) formats = out.formats;
        if (id === "engine:wrap-codeblock") {
          exportLabels = { "host:paste-as-md-file": "Paste as .md file", "host:paste-as-txt-file": "Paste as .txt file" };
        }
      }
      perStepTexts.push(text);
      perStepWarnings.push(warnings.slice(before));
    }
    while (perStepTexts.length < actionIds.length) {
      perStepTexts.unshift(item.kind === "files" ? text : null);
      perStepWarnings.unshift([]);
    }
    const result: PreviewResultDto = {
      text,
      perStepNextActions: actionIds.map(() => offered),
      perStepTexts,
      perStepWarnings,
      resultFormats: formats as PreviewResultDto["resultFormats"],
      resultEntities: colorEntitiesIn(text),
    };
    if (exportLabels) result.exportLabels = exportLabels;
    if (warnings.length > 0) result.warnings = warnings;
    if (item.kind === "files") {
      const left = new RegExp(ACCESS_KEY.source).exec(text);
      result.fileContent = {
        entities: left
          ? [{ type: "secret", value: left[0], position: [left.index, left.index + left[0].length], attributes: { subtype: "aws-key" } }]
          : [],
      };
    }
    return result;
  };

  let shows = 0;
  let empties = 0;

  Object.assign(api.storage, {
    list: async (query: HistoryQueryDto) => {
      const matching = items.filter((i) => matchesQuery(query, i)).sort((a, b) => b.capturedAt - a.capturedAt);
      const offset = Math.max(0, query.offset ?? 0);
      const end = query.limit === undefined ? undefined : offset + Math.max(0, query.limit);
      return matching.slice(offset, end).map(listShape);
    },
    count: async (query: HistoryQueryDto) => items.filter((i) => matchesQuery(query, i)).length,
    get: async (id: string) => clone(byId(id)),
    getListItem: async (id: string, listQuery: HistoryQueryDto) => {
      const item = byId(id);
      return item && matchesQuery(listQuery, item) ? listShape(item) : null;
    },
    getFilePreview: async (id: string): Promise<FilePreviewDto | null> => {
      if (id === SAMPLE_IDS.replaced && replacedFound) {
        const item = byId(id);
        const name = item && item.kind === "files" ? (item.paths[0].split("/").pop() ?? "") : "";
        return { entries: [{ kind: "changed", name, byteSize: 48 }], total: 1 };
      }
      const preview = loadedIds.has(id) ? (loaded.get(id) ?? previews.get(id)) : previews.get(id);
      return clone(preview ?? null);
    },
    loadFilePreview: async (id: string): Promise<FilePreviewDto | null> => {
      const preview = previews.get(id);
      if (preview && preview.entries.some((e) => e.kind === "external")) {
        await new Promise((r) => setTimeout(r, 1200));
        return clone(loaded.get(id) ?? preview);
      }
      loadedIds.add(id);
      return api.storage.getFilePreview(id);
    },
    onItemUpdated: itemUpdated.subscribe,
  });

  Object.assign(api.collections, {
    list: async () => collectionList(),
    create: async (raw: string) => {
      const name = checkName(raw, null);
      const record = { id: `mock-col-${Date.now()}-${collections.length}`, name, sortOrder: collections.length };
      collections.push(record);
      members.set(record.id, []);
      announceCollections();
      return collectionList().find((c) => c.id === record.id)!;
    },
    rename: async (id: string, raw: string) => {
      const record = collections.find((c) => c.id === id);
      if (!record) throw new HostError("not-found", `collection ${id}`);
      record.name = checkName(raw, id);
      announceCollections();
      return collectionList().find((c) => c.id === id)!;
    },
    remove: async (id: string) => {
      const index = collections.findIndex((c) => c.id === id);
      if (index < 0) return null;
      collections.splice(index, 1);
      const list = members.get(id) ?? [];
      members.delete(id);
      for (const itemId of new Set(list)) if (byId(itemId)?.collectionId === id) setCollection(itemId, null);
      announceCollections();
      return null;
    },
    reorder: async (ids: string[]) => {
      ids.forEach((id, position) => {
        const record = collections.find((c) => c.id === id);
        if (record) record.sortOrder = position;
      });
      announceCollections();
      return null;
    },
    assign: async (itemId: string, collectionId: string | null) => {
      const item = byId(itemId);
      if (!item) throw new HostError("not-found", `item ${itemId}`);
      if (item.collectionId !== collectionId) {
        if (item.collectionId) {
          const list = members.get(item.collectionId);
          if (list) members.set(item.collectionId, list.filter((id) => id !== itemId));
        }
        if (collectionId) members.get(collectionId)?.push(itemId);
        item.collectionId = collectionId;
      }
      itemUpdated.emit(listShape(item));
      announceCollections();
      return null;
    },
    onChanged: collectionsChanged.subscribe,
  });

  Object.assign(api.pasteStack, {
    getState: async () => snapshot(),
    onStateChanged: stackChanged.subscribe,
    onNotAdded: notAdded.subscribe,
    setOpen: async (open: boolean) => {
      console.info("[standalone] pasteStack.setOpen", open, "— would close the panel");
      if (stack.open !== open) {
        stack.open = open;
        stack.collecting = open;
        if (!open) stack.openOn = null;
        announceStack();
      }
      return null;
    },
    setCollecting: async (on: boolean) => {
      if (stack.open && stack.collecting !== on) {
        stack.collecting = on;
        announceStack();
      }
      return null;
    },
    paste: async (slotId: string) => {
      const entry = stack.entries.find((e) => e.slotId === slotId);
      if (!stack.open || !entry) return "nothing";
      if (!entry.pasted) {
        entry.pasted = true;
        announceStack();
      }
      return pasteOutcome();
    },
    pasteNext: async () => {
      const entry = stack.entries.find((e) => !e.pasted);
      return entry ? api.pasteStack.paste(entry.slotId) : "nothing";
    },
    pasteAll: async () => {
      const todo = stack.entries.filter((e) => !e.pasted && byId(e.itemId)?.kind === "text");
      if (!stack.open || todo.length === 0) return "nothing";
      for (const e of todo) e.pasted = true;
      announceStack();
      return pasteOutcome();
    },
    remove: async (slotId: string) => {
      const before = stack.entries.length;
      stack.entries = stack.entries.filter((e) => e.slotId !== slotId);
      if (stack.entries.length !== before) announceStack();
      return null;
    },
    clear: async () => {
      if (stack.entries.length > 0) {
        stack.entries = [];
        announceStack();
      }
      return null;
    },
    reverse: async () => {
      if (stack.entries.length >= 2) {
        stack.entries.reverse();
        stack.toFront = !stack.toFront;
        announceStack();
      }
      return null;
    },
    move: async (slotId: string, index: number) => {
      const from = stack.entries.findIndex((e) => e.slotId === slotId);
      const to = Math.min(index, stack.entries.length - 1);
      if (from < 0 || from === to) return null;
      const [entry] = stack.entries.splice(from, 1);
      stack.entries.splice(to, 0, entry);
      announceStack();
      return null;
    },
    startOver: async () => {
      if (stack.entries.some((e) => e.pasted)) {
        for (const e of stack.entries) e.pasted = false;
        announceStack();
      }
      return null;
    },
    getItems: async () => {
      const seen = new Set<string>();
      const out: ClipboardItemDto[] = [];
      for (const e of stack.entries) {
        const item = byId(e.itemId);
        if (!item || seen.has(e.itemId)) continue;
        seen.add(e.itemId);
        out.push(clone(item));
      }
      return out;
    },
    add: async (itemId: string) => {
      if (stack.entries.length >= STACK_CAP) return "full";
      const wasClosed = !stack.open;
      const slot = insert(itemId);
      if (wasClosed) {
        stack.open = true;
        stack.collecting = true;
        stack.openOn = slot;
      }
      announceStack();
      return "added";
    },
    toggleCollection: async (collectionId: string) => {
      const list = (members.get(collectionId) ?? []).filter((id) => byId(id) !== null);
      if (list.length === 0) return { kind: "empty" };
      const covered = stack.entries.map((e) => e.itemId);
      const wanted: string[] = [];
      for (const id of list) {
        const at = covered.indexOf(id);
        if (at >= 0) covered.splice(at, 1);
        else wanted.push(id);
      }
      const room = STACK_CAP - stack.entries.length;
      const memberSet = new Set(list);
      const allMembers = stack.entries.every((e) => memberSet.has(e.itemId));
      if (wanted.length === 0 || (room <= 0 && allMembers)) {
        const before = stack.entries.length;
        stack.entries = stack.entries.filter((e) => !memberSet.has(e.itemId));
        const removed = before - stack.entries.length;
        if (removed > 0) announceStack();
        return { kind: "removed", removed };
      }
      if (room <= 0) return { kind: "full" };
      const adding = wanted.slice(0, room);
      for (const id of adding) insert(id);
      announceStack();
      return { kind: "added", added: adding.length, wanted: wanted.length, rest: wanted.length < list.length };
    },
    savePlan: async () => savePlan(),
    save: async (destination: { kind: string; name?: string; collectionId?: string }, token: string) => {
      if (stack.entries.length === 0) throw new HostError("invalid-state", "the stack is empty");
      if (token !== planToken()) {
        throw new HostError("invalid-state", "the stack or its collections changed since the save plan");
      }
      let target: { id: string };
      if (destination.kind === "new") {
        const name = checkName(destination.name ?? "", null);
        const record = { id: `mock-col-${Date.now()}-${collections.length}`, name, sortOrder: collections.length };
        collections.push(record);
        members.set(record.id, []);
        target = record;
      } else {
        const record = collections.find((c) => c.id === destination.collectionId);
        if (!record) throw new HostError("not-found", `collection ${destination.collectionId} not found`);
        target = record;
      }
      const stackIds = stack.entries.map((e) => e.itemId);
      const stackSet = new Set(stackIds);
      const existing = members.get(target.id) ?? [];
      const holds = existing.some((id) => stackSet.has(id));
      if (holds && existing.length > STACK_CAP) {
        throw new HostError("invalid-argument", `collection ${target.id} holds more clips than the stack can`);
      }
      const changed = new Set<string>();
      if (holds) {
        for (const id of existing) {
          if (!stackSet.has(id) && byId(id)?.collectionId === target.id) {
            byId(id)!.collectionId = null;
            changed.add(id);
          }
        }
        members.set(target.id, []);
      }
      for (const id of stackSet) {
        const item = byId(id);
        if (!item) continue;
        if (item.collectionId && item.collectionId !== target.id) {
          const list = members.get(item.collectionId);
          if (list) members.set(item.collectionId, list.filter((m) => m !== id));
        }
        if (item.collectionId !== target.id) changed.add(id);
        item.collectionId = target.id;
      }
      members.get(target.id)!.push(...stackIds.filter((id) => byId(id) !== null));
      announceCollections();
      for (const id of changed) {
        const item = byId(id);
        if (item) itemUpdated.emit(listShape(item));
      }
      return collectionList().find((c) => c.id === target.id)!;
    },
  });

  Object.assign(api.shortcuts, {
    list: async () => [
      { id: "paste-stack", accelerator: "Control+CommandOrControl+C", status: "registered" },
      { id: "paste-next", accelerator: "Control+CommandOrControl+V", status: "registered" },
    ],
  });

  Object.assign(api.permissions, {
    query: async () => stack.accessibility,
    onStateChanged: accessibility.subscribe,
  });

  Object.assign(api.actions, {
    process: async (itemId: string, target: TargetWindow | null, surface: string) => {
      const item = byId(itemId);
      if (!item) return { itemKind: "text", formats: [], entities: [], actions: [] } as ProcessResultDto;
      return suggestions(item, target, surface);
    },
    preview: async (itemId: string, actionIds: string[], target: TargetWindow | null, surface: string) =>
      simulate(itemId, actionIds, target ?? null, surface ?? "history"),
    apply: async (itemId: string, actionIds: string[], target: TargetWindow | null, surface: string) => {
      const result = simulate(itemId, actionIds, target ?? null, surface ?? "history");
      const last = actionIds[actionIds.length - 1] ?? "";
      const lastIsExport = last.startsWith("host:paste-as") || last === "host:reveal-in-finder" || last === "host:open-in-default-app";
      return result.text !== undefined && !lastIsExport ? { text: result.text } : {};
    },
    saveEdit: async (itemId: string, text: string) => {
      const parent = byId(itemId);
      if (!parent) throw new HostError("not-found", `item ${itemId} not found`);
      let sourceFileName: string | undefined;
      if (parent.kind === "files" && parent.paths.length === 1) sourceFileName = parent.paths[0].split("/").pop();
      else if (parent.kind === "text") sourceFileName = parent.sourceFileName;
      else throw new HostError("invalid-argument", "save_edit parent must be a text item or one file");
      const now = Date.now();
      const item: ClipboardItemDto = {
        id: `standalone-edit-${now}`,
        kind: "text",
        text,
        formats: [],
        entities: [],
        manualSecret: false,
        source: parent.source,
        capturedAt: now,
        updatedAt: now,
        pinned: false,
        collectionId: null,
        parentId: parent.id,
      };
      if (sourceFileName !== undefined) item.sourceFileName = sourceFileName;
      items.push(item);
      return clone(item);
    },
  });

  Object.assign(api.paste, {
    apply: async (...args: unknown[]) => {
      console.info("[standalone] paste.apply", ...args);
      return null;
    },
    applyItem: async (...args: unknown[]) => {
      console.info("[standalone] paste.applyItem", ...args);
      return null;
    },
  });

  Object.assign(api.smartPaste, {
    onShow: smartPasteShow.subscribe,
    onShowEmpty: smartPasteEmpty.subscribe,
    notifyChain: async (...args: unknown[]) => {
      console.info("[standalone] smartPaste.notifyChain", ...args);
      return null;
    },
  });
  Object.assign(api.history, { onShow: historyShow.subscribe });
  Object.assign(api.windows, {
    closeSelf: async () => {
      console.info("[standalone] windows.closeSelf — would hide popup in production");
      return null;
    },
  });

  const globals = window as unknown as Record<string, unknown>;
  globals.__simulateSmartPasteShow = (itemId: string = SAMPLE_IDS.secret, appName?: string) => {
    const item = byId(itemId);
    if (!item) return;
    const target: TargetWindow = appName ? { appName } : item.kind === "image" ? TERMINAL_WINDOW : CHAT_WINDOW;
    shows += 1;
    console.info("[standalone] simulating smart-paste:show", itemId);
    smartPasteShow.emit({
      item: clone(item),
      result: suggestions(item, target, "smart-paste"),
      target,
      accessibilityGranted: true,
      summonSeq: shows,
    });
  };
  globals.__simulateHistoryShow = (appName?: string) => {
    historyShow.emit({ target: appName ? { appName } : null });
  };
  globals.__simulateStackCopy = (itemId: string = items[5].id) => {
    if (!stack.open || !stack.collecting) return;
    if (stack.entries.length >= STACK_CAP) {
      notAdded.emit("cap");
      return;
    }
    insert(itemId);
    announceStack();
  };
  globals.__simulateAccessibility = (status: PermissionStatus) => {
    stack.accessibility = status;
    accessibility.emit({ permission: "accessibility", status });
  };
  globals.__simulateSmartPasteEmpty = (reason = "no-history") => {
    empties += 1;
    console.info("[standalone] simulating smart-paste:show-empty");
    smartPasteEmpty.emit({ reason, summonSeq: empties });
  };

  return api;
}

export { EXAMPLE_ACCESS_KEY, LOADED_AT };
