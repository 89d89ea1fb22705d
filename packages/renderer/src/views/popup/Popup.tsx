// The Smart Paste popup page: the handshake with the core, the idle and empty
// states, and one session view per show (rebuilt from scratch each time).
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { RenderCrashBoundary } from "../../boot/boot-components";
import { dropHeldKeys, holdKeys, releaseKeys, setHeldKeysPassing } from "../../boot/held-keys";
import { useOpenSettingsShortcut } from "../../shared/use-open-settings-shortcut";
import { matchesCombo, parseCombo } from "../../shared/key-map";
import { useShortcutKeys } from "../../shared/use-shortcut-keys";
import { closePopup } from "./close-popup";
import { classifyPayload, dismissalClears, emptyTexts, type PopupView, type SessionEvent } from "./popup-model";
import { PopupSession } from "./Session";
import styles from "./popup.module.css";

export function ProductMark({ width }: { width?: number }) {
  return (
    <svg role="img" aria-label="Tervo" width={width ?? 56} viewBox="0 0 64 64" className={styles.mark}>
      <rect x="14" y="10" width="36" height="46" rx="7" fill="none" stroke="currentColor" strokeWidth="3.5" />
      <rect x="24" y="5" width="16" height="10" rx="3" fill="currentColor" />
      <path d="M22 30h20M22 39h14" stroke="currentColor" strokeWidth="3.5" strokeLinecap="round" />
    </svg>
  );
}

// Keys the idle page acts on itself, which are never held for a view.
const IDLE_KEYS = ["escape", "meta+,"].map(parseCombo);

function usePageHidden(): boolean {
  const [hidden, setHidden] = useState(() => typeof document !== "undefined" && document.visibilityState === "hidden");
  useEffect(() => {
    const change = () => {
      setHidden(document.visibilityState === "hidden");
      // Keys pressed for a popup that went away are not kept for the next one.
      if (document.visibilityState === "hidden") dropHeldKeys();
    };
    document.addEventListener("visibilitychange", change);
    return () => document.removeEventListener("visibilitychange", change);
  }, []);
  return hidden;
}

function IdleView({ hidden }: { hidden: boolean }) {
  return (
    <div className={styles.idle} data-view="popup" data-state="idle" data-page-hidden={hidden || undefined}>
      <ProductMark />
    </div>
  );
}

// The first session a page draws costs it far more than later ones: the
// session's code runs for the first time, its styles and fonts are resolved
// and its settings read. So, once the page has booted, one session of a
// made-up text item is laid out, unseen and inert, and taken down again a
// moment later: the first summon then draws like a later one. A failure of
// its drawing only ends it.
const REHEARSAL_MS = 500;
const REHEARSAL: SessionEvent = {
  item: {
    id: "",
    kind: "text",
    text: "Lorem ipsum dolor sit amet, consectetur adipiscing elit",
    formats: [],
    entities: [],
    manualSecret: false,
    capturedAt: 0,
    updatedAt: 0,
    pinned: false,
    collectionId: null,
  },
  result: { itemKind: "text", formats: [], entities: [], actions: [] },
  target: null,
  accessibilityGranted: false,
  summonSeq: -1,
};

function Rehearsal({ onDone }: { onDone: () => void }) {
  const box = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    // Reading a size makes the engine resolve the styles and lay it out now.
    void box.current?.offsetHeight;
  }, []);
  useEffect(() => {
    const timer = window.setTimeout(onDone, REHEARSAL_MS);
    return () => window.clearTimeout(timer);
  }, [onDone]);
  return (
    <div ref={box} className={styles.rehearsal} aria-hidden="true" data-rehearsal="">
      <PopupSession event={REHEARSAL} draftRowId={null} onRetarget={ignoreRetarget} rehearsal />
    </div>
  );
}

function ignoreRetarget() {}

function EmptyView({ reason }: { reason: string }) {
  const texts = emptyTexts(reason);
  return (
    <div className={styles.emptyPanel} data-view="popup" data-state="empty">
      <ProductMark width={104} />
      <h1 className={styles.emptyTitle}>{texts.title}</h1>
      <p className={styles.emptyLine}>{texts.lines[0]}</p>
      <p className={styles.emptyLine}>{texts.lines[1]}</p>
    </div>
  );
}

