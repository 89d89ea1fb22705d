// General: startup, the Accessibility permission, appearance and updates.
import { useEffect, useState } from "react";
import { useAccessibilityStatus } from "../../shared/format-accelerator";
import { hostErrorCode, hostErrorMessage } from "../../shared/host-errors";
import { NO_XTEST_TEXT, XTEST_HINT_TEXT } from "../../shared/item-views";
import { useSetting } from "../../shared/use-setting";
import { Button, Group, Row, SectionHeading, SegmentedControl, ToggleSwitch } from "./controls";
import { useReleaseHost } from "../../shared/use-release-host";
import { NO_SELF_UPDATE, SOME_RELEASE_HOST, updateButtons, updateErrorText, type UpdateStateDto, type UpdateView } from "./settings-model";

// A switch on one boolean key, shown once the key has loaded.
export function SettingSwitch({ settingKey, ariaLabel, disabled }: { settingKey: string; ariaLabel: string; disabled?: boolean }) {
  const [value, set] = useSetting<boolean>(settingKey);
  if (value === undefined) return null;
  return <ToggleSwitch checked={value === true} onChange={set} ariaLabel={ariaLabel} disabled={disabled} />;
}

// A switch row whose refusal by the core shows next to it.
export function SwitchRow({ settingKey, label, hint, ariaLabel }: { settingKey: string; label: string; hint?: string; ariaLabel: string }) {
  const [value, set, error] = useSetting<boolean>(settingKey);
  return (
    <Row
      label={label}
      hint={hint}
      error={error}
      control={value === undefined ? undefined : <ToggleSwitch checked={value === true} onChange={set} ariaLabel={ariaLabel} />}
    />
  );
}

function AccessibilityRow() {
  const [status] = useAccessibilityStatus();
  if (status === "not-applicable") return null;
  // Nothing to open or grant on this desktop: the X server has XTEST or not.
  let control;
  if (status === null) control = <span>Checking…</span>;
  else if (status === "granted") control = <Button disabled>Available</Button>;
  else control = <span>Unavailable</span>;
  return (
    <Group title="Permissions">
      <Row
        label="Paste keystrokes"
        warning={
          status === "denied" ? NO_XTEST_TEXT : undefined
        }
        hint={XTEST_HINT_TEXT}
        control={control}
      />
    </Group>
  );
}

const THEMES = [
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
  { value: "system", label: "System" },
];

function ThemeRow() {
  const [theme, setTheme, error] = useSetting<string>("theme.mode");
  return (
    <Row
      label="Theme"
      hint="Accent color follows the OS."
      error={error}
      control={theme === undefined ? undefined : <SegmentedControl value={theme} onChange={setTheme} options={THEMES} ariaLabel="Theme" />}
    />
  );
}

function useUpdateState(): [UpdateView, string | undefined] {
  const [state, setState] = useState<UpdateView>("loading");
  // Why this copy does not update itself, in the host's words.
  const [offReason, setOffReason] = useState<string>();
  useEffect(() => {
    let live = true;
    const end = window.tervo.updates.onStateChanged((next) => {
      if (live && next && typeof next === "object") setState(next as UpdateStateDto);
    });
    window.tervo.updates.getState().then(
      (dto) => {
        if (live) setState(dto && typeof dto === "object" ? (dto as UpdateStateDto) : "unavailable");
      },
      (err: unknown) => {
        const code = hostErrorCode(err);
        if (code !== "unavailable") {
          window.tervo.log.warn("settings.general.updates.getState-failed", { err, payload: { code: code ?? "unknown" } });
        }
        if (live) {
          setState("unavailable");
          setOffReason((code === "unavailable" && hostErrorMessage(err)) || NO_SELF_UPDATE);
        }
      },
    );
    return () => {
      live = false;
      end();
    };
  }, []);
  return [state, offReason];
}

function UpdatesGroup() {
  const [state, offReason] = useUpdateState();
  const [checkEnabled] = useSetting<boolean>("updates.checkEnabled");
  const host = useReleaseHost(SOME_RELEASE_HOST);
  const model = updateButtons(state);
  const run = (command: string | undefined) => {
    if (command === "check") void window.tervo.updates.checkNow().catch(() => {});
    else if (command === "download") void window.tervo.updates.downloadUpdate().catch(() => {});
    else if (command === "install") void window.tervo.updates.installAndRestart().catch(() => {});
  };
  const failed = typeof state === "object" && state.kind === "error";
  return (
    <Group
      title="Updates"
      note={state === "unavailable" ? offReason : undefined}
    >
      <Row
        label="Status"
        warning={failed ? updateErrorText(state.phase, state.reason, host) : undefined}
        control={
          <span data-update-state={typeof state === "string" ? state : state.kind}>
            {model.text}
            {model.buttons.map((b) => (
              <Button key={b.label} kind={b.primary ? "primary" : "plain"} disabled={b.disabled} onClick={() => run(b.command)}>
                {b.label}
              </Button>
            ))}
          </span>
        }
      />
      <SwitchRow
        settingKey="updates.checkEnabled"
        label="Automatic checks"
        hint={`Checks ${host} at launch and once a day after for new versions and security advisories. The request carries no identifiers; off means Tervo never connects on its own. The button above still checks when you press it.`}
        ariaLabel="Check for updates automatically"
      />
      <Row
        indented
        muted={checkEnabled === false}
        label="Download and install updates automatically"
        hint="When a new version is available, Tervo downloads it and installs it the next time you quit. Off: Tervo tells you an update is ready and you choose when."
        control={
          <SettingSwitch
            settingKey="updates.autoInstall"
            ariaLabel="Download and install updates automatically"
            disabled={checkEnabled === false}
          />
        }
      />
    </Group>
  );
}

export function GeneralSection() {
  return (
    <>
      <SectionHeading>General</SectionHeading>
      <Group title="Startup">
        <SwitchRow
          settingKey="startup.runAtLogin"
          label="Run at login"
          hint="Tervo launches in the background and lives in the tray."
          ariaLabel="Run Tervo at login"
        />
      </Group>
      <AccessibilityRow />
      <Group title="Appearance">
        <ThemeRow />
        <SwitchRow
          settingKey="tray.showCopiedIndicator"
          label="Tray pulse on capture"
          hint="The tray icon briefly dims when a clipboard item is captured."
          ariaLabel="Show tray pulse on capture"
        />
        <SwitchRow
          settingKey="ui.animateTransforms"
          label="Animate transform previews"
          hint="The result gently cross-dissolves when a transform changes it. Off shows an instant swap."
          ariaLabel="Animate transform previews"
        />
      </Group>
      <UpdatesGroup />
    </>
  );
}
