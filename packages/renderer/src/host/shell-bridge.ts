// The host API inside the desktop shell: every method invokes one command of
// the core through __SHELL__ or subscribes to one of its events.
import { HostError, normalizeHostError } from "./host-error";
import type {
  ActionDto,
  ClipboardItemDto,
  CollectionDto,
  FilePreviewDto,
  HistoryQueryDto,
  LogOptions,
  PasteStackState,
  PauseState,
  PermissionStatus,
  PreviewResultDto,
  ProcessResultDto,
  ShortcutRegistration,
  TargetWindow,
} from "./types";

type Unlisten = () => void;
type Handler<T> = (payload: T) => void;

interface ShellEvent {
  payload: unknown;
}

interface ShellGlobal {
  core: { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };
  event: { listen(event: string, handler: (event: ShellEvent) => void): Promise<() => unknown> };
}

declare global {
  interface Window {
    __SHELL__?: ShellGlobal;
    __SHELL_INTERNALS__?: unknown;
  }
}

export const TEXT_LIMIT = 500;
const STACK_FRAMES = 5;

function shell(): ShellGlobal {
  const global = window.__SHELL__;
  if (!global || typeof global.core?.invoke !== "function") {
    throw new HostError("invalid-state", "the shell's global __SHELL__ is missing");
  }
  return global;
}

async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    const { core } = shell();
    const result = args === undefined ? core.invoke(command) : core.invoke(command, args);
    return (await result) as T;
  } catch (error) {
    throw normalizeHostError(error);
  }
}

// Registrations that have not settled yet; ready calls wait for them.
const pending = new Set<Promise<unknown>>();

function subscribe<T>(event: string, handler: Handler<T>): Unlisten {
  const { event: events } = shell();
  let registration: Promise<() => unknown>;
  try {
    registration = Promise.resolve(events.listen(event, (e) => handler(e.payload as T)));
  } catch (error) {
    registration = Promise.reject(error);
  }
  pending.add(registration);
  const settle = () => pending.delete(registration);
  registration.then(settle, settle);
  return () => {
    registration.then(
      (unlisten) => {
        try {
          void Promise.resolve(unlisten()).catch(() => {});
        } catch {
          // ending a subscription never fails the caller
        }
      },
      () => {},
    );
  };
}

async function ready<T>(command: string): Promise<T> {
  await Promise.allSettled([...pending]);
  return invoke<T>(command);
}

function notImplemented(name: string): Promise<never> {
  return Promise.reject(new HostError("invalid-state", `${name} not implemented (M8.1)`));
}

// A text through the 500-character limit.
export function capText(text: string): string {
  const length = [...text].length;
  return length > TEXT_LIMIT ? `<truncated, len=${length}>` : text;
}

// The stack cutter: the header line and frames, or, with `dropHeader`, the
// frames from the first "at " line on; at most 5 frames either way.
export function trimStackFrames(stack: string, dropHeader = false): string {
  const lines = stack.split("\n");
  if (!dropHeader) return lines.slice(0, STACK_FRAMES + 1).join("\n");
  let first = lines.findIndex((line) => /^\s+at /.test(line));
  if (first < 0) first = 0;
  return lines.slice(first, first + STACK_FRAMES).join("\n");
}

export interface LogRecord {
  level: "info" | "warn" | "error" | "debug";
  name: string;
  payload?: Record<string, unknown>;
  err?: { class: string; message?: string; stack?: string };
}

function filterPayload(payload: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(payload)) {
    if (typeof value === "string") out[key] = capText(value);
    else if (typeof value === "number" || typeof value === "boolean" || value === null || value === undefined) {
      out[key] = value;
    }
  }
  return out;
}

const DENIED = /^([A-Za-z0-9_-]+\.[A-Za-z0-9_-]+) not allowed\b/;

function describeError(err: unknown): LogRecord["err"] {
  if (err instanceof HostError) {
    const out: NonNullable<LogRecord["err"]> = { class: "HostError", message: capText(err.message) };
    if (err.stack) out.stack = trimStackFrames(err.stack);
    return out;
  }
  if (err instanceof Error) {
    const out: NonNullable<LogRecord["err"]> = { class: err.name || "Error" };
    if (err.stack) out.stack = trimStackFrames(err.stack, true);
    return out;
  }
  if (typeof err === "string") {
    const denied = DENIED.exec(err);
    if (denied) return { class: "IpcDenied", message: denied[1] };
  }
  return { class: err === null ? "object" : typeof err };
}

