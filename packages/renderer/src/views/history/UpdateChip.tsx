// The strip's update chip: relaunch to finish an update, or download or
// follow one when the updater does not install by itself.
import { useEffect, useState } from "react";
import { Tooltip } from "../../shared/components";
import { useSetting } from "../../shared/use-setting";
import styles from "./history.module.css";

interface UpdateState {
  kind: string;
  version?: unknown;
  progressPercent?: unknown;
}

function useUpdateState(): UpdateState | null {
  const [state, setState] = useState<UpdateState | null>(null);
  useEffect(() => {
    let live = true;
    let heard = false;
    const end = window.tervo.updates.onStateChanged((next) => {
      if (!live || !next || typeof next !== "object") return;
      heard = true;
      setState(next);
    });
    window.tervo.updates.getState().then(
      (first) => {
        if (live && !heard && first && typeof first === "object") setState(first);
      },
      () => {},
    );
    return () => {
      live = false;
      end();
    };
  }, []);
  return state;
}

export function UpdateChip() {
  const state = useUpdateState();
  const [checkEnabled] = useSetting<boolean>("updates.checkEnabled");
  const [autoInstall] = useSetting<boolean>("updates.autoInstall");
  if (!state) return null;
  const version = typeof state.version === "string" ? state.version : "";
  const manual = checkEnabled !== undefined && autoInstall !== undefined && !(checkEnabled === true && autoInstall === true);
  const chip = (label: string, tip: string, onClick?: () => void) => (
    <Tooltip content={tip} placement="bottom">
      <span
        className={styles.chip}
        role={onClick ? "button" : undefined}
        tabIndex={-1}
        data-update-chip={state.kind}
        onMouseDown={(e) => e.preventDefault()}
        onClick={onClick}
      >
        {label}
      </span>
    </Tooltip>
  );
  const failed = (step: string) => (err: unknown) => window.tervo.log.error(`updates.${step}-failed`, { err });
  if (state.kind === "ready-to-install") {
    return chip("Relaunch to update", `Tervo ${version} is ready. Click to relaunch and finish updating.`, () => {
      window.tervo.updates.installAndRestart().catch(failed("install"));
    });
  }
  if (!manual) return null;
  if (state.kind === "available") {
    return chip("Update available", `Tervo ${version} is available. Click to download it.`, () => {
      window.tervo.updates.downloadUpdate().catch(failed("download"));
    });
  }
  if (state.kind === "downloading") {
    const percent = typeof state.progressPercent === "number" ? Math.round(state.progressPercent) : 0;
    return chip(`Downloading ${percent}%`, `Downloading Tervo ${version}…`);
  }
  return null;
}
