// The wizard's first three steps: welcome with its demonstration, the
// Accessibility grant and two preferences.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { PermissionStatus } from "../../host/types";
import { formatAccelerator } from "../../shared/format-accelerator";
import { NO_XTEST_TEXT, XTEST_HINT_TEXT } from "../../shared/item-views";
import { motionResting } from "../../shared/quiet-motion";
import { useSetting } from "../../shared/use-setting";
import { SettingSwitch } from "../settings/GeneralSection";
import { Button } from "../settings/controls";
import { TervoMark } from "../settings/glyphs";
import { hostErrorCode, hostErrorMessage } from "../../shared/host-errors";
import { useReleaseHost } from "../../shared/use-release-host";
import { NO_SELF_UPDATE, SOME_RELEASE_HOST } from "../settings/settings-model";
import styles from "./firstrun.module.css";

export const DEMO_ROTATE_MS = 2600;

interface Destination {
  name: string;
  badge: string;
  colour: string;
  sample: string;
  result: ReactNode;
  caption: string;
}

export const DESTINATIONS: Destination[] = [
  {
    name: "Discord",
    badge: "D",
    colour: "#5865f2",
    sample: "const total = price * qty;",
    result: (
      <pre className={styles.demoCode}>
        <span className={styles.keyword}>const</span> total = price * qty;
      </pre>
    ),
    caption: "Arrives as a code block, syntax highlighted",
  },
  {
    name: "GitHub",
    badge: "G",
    colour: "#24292f",
    sample: "name,role\nAda,Engineer\nGrace,Admiral",
    result: (
      <table className={styles.demoTable}>
        <thead>
          <tr>
            <th>name</th>
            <th>role</th>
          </tr>
        </thead>
        <tbody>
          <tr>
            <td>Ada</td>
            <td>Engineer</td>
          </tr>
          <tr>
            <td>Grace</td>
            <td>Admiral</td>
          </tr>
        </tbody>
      </table>
    ),
    caption: "Arrives as a Markdown table",
  },
  {
    name: "Mail",
    badge: "@",
    colour: "#1a8cff",
    sample: "Ada Lovelace <ada@example.com>, Grace Hopper <grace@example.com>",
    result: (
      <ul className={styles.demoList}>
        <li>ada@example.com</li>
        <li>grace@example.com</li>
      </ul>
    ),
    caption: "Arrives as a clean email list",
  },
  {
    name: "Slack",
    badge: "S",
    colour: "#611f69",
    sample: "ops@example.com saw a 500 from 203.0.113.7",
    result: (
      <p className={styles.demoText}>
        <mark>[EMAIL]</mark> saw a 500 from <mark>[IP_ADDRESS]</mark>
      </p>
    ),
    caption: "Personal info anonymized before you share",
  },
];

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function Demo() {
  const [current, setCurrent] = useState(0);
  const [rotating, setRotating] = useState(() => !prefersReducedMotion());
  const [smartPaste] = useSetting<string | null>("shortcuts.smartPaste");
  useEffect(() => {
    if (!rotating) return;
    const timer = window.setInterval(() => {
      if (!motionResting()) setCurrent((i) => (i + 1) % DESTINATIONS.length);
    }, DEMO_ROTATE_MS);
    return () => window.clearInterval(timer);
  }, [rotating]);
  const shown = DESTINATIONS[current];
  return (
    <div className={styles.demo} aria-hidden="true" data-destination={shown.name}>
      <div className={styles.demoCopied}>
        <span className={styles.tag}>Copied</span> <span>{shown.sample.split("\n").join("  ⏎  ")}</span>
      </div>
      <div className={styles.flow}>
        Smart Paste{typeof smartPaste === "string" ? ` ${formatAccelerator(smartPaste)}` : ""}
      </div>
      <div className={styles.destinations}>
        {DESTINATIONS.map((d, i) => (
          <button
            key={d.name}
            type="button"
            tabIndex={-1}
            className={styles.destination}
            data-current={i === current ? "true" : undefined}
            onClick={() => {
              setCurrent(i);
              setRotating(false);
            }}
          >
            <span className={styles.badge} style={{ background: d.colour }}>
              {d.badge}
            </span>
            {d.name}
          </button>
        ))}
      </div>
      <div className={styles.demoResult}>
        {shown.result}
        <div className={styles.demoCaption}>{shown.caption}</div>
      </div>
    </div>
  );
}

export function WelcomeStep() {
  return (
    <div className={styles.welcome}>
      <span className={styles.mark}>
        <TervoMark size={56} label="Tervo" />
      </span>
      <h1 className={styles.heading}>Copy from anywhere, paste shaped for where it’s going.</h1>
      <p className={styles.text}>
        Tervo reads what you copy and offers the right shape of it for the app you paste into. One keystroke, no reformatting by hand.
      </p>
      <Demo />
    </div>
  );
}

