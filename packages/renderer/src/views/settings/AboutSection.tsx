// About: version, support, logs and the open-source licences.
import { useEffect, useState } from "react";
import { Button, Group, Row, SectionHeading } from "./controls";
import { CHANGELOG_URL } from "./settings-model";
import styles from "./settings.module.css";

interface Licence {
  spdx: string;
  text: string;
  packages: { name: string; version: string }[];
}

function Attributions({ onBack }: { onBack: () => void }) {
  const [state, setState] = useState<"loading" | "failed" | Licence[]>("loading");
  useEffect(() => {
    let live = true;
    window.tervo.app.getAttributions().then(
      (dto) => {
        if (!live) return;
        const licences = (dto as { licenses?: unknown } | null)?.licenses;
        setState(Array.isArray(licences) ? (licences as Licence[]) : "failed");
      },
      () => {
        if (live) setState("failed");
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <>
      <Button kind="link" onClick={onBack}>
        ‹ About
      </Button>
      <SectionHeading>Open-source licenses</SectionHeading>
      <p className={styles.note}>The open-source software Tervo is built with.</p>
      {state === "loading" && <p>Loading…</p>}
      {state === "failed" && <p>License information is unavailable.</p>}
      {Array.isArray(state) &&
        state.map((licence, i) => (
          <section key={`${licence.spdx}-${i}`} className={styles.licence}>
            <h3>{licence.spdx}</h3>
            <ul>
              {(licence.packages ?? []).map((p) => (
                <li key={`${p.name}@${p.version}`}>
                  {p.name} {p.version}
                </li>
              ))}
            </ul>
            <pre className={styles.pre}>{licence.text}</pre>
          </section>
        ))}
    </>
  );
}

export function AboutSection() {
  const [attributions, setAttributions] = useState(false);
  const [info, setInfo] = useState<{ app: string; engine: string; email: string } | null>(null);
  useEffect(() => {
    let live = true;
    Promise.all([window.tervo.app.getVersion(), window.tervo.app.getSupportEmail()]).then(
      ([version, email]) => {
        if (live && version && typeof version === "object")
          setInfo({ app: String(version.app), engine: String(version.engine), email: String(email ?? "") });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  if (attributions) return <Attributions onBack={() => setAttributions(false)} />;
  const openChangelog = () => {
    window.tervo.app.openExternal(CHANGELOG_URL).catch((err: unknown) => {
      window.tervo.log.error("about.changelog-link.failed", { err });
    });
  };
  return (
    <>
      <SectionHeading>About</SectionHeading>
      <Group>
        <Row label="Version" control={<span>{info ? `Tervo ${info.app}` : "…"}</span>} />
        <Row label="Engine" control={<span>{info ? info.engine : "…"}</span>} />
        <Row
          label="What's new"
          hint="Release notes for every version."
          control={
            <Button kind="link" onClick={openChangelog}>
              {CHANGELOG_URL.replace(/^https?:\/\//, "")}
            </Button>
          }
        />
      </Group>
      <Group title="Support">
        <Row
          label="Contact"
          hint="Questions, feedback, anything you want to share."
          control={
            <Button kind="link" disabled={!info} onClick={() => void window.tervo.app.contactSupport().catch(() => {})}>
              {info ? info.email : "…"}
            </Button>
          }
        />
        <Row
          label="Report a bug"
          hint="Bundles structured event logs from the past 7 days. No clipboard content, no app or window titles. Includes a README explaining what's inside."
          control={<Button onClick={() => void window.tervo.app.reportBug().catch(() => {})}>Prepare bundle…</Button>}
        />
        <Row
          label="Logs"
          hint="Plain-text logs are kept on this device for 7 days. Nothing is uploaded."
          control={<Button onClick={() => void window.tervo.app.openLogsFolder().catch(() => {})}>Open Logs Folder</Button>}
        />
      </Group>
      <Group title="Acknowledgements">
        <Row
          label="Open-source licenses"
          hint="The open-source software Tervo is built with."
          control={
            <Button kind="link" onClick={() => setAttributions(true)}>
              View
            </Button>
          }
        />
      </Group>
    </>
  );
}
