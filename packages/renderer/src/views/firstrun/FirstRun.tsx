// The first-run wizard: welcome, the Accessibility grant, two preferences and
// a hands-on try of Smart Paste, then the three ways in. Finishing records
// when onboarding completed and closes the window.
import { useCallback, useEffect, useRef, useState } from "react";
import { readMode } from "../../boot/surface";
import { useAccessibilityStatus } from "../../shared/format-accelerator";
import { Button } from "../settings/controls";
import { FinalScreen } from "./FinalScreen";
import { PermissionsStep, PreferencesStep, WelcomeStep } from "./steps";
import { TryStep } from "./TryStep";
import styles from "./firstrun.module.css";

export const STEP_LABELS = ["Welcome", "Permissions", "Preferences", "Try Smart Paste"];
const FINAL_STEP = 4;

type Opening = "reading" | "wizard" | "done";

export default function FirstRun() {
  const [opening, setOpening] = useState<Opening>("reading");
  const [step, setStep] = useState(0);
  const [finishing, setFinishing] = useState(false);
  const finished = useRef(false);
  const closed = useRef(false);

  useEffect(() => {
    let live = true;
    window.tervo.settings.get<unknown>("onboarding.completedAt").then(
      (value) => {
        if (!live) return;
        if (typeof value === "number") {
          setOpening("done");
          if (!closed.current) {
            closed.current = true;
            void window.tervo.windows.closeSelf().catch(() => {});
          }
        } else {
          setOpening("wizard");
        }
      },
      // Unread: the wizard shows as the page was asked to.
      () => {
        if (live) setOpening(readMode() === "wizard" ? "wizard" : "done");
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const finish = useCallback(() => {
    if (finished.current) return;
    finished.current = true;
    setFinishing(true);
    window.tervo.settings
      .set("onboarding.completedAt", Date.now())
      .catch((err: unknown) => window.tervo.log.error("onboarding.complete.failed", { err }))
      .finally(() => {
        void window.tervo.windows.closeSelf().catch(() => {});
      });
  }, []);

  const showWizard = opening === "wizard" || (opening === "reading" && readMode() === "wizard");
  if (!showWizard) return <main className={styles.window} data-view="firstrun" aria-label="Welcome to Tervo" />;

  const next = () => (step === FINAL_STEP ? finish() : setStep(step + 1));
  const back = () => setStep(Math.max(0, step - 1));

  return (
    <main className={styles.window} data-view="firstrun" data-mode={readMode() ?? undefined} aria-label="Welcome to Tervo">
      <header className={styles.strip} data-shell-drag-region>
        <div className={styles.progress} aria-hidden="true">
          {STEP_LABELS.map((label, i) => (
            <span
              key={label}
              className={styles.segment}
              data-state={i < step ? "done" : i === step ? "current" : undefined}
              title={label}
            />
          ))}
        </div>
      </header>
      <div className={styles.body} data-centred={step === 0 || step === FINAL_STEP ? "true" : undefined} data-step={step}>
        <StepBody key={step} step={step} finish={finish} />
      </div>
      <footer className={styles.footer}>
        <div>
          {step >= 1 && step <= 3 && (
            <Button kind="link" disabled={finishing} onClick={finish}>
              Skip for now
            </Button>
          )}
        </div>
        <div className={styles.footerRight}>
          {step > 0 && (
            <Button disabled={finishing} onClick={back}>
              Back
            </Button>
          )}
          <Button kind="primary" disabled={finishing} onClick={next}>
            {step === 0 ? "Get started" : step === FINAL_STEP ? "Done" : "Continue"}
          </Button>
        </div>
      </footer>
    </main>
  );
}

function StepBody({ step, finish }: { step: number; finish: () => void }) {
  const [status, setStatus] = useAccessibilityStatus();
  switch (step) {
    case 0:
      return <WelcomeStep />;
    case 1:
      return <PermissionsStep status={status} setStatus={setStatus} />;
    case 2:
      return <PreferencesStep />;
    case 3:
      return <TryStep accessibility={status} />;
    default:
      return <FinalScreen finish={finish} />;
  }
}