export function PermissionsStep({
  status,
  setStatus,
}: {
  status: PermissionStatus | null;
  setStatus: (status: PermissionStatus | null) => void;
}) {
  const [asked, setAsked] = useState(false);
  const granted = status === "granted";
  const press = () => {
    const fail = (err: unknown) => window.tervo.log.error("onboarding.permissions.accessibility.failed", { err });
    setAsked(true);
    window.tervo.permissions.request("accessibility").then((next) => setStatus(next), fail);
  };
  // Asked and still not granted: the X server lacks XTEST, which no setting changes.
  const unavailable = status === "denied" || asked;
  return (
    <div className={styles.step}>
      <div className={styles.eyebrow}>One quick check</div>
      <h1 className={styles.heading}>Let Tervo paste for you.</h1>
      <p className={styles.text}>
        Smart Paste presses paste into whatever app you’re in. On Linux that takes the X server’s XTEST extension, and it’s the only thing
        Tervo ever needs.
      </p>
      <div className={styles.pill} data-granted={granted ? "true" : undefined}>
        {status === null ? (
          "Checking access…"
        ) : granted ? (
          <>✓ Tervo can paste for you</>
        ) : (
          <>
            <span className={styles.beacon} aria-hidden="true" /> Pasting isn’t set up yet
          </>
        )}
      </div>
      <section className={styles.card} aria-label="Paste keystrokes">
        <div className={styles.cardHead}>
          <h2 className={styles.cardTitle}>Paste keystrokes</h2>
          {status !== null && <span className={styles.badgeText}>{granted ? "✓ Available" : "Not available"}</span>}
        </div>
        {status === null ? (
          <p>Checking…</p>
        ) : granted ? (
          <>
            <p>Ready to paste for you.</p>
            <p className={styles.muted}>The X server offers XTEST, so there is nothing to set up.</p>
          </>
        ) : (
          <>
            <p>{unavailable ? NO_XTEST_TEXT : "Tervo can’t paste for you yet."}</p>
            <p className={styles.muted}>{XTEST_HINT_TEXT}</p>
            {!unavailable && (
              <Button kind="primary" onClick={press}>
                Check access
              </Button>
            )}
          </>
        )}
      </section>
    </div>
  );
}

function RunAtLoginBadge() {
  const [on] = useSetting<boolean>("startup.runAtLogin");
  return (
    <span className={styles.badgeText} data-muted={on === false ? "true" : undefined}>
      Recommended on
    </span>
  );
}

// Why this copy does not update itself (the host's words), or null while it
// does or before the host answered.
function useNoSelfUpdate(): string | null {
  const [reason, setReason] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    window.tervo.updates.getState().then(
      () => {},
      (err: unknown) => {
        if (live && hostErrorCode(err) === "unavailable") setReason(hostErrorMessage(err) || NO_SELF_UPDATE);
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return reason;
}

export function PreferencesStep() {
  const ref = useRef<HTMLDivElement>(null);
  const noSelfUpdate = useNoSelfUpdate();
  const host = useReleaseHost(SOME_RELEASE_HOST);
  return (
    <div className={styles.step} ref={ref}>
      <div className={styles.eyebrow}>Make it yours</div>
      <h1 className={styles.heading}>A couple of preferences.</h1>
      <p className={styles.text}>Both are easy to change later.</p>
      <section className={styles.card}>
        <div className={styles.cardHead}>
          <h2 className={styles.cardTitle}>
            Run at login <RunAtLoginBadge />
          </h2>
          <SettingSwitch settingKey="startup.runAtLogin" ariaLabel="Run Tervo at login" />
        </div>
        <p className={styles.muted}>Tervo starts automatically when you log in, so your clipboard history and Smart Paste stay ready.</p>
      </section>
      <section className={styles.card}>
        <div className={styles.cardHead}>
          <h2 className={styles.cardTitle}>Check for updates automatically</h2>
          <SettingSwitch settingKey="updates.checkEnabled" ariaLabel="Check for updates automatically" />
        </div>
        <p className={styles.muted}>
          Tervo checks {host} for new versions and security advisories for the version you’re running. The request carries no
          identifiers: nothing about you or your clipboard is sent.
        </p>
        {noSelfUpdate ? (
          <p className={styles.muted} data-no-self-update>
            {noSelfUpdate}
          </p>
        ) : (
          <p className={styles.muted}>
            When a new version is available, Tervo downloads and installs it automatically. Switch to manual updates in Settings. Turn it off
            here or in Settings.
          </p>
        )}
        <p className={styles.muted}>Off means Tervo never connects on its own. You can still check by hand in Settings.</p>
      </section>
      <p className={styles.note}>You can change both any time in Settings.</p>
    </div>
  );
}
