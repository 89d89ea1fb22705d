// Whether the separate Paste app shares Smart Paste's default chord, with the
// actions the notices about it offer.
import { useCallback, useEffect, useRef, useState } from "react";
import { formatAccelerator } from "./format-accelerator";
import { useSetting } from "./use-setting";

export const SHARED_CHORD = "CommandOrControl+Shift+V";
export const ALTERNATE_CHORD = "Control+Alt+V";
export const PASTE_APP_POLL_MS = 5000;

export type ChordState = "shared" | "alternate" | "other";

export interface PasteAppClash {
  installed: boolean;
  running: boolean;
  chord: ChordState;
  noticeOpen: boolean;
  switchToAlternate: () => void;
  switchToShared: () => void;
  dismiss: () => void;
}

// Chords compare by how they are shown, so "CmdOrCtrl+Shift+V" and
// "Shift+CommandOrControl+V" both count as the shared one.
export function chordState(accelerator: unknown): ChordState {
  if (typeof accelerator !== "string") return "other";
  const shown = formatAccelerator(accelerator, "mac");
  if (shown === formatAccelerator(SHARED_CHORD, "mac")) return "shared";
  if (shown === formatAccelerator(ALTERNATE_CHORD, "mac")) return "alternate";
  return "other";
}

function pageVisible(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

export function usePasteAppClash(): PasteAppClash {
  const [status, setStatus] = useState({ installed: false, running: false });
  const [visible, setVisible] = useState(pageVisible);
  const [smartPaste, setSmartPaste] = useSetting<string | null>("shortcuts.smartPaste");
  const [dismissed, setDismissed] = useSetting<boolean>("ui.pasteAppNoticeDismissed");
  const fetches = useRef({ seq: 0, live: true });

  const fetchStatus = useCallback(() => {
    const ask = window.tervo.shortcuts?.pasteApp;
    if (typeof ask !== "function") return;
    const state = fetches.current;
    const seq = ++state.seq;
    ask().then(
      (answer) => {
        if (!state.live || seq !== state.seq || !answer) return;
        setStatus({ installed: answer.installed === true, running: answer.running === true });
      },
      (err: unknown) => {
        window.tervo.log.error("shortcuts.paste-app.failed", { err });
      },
    );
  }, []);

  useEffect(() => {
    const state = { seq: 0, live: true };
    fetches.current = state;
    fetchStatus();
    const onFocus = () => fetchStatus();
    const onVisibility = () => {
      setVisible(pageVisible());
      if (pageVisible()) fetchStatus();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      state.live = false;
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [fetchStatus]);

  const chord = chordState(smartPaste);
  const noticeOpen = dismissed === false;
  const polling = visible && status.installed && chord === "shared" && noticeOpen;
  useEffect(() => {
    if (!polling) return;
    const timer = window.setInterval(fetchStatus, PASTE_APP_POLL_MS);
    return () => window.clearInterval(timer);
  }, [polling, fetchStatus]);

  return {
    installed: status.installed,
    running: status.running,
    chord,
    noticeOpen,
    switchToAlternate: useCallback(() => setSmartPaste(ALTERNATE_CHORD), [setSmartPaste]),
    switchToShared: useCallback(() => setSmartPaste(SHARED_CHORD), [setSmartPaste]),
    dismiss: useCallback(() => setDismissed(true), [setDismissed]),
  };
}
