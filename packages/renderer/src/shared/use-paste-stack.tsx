// The paste stack on the page: its state, the items of its clips, the paused
// flag, the paste-next shortcut's label, shared app icons, the collections
// list, the glyphs and the window strip buttons the History window reuses.
import { useEffect, useRef, useState } from "react";
import type { ClipboardItemDto, CollectionDto, PasteStackState, ShortcutRegistration } from "../host/types";
import type { HostApi } from "../host/shell-bridge";
import { Tooltip } from "./components";
import { formatAccelerator } from "./format-accelerator";
import { keyLabel } from "./key-map";
import { newerState } from "./paste-stack-model";
import styles from "./use-paste-stack.module.css";

export * from "./paste-stack-model";

type StackApi = HostApi["pasteStack"];

export function usePasteStackState(api: StackApi | undefined): PasteStackState | null {
  const [state, setState] = useState<PasteStackState | null>(null);
  useEffect(() => {
    if (!api) return;
    let live = true;
    const take = (next: PasteStackState | null | undefined) => {
      if (live) setState((held) => newerState(held, next));
    };
    const end = api.onStateChanged(take);
    api.getState().then(take, (err: unknown) => window.tervo.log.error("paste-stack.get-state-failed", { err }));
    return () => {
      live = false;
      end();
    };
  }, [api]);
  return state;
}

export function usePaused(): boolean | null {
  const [paused, setPaused] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    let heard = false;
    const end = window.tervo.pause.onStateChanged((s) => {
      heard = true;
      if (live) setPaused(s?.paused === true);
    });
    window.tervo.pause.getState().then(
      (s) => {
        if (live && !heard) setPaused(s?.paused === true);
      },
      (err: unknown) => {
        window.tervo.log.error("paste-stack.pause-state-failed", { err });
        if (live && !heard) setPaused(false);
      },
    );
    return () => {
      live = false;
      end();
    };
  }, []);
  return paused;
}

const NO_ITEMS: ReadonlyMap<string, ClipboardItemDto> = new Map();

export function useStackItems(api: StackApi | undefined, state: PasteStackState | null): ReadonlyMap<string, ClipboardItemDto> {
  const [items, setItems] = useState<ReadonlyMap<string, ClipboardItemDto>>(NO_ITEMS);
  const pending = useRef(new Set<string>());
  const live = useRef(true);
  const itemsRef = useRef(items);
  itemsRef.current = items;
  useEffect(() => {
    live.current = true;
    const ends = [
      window.tervo.storage.onItemAdded((item) => {
        if (item && typeof item.id === "string") setItems((m) => new Map(m).set(item.id, item));
      }),
      window.tervo.storage.onItemUpdated((item) => {
        if (!item || typeof item.id !== "string") return;
        setItems((m) => (m.has(item.id) || pending.current.has(item.id) ? new Map(m).set(item.id, item) : m));
      }),
    ];
    return () => {
      live.current = false;
      for (const end of ends) end();
    };
  }, []);

  useEffect(() => {
    if (!api || !state) return;
    const ids = new Set(state.entries.map((e) => e.itemId));
    for (const id of [...pending.current]) if (!ids.has(id)) pending.current.delete(id);
    setItems((m) => {
      const gone = [...m.keys()].filter((id) => !ids.has(id));
      if (gone.length === 0) return m;
      const next = new Map(m);
      for (const id of gone) next.delete(id);
      return next;
    });
    const missing = [...ids].filter((id) => !pending.current.has(id) && !itemsRef.current.has(id));
    if (missing.length === 0) return;
    for (const id of missing) pending.current.add(id);
    api.getItems().then(
      (answer) => {
        if (!live.current) return;
        for (const id of missing) pending.current.delete(id);
        setItems((m) => {
          let next: Map<string, ClipboardItemDto> | null = null;
          for (const item of answer ?? []) {
            const held = (next ?? m).get(item.id);
            if (held && !(item.updatedAt > held.updatedAt)) continue;
            next = next ?? new Map(m);
            next.set(item.id, item);
          }
          return next ?? m;
        });
      },
      (err: unknown) => {
        window.tervo.log.error("paste-stack.get-items-failed", { err });
        for (const id of missing) pending.current.delete(id);
      },
    );
  }, [api, state]);
  return items;
}

// undefined while loading; null when absent or when the list failed.
export function useShortcutRegistration(id: string): ShortcutRegistration | null | undefined {
  const [registration, setRegistration] = useState<ShortcutRegistration | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    let heard = false;
    const end = window.tervo.shortcuts.onStateChanged((r) => {
      if (!live || !r || r.id !== id) return;
      heard = true;
      setRegistration(r);
    });
    window.tervo.shortcuts.list().then(
      (list) => {
        if (live && !heard) setRegistration((Array.isArray(list) ? list : []).find((r) => r && r.id === id) ?? null);
      },
      (err: unknown) => {
        window.tervo.log.error("shortcuts.list-failed", { err });
        if (live && !heard) setRegistration(null);
      },
    );
    return () => {
      live = false;
      end();
    };
  }, [id]);
  return registration;
}

export function registrationAccelerator(registration: ShortcutRegistration | null | undefined): string | null {
  if (!registration || registration.status !== "registered" || !registration.accelerator) return null;
  return formatAccelerator(registration.accelerator);
}

// undefined while loading; the paste-next accelerator, or "↵".
export function usePasteNextLabel(): string | undefined {
  const registration = useShortcutRegistration("paste-next");
  if (registration === undefined) return undefined;
  return registrationAccelerator(registration) ?? "↵";
}

