// Shortcuts: one recorder per global shortcut, with the registry's conflicts.
import { useEffect, useState, type ReactNode } from "react";
import type { ShortcutRegistration } from "../../host/types";
import { formatAccelerator, ShortcutRecorder } from "../../shared/format-accelerator";
import { ALTERNATE_CHORD, SHARED_CHORD, usePasteAppClash } from "../../shared/use-paste-app-clash";
import { useSetting } from "../../shared/use-setting";
import { Button, Group, Row, SectionHeading } from "./controls";
import styles from "./settings.module.css";

// The paste-next key the core binds by default.
const PASTE_NEXT_DEFAULT = "Control+CommandOrControl+V";

// The registrations by shortcut id: filled by `shortcuts_list`, then each
// state event replaces its entry. Null until the list has arrived.
export function useShortcutRegistrations(): Map<string, ShortcutRegistration> | null {
  const [map, setMap] = useState<Map<string, ShortcutRegistration> | null>(null);
  useEffect(() => {
    let live = true;
    const end = window.tervo.shortcuts.onStateChanged((reg) => {
      if (!live || !reg || typeof reg.id !== "string") return;
      setMap((prev) => new Map(prev ?? []).set(reg.id, reg));
    });
    window.tervo.shortcuts.list().then(
      (list) => {
        if (!live || !Array.isArray(list)) return;
        setMap((prev) => {
          const next = new Map(list.map((r) => [r.id, r] as [string, ShortcutRegistration]));
          // Events that arrived before the list are newer than it.
          for (const [id, reg] of prev ?? []) next.set(id, reg);
          return next;
        });
      },
      () => {},
    );
    return () => {
      live = false;
      end();
    };
  }, []);
  return map;
}

export function conflictWarning(reg: ShortcutRegistration | undefined): string | null {
  if (!reg || reg.status !== "conflict") return null;
  const reason = typeof reg.conflictReason === "string" && reg.conflictReason !== "" ? ` (${reg.conflictReason})` : "";
  return `Tervo couldn’t register this shortcut${reason}.`;
}

interface ShortcutRowProps {
  label: string;
  hint: string;
  settingKey: string;
  registration: ShortcutRegistration | undefined;
  note?: ReactNode;
}

export function ShortcutRow({ label, hint, settingKey, registration, note }: ShortcutRowProps) {
  const [value, set, error] = useSetting<string | null>(settingKey);
  const conflict = conflictWarning(registration);
  return (
    <Row
      label={label}
      warning={conflict ?? undefined}
      hint={conflict ? undefined : (note ?? hint)}
      error={error}
      control={
        value === undefined ? undefined : (
          <ShortcutRecorder
            accelerator={value ?? null}
            conflict={registration?.status === "conflict"}
            onChange={set}
            ariaLabel={`${label} shortcut`}
          />
        )
      }
    />
  );
}

export function ShortcutsSection() {
  const registrations = useShortcutRegistrations();
  const clash = usePasteAppClash();
  const reg = (id: string) => registrations?.get(id);
  const clashNote =
    clash.installed && clash.chord === "shared" && clash.noticeOpen ? (
      <span className={styles.warning}>
        The Paste app you have installed also opens on {formatAccelerator(SHARED_CHORD)} by default, so Smart Paste may paste nothing.{" "}
        <Button kind="link" onClick={clash.switchToAlternate}>
          Use {formatAccelerator(ALTERNATE_CHORD)}
        </Button>{" "}
        ·{" "}
        <Button kind="link" onClick={clash.dismiss}>
          Paste uses another shortcut
        </Button>
      </span>
    ) : undefined;
  return (
    <>
      <SectionHeading>Shortcuts</SectionHeading>
      <Group>
        <ShortcutRow
          label="Smart Paste"
          hint="Opens the Smart Paste popup."
          settingKey="shortcuts.smartPaste"
          registration={reg("smart-paste")}
          note={clashNote}
        />
        <ShortcutRow label="Open History" hint="Brings up the History window." settingKey="shortcuts.openHistory" registration={reg("open-history")} />
        <ShortcutRow label="Pause / Resume" hint="Toggles clipboard capture." settingKey="shortcuts.pauseToggle" registration={reg("pause-toggle")} />
      </Group>
      {window.tervo.pasteStack && (
        <Group
          title="Paste Stack"
          note={`By default the panel takes ${formatAccelerator(PASTE_NEXT_DEFAULT)} while it is open. Pick another key here if an app you use needs it.`}
        >
          <ShortcutRow label="Open / Close" hint="Opens and closes the panel." settingKey="shortcuts.pasteStack" registration={reg("paste-stack")} />
          <ShortcutRow
            label="Paste next"
            hint="Pastes the next clip while the panel is open."
            settingKey="shortcuts.pasteNext"
            registration={reg("paste-next")}
          />
        </Group>
      )}
    </>
  );
}
