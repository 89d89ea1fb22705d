// Privacy: the blocklist, the auto-skip switches, retention, export and
// clearing the history.
import { useEffect, useRef, useState } from "react";
import { Tooltip } from "../../shared/components";
import { useSetting } from "../../shared/use-setting";
import { SwitchRow } from "./GeneralSection";
import { Button, ConfirmDialog, Group, Row, SectionHeading, SelectField } from "./controls";
import { SectionGlyph } from "./glyphs";
import {
  blocklistLabel,
  blocklistRows,
  lastPathComponent,
  purgeChoices,
  purgeValue,
  type BlocklistEntry,
  type ResolvedBlocklistApp,
} from "./settings-model";
import styles from "./settings.module.css";

export function BlocklistEditor({ entries, onChange }: { entries: BlocklistEntry[]; onChange: (entries: BlocklistEntry[]) => void }) {
  const [resolved, setResolved] = useState<ResolvedBlocklistApp[] | null>(null);
  const requests = useRef(0);
  const key = JSON.stringify(entries);

  useEffect(() => {
    const request = ++requests.current;
    window.tervo.blocklist.resolve(entries).then(
      (answer) => {
        if (request === requests.current) setResolved(Array.isArray(answer) ? answer : null);
      },
      () => {
        if (request === requests.current) setResolved(null);
      },
    );
    // `key` stands for the entries' content.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  useEffect(
    () => () => {
      requests.current += 1;
    },
    [],
  );

  const add = () => {
    window.tervo.blocklist.pickApp().then((pick) => {
      if (!pick) return;
      if (entries.some((e) => e.match === "appKey" && e.value === pick.appKey)) return;
      onChange([...entries, { match: "appKey", value: pick.appKey, label: pick.label }]);
    });
  };

  const rows = blocklistRows(entries, resolved);
  return (
    <div className={styles.blocklist}>
      {rows.length === 0 ? (
        <p className={styles.emptyLine}>No apps blocked.</p>
      ) : (
        <ul className={styles.blockRows}>
          {rows.map(({ entry, index, app, missing }) => {
            const label = blocklistLabel(entry, app);
            return (
              <li key={`${index}-${entry.match}-${entry.value}`} className={styles.blockRow} data-missing={missing ? "true" : undefined}>
                {app?.iconUrl ? <img className={styles.appIcon} src={app.iconUrl} alt="" /> : <span className={styles.appIcon} />}
                <span className={styles.blockLabel}>{label}</span>
                {missing && <span className={styles.tag}>Not installed</span>}
                <button
                  type="button"
                  className={styles.removeButton}
                  aria-label={`Remove ${label} from blocklist`}
                  onClick={() => onChange(entries.filter((_, i) => i !== index))}
                >
                  ×
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <Button kind="link" onClick={add}>
        + Add App…
      </Button>
    </div>
  );
}

function BlocklistGroup() {
  const [entries, setEntries, error] = useSetting<BlocklistEntry[]>("privacy.blocklist");
  return (
    <Group title="Blocklist" note="Captures from these apps are never saved.">
      {entries !== undefined && <BlocklistEditor entries={Array.isArray(entries) ? entries : []} onChange={setEntries} />}
      {error && (
        <p className={styles.error} role="alert">
          {error}
        </p>
      )}
    </Group>
  );
}

function AutoPurgeRow() {
  const [days, setDays, error] = useSetting<number | null>("privacy.autoPurgeDays");
  const shown = days === undefined ? null : purgeChoices(typeof days === "number" ? days : null);
  return (
    <Row
      label="Auto-purge"
      error={error}
      control={
        shown && (
          <SelectField value={shown.value} onChange={(v) => setDays(purgeValue(v))} options={shown.choices} ariaLabel="Auto-purge old items" />
        )
      }
    />
  );
}

type ExportStatus = null | { saved: string } | "failed";

function ExportRow() {
  const [status, setStatus] = useState<ExportStatus>(null);
  const run = () => {
    setStatus(null);
    window.tervo.storage.exportHistory().then(
      (path) => {
        if (typeof path === "string") setStatus({ saved: lastPathComponent(path) });
      },
      (err: unknown) => {
        window.tervo.log.error("settings.export-history.failed", { err });
        setStatus("failed");
      },
    );
  };
  return (
    <Row
      label="Export history"
      hint="Saves every item to one plain-text JSON file, including items marked secret. Images are referenced by file path."
      below={
        status === "failed" ? (
          <div className={styles.warning}>Could not export your history.</div>
        ) : status ? (
          <div className={styles.hint} role="status">
            Saved to {status.saved}.
          </div>
        ) : undefined
      }
      control={<Button onClick={run}>Export…</Button>}
    />
  );
}

export function PrivacySection() {
  const [clearing, setClearing] = useState(false);
  return (
    <>
      <SectionHeading>Privacy</SectionHeading>
      <BlocklistGroup />
      <Group
        title="Auto-skip"
        titleExtra={
          <Tooltip content="Password managers mark the passwords they copy as confidential: KeePassXC and KDE’s tools set x-kde-passwordManagerHint. Disabling a toggle stores the matching content as plain text in History.">
            <button type="button" className={styles.info} aria-label="More info about auto-skip hints">
              <SectionGlyph section="about" />
            </button>
          </Tooltip>
        }
      >
        <SwitchRow
          settingKey="privacy.skipConfidential"
          label="Ignore confidential content"
          hint="Do not save clipboard content marked confidential by the source app (e.g. passwords from KeePassXC or KDE’s password tools, which set x-kde-passwordManagerHint)."
          ariaLabel="Ignore confidential clipboard content"
        />
        <SwitchRow
          settingKey="privacy.skipTransient"
          label="Ignore transient content"
          hint="Do not save clipboard content that the source app marks as temporary or auto-generated."
          ariaLabel="Ignore transient clipboard content"
        />
      </Group>
      <Group
        title="Retention"
        note={
          <>
            Pinned items and items in a collection are exempt from auto-purge, on-quit purge, and Clear History.{" "}
            <strong>Clear History also deletes the backups Tervo keeps from before each update.</strong>
          </>
        }
      >
        <AutoPurgeRow />
        <SwitchRow
          settingKey="privacy.purgeSensitiveOnQuit"
          label="Purge secrets on quit"
          hint="Items marked secret are deleted when you quit, and later backups will not contain them. Tervo marks the secrets it finds in an item's text; mark a copied object yourself. Turning this on deletes the backups you already have."
          ariaLabel="Purge secret-bearing items on quit"
        />
        <ExportRow />
        <Row label="Clear all history" control={<Button onClick={() => setClearing(true)}>Clear History…</Button>} />
      </Group>
      <ConfirmDialog
        open={clearing}
        destructive
        onClose={() => setClearing(false)}
        onConfirm={async () => {
          try {
            await window.tervo.storage.clear();
          } catch (err) {
            window.tervo.log.error("settings.clear-history.failed", { err });
          }
          setClearing(false);
        }}
        title="Clear History?"
        description="Items that aren’t pinned or in a collection will be permanently deleted, along with the backups Tervo keeps from before each update."
        confirmLabel="Clear History"
      />
    </>
  );
}