export function logRecord(level: LogRecord["level"], name: string, opts?: LogOptions): LogRecord {
  const record: LogRecord = { level, name };
  if (opts && opts.payload !== undefined && opts.payload !== null && typeof opts.payload === "object") {
    record.payload = filterPayload(opts.payload);
  }
  if (opts && "err" in opts && opts.err !== undefined) record.err = describeError(opts.err);
  return record;
}

function send(level: LogRecord["level"], name: string, opts?: LogOptions): void {
  try {
    const global = window.__SHELL__;
    if (!global || typeof global.core?.invoke !== "function") return;
    const msg = logRecord(level, name, opts);
    void Promise.resolve(global.core.invoke("log_write", { msg })).catch(() => {});
  } catch {
    // logging never throws
  }
}

export function createShellHostAPI() {
  return {
    clipboard: {
      readCurrent: (): Promise<ClipboardItemDto | null> => notImplemented("clipboard.readCurrent"),
      writeText: (text: string, opts?: { html?: string }) =>
        invoke<null>("clipboard_write_text", { text, html: opts?.html }),
      writeItem: (id: string, opts?: { plain?: boolean }) =>
        invoke<null>("clipboard_write_item", { id, plain: opts?.plain }),
      onCapture: (h: Handler<ClipboardItemDto>) => subscribe("clipboard:capture", h),
    },
    storage: {
      list: (query: HistoryQueryDto) => invoke<ClipboardItemDto[]>("storage_list", { query }),
      count: (query: HistoryQueryDto) => invoke<number>("storage_count", { query }),
      get: (id: string) => invoke<ClipboardItemDto | null>("storage_get", { id }),
      getListItem: (id: string, listQuery: HistoryQueryDto) =>
        invoke<ClipboardItemDto | null>("storage_get", { id, listQuery }),
      getFilePreview: (id: string) => invoke<FilePreviewDto | null>("storage_get_file_preview", { id }),
      loadFilePreview: (id: string) => invoke<FilePreviewDto | null>("storage_load_file_preview", { id }),
      delete: (ids: string[]) => invoke<null>("storage_delete", { ids }),
      clear: (filter?: HistoryQueryDto) => invoke<null>("storage_clear", { filter }),
      setText: (id: string, text: string) => invoke<null>("storage_set_text", { id, text }),
      insertDerived: (): Promise<string> => notImplemented("storage.insertDerived"),
      setPinned: (id: string, pinned: boolean) => invoke<null>("storage_set_pinned", { id, pinned }),
      setManualSecretFlag: (id: string, flagged: boolean) =>
        invoke<null>("storage_set_manual_secret_flag", { id, flagged }),
      getSourceAppSuggestions: () =>
        invoke<{ name: string; appKey: string | null }[]>("storage_get_source_app_suggestions"),
      getKnownSourceApps: () => invoke<string[]>("storage_get_known_source_apps"),
      getKnownFacetValues: (kind: "format" | "language" | "entity") =>
        invoke<string[]>("storage_get_known_facet_values", { kind }),
      exportHistory: () => invoke<string | null>("storage_export_history"),
      onItemAdded: (h: Handler<ClipboardItemDto>) => subscribe("storage:item-added", h),
      onItemUpdated: (h: Handler<ClipboardItemDto>) => subscribe("storage:item-updated", h),
      onItemRemoved: (h: Handler<string>) => subscribe("storage:item-removed", h),
    },
    collections: {
      list: () => invoke<CollectionDto[]>("collections_list"),
      create: (name: string) => invoke<CollectionDto>("collections_create", { name }),
      rename: (id: string, name: string) => invoke<CollectionDto | null>("collections_rename", { id, name }),
      remove: (id: string) => invoke<null>("collections_remove", { id }),
      reorder: (ids: string[]) => invoke<null>("collections_reorder", { ids }),
      assign: (itemId: string, collectionId: string | null) =>
        invoke<null>("collections_assign", { itemId, collectionId }),
      onChanged: (h: Handler<CollectionDto[]>) => subscribe("collections:changed", h),
    },
    pasteStack: {
      getState: () => ready<PasteStackState>("paste_stack_get_state"),
      onStateChanged: (h: Handler<PasteStackState>) => subscribe("pasteStack:state-changed", h),
      onNotAdded: (h: Handler<unknown>) => subscribe("pasteStack:not-added", h),
      setOpen: (open: boolean) => invoke<null>("paste_stack_set_open", { open }),
      setCollecting: (on: boolean) => invoke<null>("paste_stack_set_collecting", { on }),
      pasteNext: () => invoke<string>("paste_stack_paste_next"),
      paste: (slotId: string) => invoke<string>("paste_stack_paste", { slotId }),
      pasteAll: () => invoke<string>("paste_stack_paste_all"),
      remove: (slotId: string) => invoke<null>("paste_stack_remove", { slotId }),
      reverse: () => invoke<null>("paste_stack_reverse"),
      move: (slotId: string, index: number) => invoke<null>("paste_stack_move", { slotId, index }),
      clear: () => invoke<null>("paste_stack_clear"),
      startOver: () => invoke<null>("paste_stack_start_over"),
      getItems: () => invoke<ClipboardItemDto[]>("paste_stack_get_items"),
      toggleCollection: (collectionId: string) =>
        invoke<unknown>("paste_stack_toggle_collection", { collectionId }),
      add: (itemId: string) => invoke<string>("paste_stack_add", { itemId }),
      savePlan: () => invoke<unknown>("paste_stack_save_plan"),
      save: (destination: { kind: "new"; name: string } | { kind: "existing"; collectionId: string }, token: string) =>
        invoke<CollectionDto>("paste_stack_save", { destination, token }),
    },
    settings: {
      get: <T = unknown>(key: string) => invoke<T>("settings_get", { key }),
      set: (key: string, value: unknown) => invoke<null>("settings_set", { key, value }),
      getAll: () => invoke<Record<string, unknown>>("settings_get_all"),
      onChanged: <T = unknown>(key: string, h: Handler<T>) =>
        subscribe<{ key: string; value: T }>("settings:changed", (payload) => {
          if (payload && typeof payload === "object" && payload.key === key) h(payload.value);
        }),
    },
    theme: {
      getAccent: () => invoke<string>("theme_get_accent"),
      onAccentChanged: (h: Handler<string>) => subscribe("theme:accent-changed", h),
    },
    pause: {
      getState: () => ready<PauseState>("pause_get_state"),
      pause: (duration: string) => invoke<null>("pause_pause", { duration }),
      resume: () => invoke<null>("pause_resume"),
      onStateChanged: (h: Handler<PauseState>) => subscribe("pause:state-changed", h),
    },
    actions: {
      catalog: () => invoke<unknown[]>("actions_catalog"),
      process: (itemId: string, target: TargetWindow | null, surface: string) =>
        invoke<ProcessResultDto>("actions_process", { itemId, target, surface }),
      preview: (itemId: string, actionIds: string[], target: TargetWindow | null, surface: string) =>
        invoke<PreviewResultDto>("actions_preview", { itemId, actionIds, target, surface }),
      apply: (itemId: string, actionIds: string[], target: TargetWindow | null, surface: string) =>
        invoke<{ text?: string; altHtml?: string }>("actions_apply", { itemId, actionIds, target, surface }),
      saveEdit: (itemId: string, text: string, actionIds: string[], target: TargetWindow | null, surface: string) =>
        invoke<ClipboardItemDto>("actions_save_edit", { itemId, text, actionIds, target, surface }),
    },
    paste: {
      apply: (text: string, opts?: { synthKeystroke?: boolean; html?: string }) =>
        invoke<null>("paste_apply", { text, synthKeystroke: opts?.synthKeystroke ?? true, html: opts?.html }),
      applyItem: (id: string, opts?: { synthKeystroke?: boolean; plain?: boolean }) =>
        invoke<null>("paste_apply_item", {
          id,
          synthKeystroke: opts?.synthKeystroke ?? true,
          plain: opts?.plain ?? false,
        }),
    },
    smartPaste: {
      onShow: (h: Handler<unknown>) => subscribe("smart-paste:show", h),
      onShowEmpty: (h: Handler<unknown>) => subscribe("smart-paste:show-empty", h),
      onDismiss: (h: Handler<unknown>) => subscribe("smart-paste:dismissed", h),
      notifyReady: () => ready<unknown>("smart_paste_notify_ready"),
      notifyChain: (itemId: string, chain: string[]) => invoke<null>("smart_paste_notify_chain", { itemId, chain }),
      notifyDraft: (itemId: string, draft: string | null, chain: string[]) =>
        invoke<null>("smart_paste_notify_draft", { itemId, draft, chain }),
    },
    history: {
      onShow: (h: Handler<{ target: TargetWindow | null }>) => subscribe("history:show", h),
      notifyReady: () => ready<{ target: TargetWindow | null } | null>("history_notify_ready"),
    },
    shortcuts: {
      list: () => ready<ShortcutRegistration[]>("shortcuts_list"),
      onStateChanged: (h: Handler<ShortcutRegistration>) => subscribe("shortcuts:state-changed", h),
      onFired: (h: Handler<unknown>) => subscribe("shortcuts:fired", h),
      pasteApp: () => invoke<{ installed: boolean; running: boolean }>("shortcuts_paste_app"),
    },
    icons: {
      getForApp: (appKey: string) => invoke<string | null>("icons_get_for_app", { appKey }),
    },
    blocklist: {
      pickApp: () => invoke<{ appKey: string; label: string } | null>("blocklist_pick_app"),
      resolve: (entries: unknown[]) =>
        invoke<{ installed: boolean; iconUrl: string | null; label: string | null }[]>("blocklist_resolve", {
          entries,
        }),
    },
    windows: {
      openHistory: (target?: TargetWindow | null) => invoke<null>("windows_open_history", { target: target ?? null }),
      openSettings: (section?: string | null) => invoke<null>("windows_open_settings", { section: section ?? null }),
      onSettingsNavigate: (h: Handler<string>) => subscribe("settings:navigate", h),
      closeSelf: () => invoke<null>("windows_close_self"),
      hideSelf: () => invoke<null>("windows_hide_self"),
      setAlwaysOnTop: (on: boolean) => invoke<null>("windows_set_always_on_top", { on }),
      toggleSelfZoom: () => invoke<null>("windows_toggle_self_zoom"),
      startDrag: () => invoke<null>("windows_start_drag"),
    },
    updates: {
      getState: () => invoke<{ kind: string; [field: string]: unknown }>("updates_get_state"),
      checkNow: () => invoke<null>("updates_check_now"),
      downloadUpdate: () => invoke<null>("updates_download"),
      installAndRestart: () => invoke<null>("updates_install_and_restart"),
      onStateChanged: (h: Handler<{ kind: string; [field: string]: unknown }>) => subscribe("updates:state-changed", h),
    },
    notice: {
      getActive: () => invoke<unknown>("notice_get_active"),
      onChanged: (h: Handler<unknown>) => subscribe("notice:changed", h),
      dismiss: (id: string) => invoke<null>("notice_dismiss", { id }),
    },
    permissions: {
      query: (permission: string) => invoke<PermissionStatus>("permissions_query", { permission }),
      request: (permission: string) => invoke<PermissionStatus>("permissions_request", { permission }),
      openSettings: (permission: string) => invoke<null>("permissions_open_settings", { permission }),
      onStateChanged: (h: Handler<{ permission: string; status: PermissionStatus }>): Unlisten => {
        void invoke("permissions_subscribe").catch(() => {});
        const end = subscribe("permissions:state-changed", h);
        return () => {
          end();
          void invoke("permissions_unsubscribe").catch(() => {});
        };
      },
    },
    log: {
      event: (name: string, opts?: LogOptions) => send("info", name, opts),
      warn: (name: string, opts?: LogOptions) => send("warn", name, opts),
      error: (name: string, opts?: LogOptions) => send("error", name, opts),
      debug: (name: string, opts?: LogOptions) => send("debug", name, opts),
    },
    app: {
      getVersion: () => invoke<{ app: string; engine: string }>("app_get_version"),
      getPlatform: () => invoke<{ os: string; arch: string }>("app_get_platform"),
      quit: () => invoke<null>("app_quit"),
      openExternal: (url: string) => invoke<null>("app_open_external", { url }),
      openLogsFolder: () => invoke<null>("app_open_logs_folder"),
      getSupportEmail: () => invoke<string>("app_get_support_email"),
      getReleaseHost: () => invoke<string>("app_get_release_host"),
      contactSupport: () => invoke<null>("app_contact_support"),
      reportBug: () => invoke<null>("app_report_bug"),
      getAttributions: () => invoke<unknown>("app_get_attributions"),
    },
  };
}

export type HostApi = ReturnType<typeof createShellHostAPI>;
export type { ActionDto };
