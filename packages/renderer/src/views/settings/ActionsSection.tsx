// Actions: every catalogue action with its switch and its examples.
import { Fragment, useEffect, useState } from "react";
import { useSetting } from "../../shared/use-setting";
import { Button, ConfirmDialog, Group, Row, SectionHeading, ToggleSwitch } from "./controls";
import { controlPictureName, visibleControls } from "./settings-model";
import styles from "./settings.module.css";

export interface CatalogEntry {
  id: string;
  label: string;
  description: string;
  category: string;
  examples: { label: string; before: string; after: string }[];
  safetyCritical: boolean;
}

const CATEGORIES = [
  ["format", "Format"],
  ["text", "Text"],
  ["data", "Data"],
  ["privacy", "Privacy"],
  ["export", "Export"],
] as const;

function ShownText({ text }: { text: string }) {
  return (
    <pre className={styles.pre}>
      {visibleControls(text).map((run, i) =>
        run.control ? (
          <mark key={i} className={styles.controlChar} aria-label={run.text}>
            {[...run.text].map(controlPictureName).join(" ")}
          </mark>
        ) : (
          <Fragment key={i}>{run.text}</Fragment>
        ),
      )}
    </pre>
  );
}

function Examples({ entry }: { entry: CatalogEntry }) {
  const captions = new Set(entry.examples.map((e) => e.label)).size > 1;
  return (
    <div id={`action-examples-${entry.id}`} className={styles.examples}>
      {entry.examples.map((example, i) => (
        <div key={i} className={styles.example}>
          {captions && <div className={styles.exampleLabel}>{example.label}</div>}
          <div className={styles.caption}>Before</div>
          <ShownText text={example.before} />
          <div className={styles.caption}>After</div>
          <ShownText text={example.after} />
        </div>
      ))}
    </div>
  );
}

export function ActionsSection() {
  const [catalog, setCatalog] = useState<CatalogEntry[] | null>(null);
  const [disabled, setDisabled, error] = useSetting<string[]>("actions.disabled");
  const [confirming, setConfirming] = useState<CatalogEntry | null>(null);
  const [open, setOpen] = useState<Set<string>>(new Set());

  useEffect(() => {
    let live = true;
    window.tervo.actions.catalog().then(
      (list) => {
        if (live) setCatalog(Array.isArray(list) ? (list as CatalogEntry[]) : []);
      },
      (err: unknown) => {
        window.tervo.log.error("settings.actions.catalog-failed", { err });
        if (live) setCatalog([]);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const loaded = catalog !== null && disabled !== undefined;
  const withExamples = (catalog ?? []).filter((a) => a.examples?.length > 0);
  const allOpen = withExamples.length > 0 && withExamples.every((a) => open.has(a.id));
  const list = Array.isArray(disabled) ? disabled : [];

  const toggle = (entry: CatalogEntry, on: boolean) => {
    if (on) setDisabled(list.filter((id) => id !== entry.id));
    else if (entry.safetyCritical) setConfirming(entry);
    else setDisabled([...list, entry.id]);
  };

  return (
    <>
      <SectionHeading
        extra={
          loaded && withExamples.length > 0 ? (
            <Button kind="link" onClick={() => setOpen(allOpen ? new Set() : new Set(withExamples.map((a) => a.id)))}>
              {allOpen ? "Hide all examples" : "Show all examples"}
            </Button>
          ) : undefined
        }
      >
        Actions
      </SectionHeading>
      <p className={styles.note}>
        Enabling an action here does not mean it shows every time. Suggestions depend on what you copied and where you are pasting: the
        Wrap in code block action will not appear in Word, which does not read Markdown. The examples show each action in an app with no
        special formatting, so in Discord or GitHub a code block also names its language.
      </p>
      {error && (
        <p className={styles.error} role="alert">
          {error}
        </p>
      )}
      {loaded &&
        CATEGORIES.map(([category, title]) => {
          const actions = catalog.filter((a) => a.category === category);
          if (actions.length === 0) return null;
          return (
            <Group key={category} title={title}>
              {actions.map((entry) => {
                const expanded = open.has(entry.id);
                const hasExamples = entry.examples?.length > 0;
                return (
                  <Row
                    key={entry.id}
                    label={entry.label}
                    hint={
                      <>
                        {entry.description}
                        {hasExamples && (
                          <>
                            {" "}
                            <Button
                              kind="link"
                              aria-expanded={expanded}
                              aria-controls={expanded ? `action-examples-${entry.id}` : undefined}
                              onClick={() =>
                                setOpen((prev) => {
                                  const next = new Set(prev);
                                  if (next.has(entry.id)) next.delete(entry.id);
                                  else next.add(entry.id);
                                  return next;
                                })
                              }
                            >
                              {expanded ? (
                                "Hide example"
                              ) : (
                                <>
                                  Example <span aria-hidden="true">›</span>
                                </>
                              )}
                            </Button>
                          </>
                        )}
                      </>
                    }
                    below={expanded ? <Examples entry={entry} /> : undefined}
                    control={<ToggleSwitch checked={!list.includes(entry.id)} onChange={(on) => toggle(entry, on)} ariaLabel={entry.label} />}
                  />
                );
              })}
            </Group>
          );
        })}
      <ConfirmDialog
        open={confirming !== null}
        onClose={() => setConfirming(null)}
        onConfirm={() => {
          if (confirming) setDisabled([...list, confirming.id]);
          setConfirming(null);
        }}
        title="Stop offering to redact secrets?"
        description="Tervo will still detect and flag secrets in History and purge them on quit. This only removes the Redact action from Smart Paste suggestions."
        confirmLabel="Disable"
      />
    </>
  );
}
