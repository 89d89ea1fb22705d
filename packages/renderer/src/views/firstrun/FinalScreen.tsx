// The wizard's last screen: the three ways into Tervo.
import { useEffect, useState } from "react";
import type { ShortcutRegistration } from "../../host/types";
import { KeyChip } from "../../shared/components";
import { formatAccelerator, ShortcutRecorder } from "../../shared/format-accelerator";
import { Button } from "../settings/controls";
import { MenuBarMark } from "./TryStep";
import styles from "./firstrun.module.css";

const ROWS = [
  { id: "smart-paste", title: "Smart Paste", text: "Paste, shaped for the app you’re in.", key: "shortcuts.smartPaste", name: "Smart Paste shortcut" },
  { id: "open-history", title: "History", text: "Search everything you’ve copied.", key: "shortcuts.openHistory", name: "History shortcut" },
  { id: "paste-stack", title: "Paste Stack", text: "Copy several things, paste them in order.", key: "shortcuts.pasteStack", name: "Paste Stack shortcut" },
];

function useFinalRegistrations(): Map<string, ShortcutRegistration> | null {
  const [map, setMap] = useState<Map<string, ShortcutRegistration> | null>(null);
  useEffect(() => {
    let live = true;
    const end = window.tervo.shortcuts.onStateChanged((reg) => {
      if (!live || !reg || !ROWS.some((r) => r.id === reg.id)) return;
      setMap((prev) => (prev ? new Map(prev).set(reg.id, reg) : prev));
    });
    window.tervo.shortcuts.list().then(
      (list) => {
        if (!live || !Array.isArray(list)) return;
        setMap((prev) => {
          const next = new Map(list.filter((r) => ROWS.some((row) => row.id === r.id)).map((r) => [r.id, r] as [string, ShortcutRegistration]));
          for (const [id, reg] of prev ?? []) next.set(id, reg);
          return next;
        });
      },
      (err: unknown) => window.tervo.log.error("onboarding.finish.shortcuts.failed", { err }),
    );
    return () => {
      live = false;
      end();
    };
  }, []);
  return map;
}

export function FinalScreen({ finish }: { finish: () => void }) {
  const registrations = useFinalRegistrations();
  const browse = () => {
    window.tervo.windows
      .openSettings("actions")
      .catch((err: unknown) => window.tervo.log.error("onboarding.finish.browse.failed", { err }))
      .finally(finish);
  };
  return (
    <div className={styles.final}>
      <div className={styles.check} aria-hidden="true">
        ✓
      </div>
      <h1 className={styles.heading}>You’re all set.</h1>
      <p className={styles.text}>Tervo lives in the tray. Three ways in:</p>
      <ul className={styles.waysIn}>
        {ROWS.map((row) => {
          const reg = registrations?.get(row.id);
          const accelerator = reg?.accelerator ?? null;
          let side = null;
          if (reg?.status === "registered" && accelerator) side = <KeyChip>{formatAccelerator(accelerator)}</KeyChip>;
          else if (registrations !== null) {
            side = (
              <span className={styles.rebindRow}>
                <span className={styles.muted}>
                  {reg?.status === "conflict" && accelerator ? `${formatAccelerator(accelerator)} isn’t available` : "No shortcut set yet"}
                </span>
                <ShortcutRecorder
                  accelerator={accelerator}
                  conflict={reg?.status === "conflict"}
                  ariaLabel={row.name}
                  onChange={(next) => {
                    window.tervo.settings
                      .set(row.key, next)
                      .catch((err: unknown) => window.tervo.log.error("onboarding.finish.rebind.failed", { err }));
                  }}
                />
              </span>
            );
          }
          return (
            <li key={row.id} className={styles.wayIn} data-shortcut={row.id}>
              <div>
                <div className={styles.wayTitle}>{row.title}</div>
                <div className={styles.muted}>{row.text}</div>
                {row.id === "open-history" && (
                  <div className={styles.muted}>
                    Also in the <MenuBarMark /> tray menu.
                  </div>
                )}
              </div>
              {side}
            </li>
          );
        })}
      </ul>
      <Button kind="link" onClick={browse}>
        Browse everything Tervo can do
      </Button>
    </div>
  );
}