const iconAnswers = new Map<string, string>();
const iconRequests = new Map<string, Promise<string | null>>();

export function iconFor(appKey: string): Promise<string | null> {
  const known = iconAnswers.get(appKey);
  if (known) return Promise.resolve(known);
  let request = iconRequests.get(appKey);
  if (!request) {
    request = window.tervo.icons
      .getForApp(appKey)
      .then(
        (url) => {
          if (typeof url === "string" && url !== "") iconAnswers.set(appKey, url);
          return typeof url === "string" ? url : null;
        },
        () => null,
      )
      .finally(() => iconRequests.delete(appKey));
    iconRequests.set(appKey, request);
  }
  return request;
}

export function useAppIcon(appKey: string | null | undefined): string | null {
  const [icon, setIcon] = useState<{ key: string; url: string | null } | null>(
    appKey && iconAnswers.has(appKey) ? { key: appKey, url: iconAnswers.get(appKey)! } : null,
  );
  useEffect(() => {
    if (!appKey || iconAnswers.has(appKey)) return;
    let live = true;
    void iconFor(appKey).then((url) => {
      if (live) setIcon({ key: appKey, url });
    });
    return () => {
      live = false;
    };
  }, [appKey]);
  if (!appKey) return null;
  if (iconAnswers.has(appKey)) return iconAnswers.get(appKey)!;
  return icon && icon.key === appKey ? icon.url : null;
}

export function useCollections(enabled = true): CollectionDto[] {
  const [collections, setCollections] = useState<CollectionDto[]>([]);
  useEffect(() => {
    if (!enabled || !window.tervo.collections) return;
    let live = true;
    let heard = false;
    const end = window.tervo.collections.onChanged((list) => {
      heard = true;
      if (live && Array.isArray(list)) setCollections(list);
    });
    window.tervo.collections.list().then(
      (list) => {
        if (live && !heard && Array.isArray(list)) setCollections(list);
      },
      (err: unknown) => window.tervo.log.error("collections.list-failed", { err }),
    );
    return () => {
      live = false;
      end();
    };
  }, [enabled]);
  return collections;
}

// ---- glyphs -------------------------------------------------------------------

export function StackGlyph({ filled = false, size = 16 }: { filled?: boolean; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" className={styles.glyph}>
      <rect x="3" y="6" width="10" height="8" rx="1.5" fill={filled ? "currentColor" : "none"} stroke="currentColor" strokeWidth="1.3" />
      <path d="M4.5 4h7M6 2h4" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" />
    </svg>
  );
}

export function GearGlyph({ size = 14 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" className={styles.glyph}>
      <circle cx="8" cy="8" r="2.3" fill="none" stroke="currentColor" strokeWidth="1.3" />
      <path
        d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4"
        stroke="currentColor"
        strokeWidth="1.3"
        strokeLinecap="round"
      />
    </svg>
  );
}

export function GripIcon() {
  return (
    <svg width="8" height="14" viewBox="0 0 8 14" aria-hidden="true" className={styles.glyph}>
      {[2, 7, 12].map((y) => (
        <g key={y}>
          <circle cx="2" cy={y} r="1.1" fill="currentColor" />
          <circle cx="6" cy={y} r="1.1" fill="currentColor" />
        </g>
      ))}
    </svg>
  );
}

export interface WindowStripProps {
  pasteStack?: { open: boolean; holdsClips: boolean; shortcut?: string | null; onToggle: () => void };
  alwaysOnTop: boolean;
  onToggleAlwaysOnTop: () => void;
  onOpenSettings: () => void;
}

export function WindowStripButtons({ pasteStack, alwaysOnTop, onToggleAlwaysOnTop, onOpenSettings }: WindowStripProps) {
  const noFocus = (e: React.MouseEvent) => e.preventDefault();
  return (
    <div className={styles.strip}>
      {pasteStack && (
        <Tooltip content={pasteStack.shortcut ? `Paste Stack · ${pasteStack.shortcut}` : "Paste Stack"} placement="bottom">
          <button
            type="button"
            tabIndex={-1}
            className={styles.stripButton}
            aria-label="Paste Stack"
            aria-pressed={pasteStack.open}
            data-active={pasteStack.open || undefined}
            data-marked={(!pasteStack.open && pasteStack.holdsClips) || undefined}
            onMouseDown={noFocus}
            onClick={pasteStack.onToggle}
          >
            <StackGlyph filled={pasteStack.holdsClips} />
          </button>
        </Tooltip>
      )}
      <Tooltip content={`Keep on top · ${keyLabel("meta+t")}`} placement="bottom">
        <button
          type="button"
          tabIndex={-1}
          className={styles.stripButton}
          aria-label="Keep window on top"
          aria-pressed={alwaysOnTop}
          data-active={alwaysOnTop || undefined}
          onMouseDown={noFocus}
          onClick={onToggleAlwaysOnTop}
        >
          <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
            <path d="M8 2v9M4 6l4-4 4 4M3 14h10" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
          </svg>
        </button>
      </Tooltip>
      <Tooltip content={`Settings · ${keyLabel("meta+,")}`} placement="bottom">
        <button type="button" tabIndex={-1} className={styles.stripButton} aria-label="Settings" onMouseDown={noFocus} onClick={onOpenSettings}>
          <GearGlyph />
        </button>
      </Tooltip>
    </div>
  );
}