export default function Popup() {
  const [view, setView] = useState<PopupView>(null);
  const [sessionCount, setSessionCount] = useState(0);
  const [draftRowId, setDraftRowId] = useState<string | null>(null);
  const viewRef = useRef<PopupView>(null);
  viewRef.current = view;
  const hidden = usePageHidden();
  const [rehearsed, setRehearsed] = useState(false);
  const endRehearsal = useCallback(() => setRehearsed(true), []);
  // A real session drawn first leaves nothing to rehearse.
  useEffect(() => {
    if (view !== null) setRehearsed(true);
  }, [view]);

  const show = useCallback((event: SessionEvent) => {
    const next: PopupView = { kind: "session", event };
    viewRef.current = next;
    setView(next);
    setDraftRowId(null);
    setSessionCount((n) => n + 1);
  }, []);
  const showEmpty = useCallback((reason: string, summonSeq: number) => {
    const next: PopupView = { kind: "empty", reason, summonSeq };
    viewRef.current = next;
    setView(next);
    setDraftRowId(null);
  }, []);
  const handle = useCallback(
    (payload: unknown) => {
      const found = classifyPayload(payload);
      if (found.kind === "show") show(found.payload);
      else if (found.kind === "empty") showEmpty(found.payload.reason, found.payload.summonSeq);
    },
    [show, showEmpty],
  );

  useEffect(() => {
    const api = window.tervo.smartPaste;
    const ends = [
      api.onShow((p) => {
        const found = classifyPayload(p);
        if (found.kind === "show") show(found.payload);
      }),
      api.onShowEmpty((p) => {
        const found = classifyPayload(p);
        if (found.kind === "empty") showEmpty(found.payload.reason, found.payload.summonSeq);
        else if (p && typeof p === "object") showEmpty("failed", Number((p as { summonSeq?: unknown }).summonSeq) || 0);
      }),
      api.onDismiss((p) => {
        const seq = p && typeof p === "object" ? (p as { summonSeq?: unknown }).summonSeq : undefined;
        const clears = dismissalClears(viewRef.current, seq);
        // Keys held for a popup that went away are not kept for the next one.
        if (clears || viewRef.current === null) dropHeldKeys();
        if (clears) {
          viewRef.current = null;
          setView(null);
        }
      }),
    ];
    let live = true;
    api.notifyReady().then(
      (answer) => {
        if (live) handle(answer);
      },
      (err: unknown) => window.tervo.log.warn("popup.notify-ready.failed", { err }),
    );
    return () => {
      live = false;
      for (const end of ends) end();
    };
  }, [handle, show, showEmpty]);

  // Keys pressed before a view was drawn reach it once it is (its own key
  // map and focus are set by then: a child's effects run before these).
  useEffect(() => {
    setHeldKeysPassing((event) => IDLE_KEYS.some((combo) => matchesCombo(combo, event)));
  }, []);
  useEffect(() => {
    if (view === null) holdKeys();
    else releaseKeys();
  }, [view]);

  useOpenSettingsShortcut();
  useShortcutKeys([
    [
      "escape",
      () => {
        if (viewRef.current === null || viewRef.current.kind === "empty") closePopup();
      },
    ],
  ]);

  const retarget = useCallback((event: SessionEvent, newRowId: string) => {
    const next: PopupView = { kind: "session", event };
    viewRef.current = next;
    setView(next);
    setDraftRowId(newRowId);
    setSessionCount((n) => n + 1);
  }, []);

  if (view === null) {
    return (
      <>
        <IdleView hidden={hidden} />
        {!rehearsed && (
          <RenderCrashBoundary surface="popup-rehearsal" fallback={null} onError={endRehearsal}>
            <Rehearsal onDone={endRehearsal} />
          </RenderCrashBoundary>
        )}
      </>
    );
  }
  if (view.kind === "empty") return <EmptyView reason={view.reason} />;
  return (
    <RenderCrashBoundary key={sessionCount} surface="popup-session" fallback={null} onError={closePopup}>
      <PopupSession event={view.event} draftRowId={draftRowId} onRetarget={retarget} />
    </RenderCrashBoundary>
  );
}
