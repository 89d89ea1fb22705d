// The History window's showings: the paste target each show brings, the
// counters the selection and the detail pane follow, the fade-in of a show
// and the list's visibility.
import { useEffect, useRef, useState } from "react";
import { historySkeletonPainted } from "../../boot/boot-components";
import type { TargetWindow } from "../../host/types";
import type { HistoryListModel } from "./list-model";

export interface HistoryShowing {
  target: TargetWindow | null;
  // Grows whenever the target is told again, even when it is the same.
  targetCounter: number;
  // Grows at every show.
  justShown: number;
  // Bumped by the first show of a window built ahead: the selection is made
  // again, on the newest copy.
  firstShown: number;
  // Bumped by every later show: the selection is checked against the rows the
  // list shows.
  shownAgain: number;
  // Until the window is first shown (the host may build it hidden ahead of
  // that), the selection follows the newest copy, as a first opening would.
  everShown: { readonly current: boolean };
  // True for the two frames that start a show's fade-in.
  fadeFrames: boolean;
}

export function useHistoryShowing(onShow: () => void): HistoryShowing {
  const [target, setTarget] = useState<TargetWindow | null>(null);
  const [targetCounter, setTargetCounter] = useState(0);
  const [justShown, setJustShown] = useState(0);
  const everShown = useRef(false);
  const [firstShown, setFirstShown] = useState(0);
  const [shownAgain, setShownAgain] = useState(0);
  const latestOnShow = useRef(onShow);
  latestOnShow.current = onShow;
  useEffect(() => {
    let live = true;
    const end = window.tervo.history.onShow((payload) => {
      if (!live) return;
      if (!everShown.current) setFirstShown((n) => n + 1);
      else setShownAgain((n) => n + 1);
      everShown.current = true;
      setTarget(payload?.target ?? null);
      setTargetCounter((n) => n + 1);
      setJustShown((n) => n + 1);
      latestOnShow.current();
    });
    window.tervo.history.notifyReady().then(
      (payload) => {
        if (live && payload && typeof payload === "object") {
          // A window built hidden answers its readiness before any show.
          if (document.visibilityState !== "hidden") everShown.current = true;
          setTarget(payload.target ?? null);
          setTargetCounter((n) => n + 1);
        }
      },
      () => {},
    );
    return () => {
      live = false;
      end();
    };
  }, []);

  const [fadeFrames, setFadeFrames] = useState(false);
  const firstFade = useRef(true);
  useEffect(() => {
    // The first mount fades in only when the window showed no skeleton first.
    const first = firstFade.current;
    firstFade.current = false;
    if (first && historySkeletonPainted()) return;
    setFadeFrames(true);
    let inner = 0;
    const outer = requestAnimationFrame(() => {
      inner = requestAnimationFrame(() => setFadeFrames(false));
    });
    return () => {
      cancelAnimationFrame(outer);
      cancelAnimationFrame(inner);
    };
  }, [justShown]);

  return { target, targetCounter, justShown, firstShown, shownAgain, everShown, fadeFrames };
}

// The list follows the page's visibility; `onChange` hears every change.
export function useListVisibility(model: HistoryListModel, onChange: (visible: boolean) => void): void {
  const latest = useRef(onChange);
  latest.current = onChange;
  useEffect(() => {
    const onVisibility = () => {
      const visible = document.visibilityState !== "hidden";
      model.setVisible(visible);
      latest.current(visible);
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [model]);
}
