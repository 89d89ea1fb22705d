// The History window's top strip: a chip for what needs the user (no paste
// permission, a shortcut shared with the Paste app, an update) and the
// window's buttons. A double click on the strip itself zooms the window.
import { useState } from "react";
import type { PasteStackState } from "../../host/types";
import { Tooltip } from "../../shared/components";
import { formatAccelerator } from "../../shared/format-accelerator";
import { AccessibilityChip } from "../../shared/item-views";
import { SHARED_CHORD } from "../../shared/use-paste-app-clash";
import { WindowStripButtons } from "../../shared/use-paste-stack";
import styles from "./history.module.css";
import { UpdateChip } from "./UpdateChip";

// Smart Paste and a running Paste app share the default chord.
function PasteAppClashChip() {
  const tip = (
    <>
      Possible shortcut conflict
      <br />
      Smart Paste and the Paste app you have open both use {formatAccelerator(SHARED_CHORD)} by default, so Smart Paste may paste nothing.
      <br />
      Click to change the shortcut in Settings.
    </>
  );
  return (
    <Tooltip content={tip} placement="bottom">
      <button
        type="button"
        tabIndex={-1}
        className={styles.chip}
        data-paste-clash
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => {
          window.tervo.windows
            .openSettings("shortcuts")
            .catch((err: unknown) => window.tervo.log.error("history.paste-clash.open-failed", { err }));
        }}
      >
        Shortcut shared with Paste
      </button>
    </Tooltip>
  );
}

// Whether the window stays on top; a refused change is taken back.
export function useKeepOnTop(): [boolean, () => void] {
  const [keepOnTop, setKeepOnTop] = useState(false);
  const toggle = () => {
    const next = !keepOnTop;
    setKeepOnTop(next);
    window.tervo.windows.setAlwaysOnTop(next).catch((err: unknown) => {
      setKeepOnTop(!next);
      window.tervo.log.warn("history.always-on-top.failed", { err });
    });
  };
  return [keepOnTop, toggle];
}

interface Props {
  denied: boolean;
  clashNotice: boolean;
  stack: PasteStackState | null;
  stackShortcut: string | null;
  keepOnTop: boolean;
  onToggleKeepOnTop(): void;
}

export function HistoryStrip({ denied, clashNotice, stack, stackShortcut, keepOnTop, onToggleKeepOnTop }: Props) {
  return (
    <header
      className={styles.strip}
      data-shell-drag-region
      onDoubleClick={(e) => {
        if (e.target !== e.currentTarget) return;
        window.tervo.windows.toggleSelfZoom().catch((err: unknown) => window.tervo.log.warn("history.zoom.failed", { err }));
      }}
    >
      <span>{denied ? <AccessibilityChip denied /> : clashNotice ? <PasteAppClashChip /> : <UpdateChip />}</span>
      <WindowStripButtons
        pasteStack={{
          open: stack?.open === true,
          holdsClips: (stack?.entries.length ?? 0) > 0,
          shortcut: stackShortcut,
          onToggle: () => {
            window.tervo.pasteStack.setOpen(!(stack?.open ?? false)).catch(() => {});
          },
        }}
        alwaysOnTop={keepOnTop}
        onToggleAlwaysOnTop={onToggleKeepOnTop}
        onOpenSettings={() => {
          window.tervo.windows.openSettings().catch(() => {});
        }}
      />
    </header>
  );
}
