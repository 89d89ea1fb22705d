// The wizard's hands-on step: copy the sample link, open Smart Paste, pick
// the clean-up and see the result pasted back.
import { useEffect, useRef, useState } from "react";
import type { ClipboardItemDto, PermissionStatus, ShortcutRegistration } from "../../host/types";
import { currentPlatform, formatAccelerator, ShortcutRecorder } from "../../shared/format-accelerator";
import { KeyChip } from "../../shared/components";
import { ALTERNATE_CHORD, SHARED_CHORD, usePasteAppClash } from "../../shared/use-paste-app-clash";
import { useSetting } from "../../shared/use-setting";
import { Button } from "../settings/controls";
import { TervoMark } from "../settings/glyphs";
import styles from "./firstrun.module.css";

export const REBIND_HINT_MS = 3000;
export const ECHO_CHARS = 180;
export const SAMPLE_LINK = "https://shop.example.com/products/desk-lamp?utm_source=email&fbclid=IwAR0sample";

// The desktop's own copy and paste keys.
export function copyKey(): string {
  return currentPlatform() === "mac" ? "⌘C" : "Ctrl+C";
}
export function pasteKey(): string {
  return currentPlatform() === "mac" ? "⌘V" : "Ctrl+V";
}

export function MenuBarMark() {
  return (
    <span className={styles.menuMark}>
      <TervoMark size={14} />
    </span>
  );
}

// The smart-paste and open-history registrations; undefined while pending.
function useTryRegistrations() {
  const [smart, setSmart] = useState<ShortcutRegistration | null | undefined>(undefined);
  const [history, setHistory] = useState<ShortcutRegistration | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    let heard = false;
    const end = window.tervo.shortcuts.onStateChanged((reg) => {
      if (!live || !reg || reg.id !== "smart-paste") return;
      heard = true;
      setSmart(reg);
    });
    window.tervo.shortcuts.list().then(
      (list) => {
        if (!live || !Array.isArray(list)) return;
        if (!heard) setSmart(list.find((r) => r.id === "smart-paste") ?? null);
        setHistory(list.find((r) => r.id === "open-history") ?? null);
      },
      () => {},
    );
    return () => {
      live = false;
      end();
    };
  }, []);
  return { smart, history };
}

function SampleField() {
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <textarea
      ref={ref}
      className={styles.field}
      rows={2}
      readOnly
      value={SAMPLE_LINK}
      aria-label="Sample link to copy"
      onFocus={(e) => e.currentTarget.select()}
    />
  );
}

function whatWasCopied(item: ClipboardItemDto | null): string {
  if (item?.kind === "image") return "the image";
  if (item?.kind === "files") return item.paths.length > 1 ? "the files" : "the file";
  return "what";
}

export function TryStep({ accessibility }: { accessibility: PermissionStatus | null }) {
  const { smart, history } = useTryRegistrations();
  const clash = usePasteAppClash();
  const [smartPasteSetting] = useSetting<string | null>("shortcuts.smartPaste");
  const [fired, setFired] = useState(false);
  const [popupOpen, setPopupOpen] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);
  const [lastItem, setLastItem] = useState<ClipboardItemDto | null>(null);
  const [pasted, setPasted] = useState(false);
  const [hintDue, setHintDue] = useState(false);
  const copiedRef = useRef<string | null>(null);
  const popupRef = useRef(false);
  popupRef.current = popupOpen;
  const result = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    let live = true;
    const endFired = window.tervo.shortcuts.onFired((payload) => {
      if (!live || (payload as { id?: unknown } | null)?.id !== "smart-paste") return;
      setFired(true);
      setPopupOpen(true);
      setHintDue(false);
    });
    const endAdded = window.tervo.storage.onItemAdded((item) => {
      if (!live || !item || item.parentId) return;
      setLastItem(item);
      setPopupOpen(false);
      if (copiedRef.current === null && item.kind === "text") {
        copiedRef.current = item.text;
        setCopied(item.text);
      }
    });
    return () => {
      live = false;
      endFired();
      endAdded();
    };
  }, []);

  const accelerator = smart?.accelerator ?? null;
  const registered = smart?.status === "registered" && accelerator !== null;
  const conflict = smart?.status === "conflict" && accelerator !== null;
  const denied = accessibility === "denied";
  const wrongItem = !pasted && copied !== null && popupOpen && lastItem !== null && lastItem.kind !== "text";

  useEffect(() => {
    if (copied !== null && !wrongItem) result.current?.focus();
  }, [copied, wrongItem]);

  useEffect(() => {
    if (!(registered && !fired && copied !== null)) return;
    const timer = window.setTimeout(() => setHintDue(true), REBIND_HINT_MS);
    return () => window.clearTimeout(timer);
  }, [registered, fired, copied, accelerator]);

  const shownAccelerator = formatAccelerator(accelerator);
  let status = "";
  if (pasted) {
    status = denied ? "Nice. That’s Tervo’s version of what you copied." : "Nice. Tervo pasted the result straight back into the field.";
  } else if (popupOpen && copied === null) status = "Copy the link first, so Smart Paste has something to work with.";
  else if (wrongItem)
    status = `Smart Paste opened on ${whatWasCopied(lastItem)} you copied last. Copy the link again with ${copyKey()} to try it here.`;
  else if (denied && copied !== null) status = `Tervo can’t press paste for you: this X server has no XTEST extension. Pick a suggestion, then press ${pasteKey()} here.`;
  else if (popupOpen) status = "Smart Paste is open. Pick a suggestion to apply it.";

  const pasteState = clash.installed && clash.chord === "alternate" ? "alternate" : clash.installed && clash.chord === "shared" && clash.noticeOpen ? "shared" : "none";
  const showRebind = smart !== undefined && !fired && (!registered || (hintDue && !denied && pasteState !== "shared"));

  const rebind = (next: string | null) => {
    setHintDue(false);
    window.tervo.settings.set("shortcuts.smartPaste", next).catch((err: unknown) => window.tervo.log.error("onboarding.rebind.failed", { err }));
  };

  let instruction = null;
  if (!pasted) {
    if (smart === undefined) instruction = <>Checking your shortcut…</>;
    else if (registered)
      instruction = (
        <>
          press <KeyChip>{shownAccelerator}</KeyChip> · pick <em>Clean up URL</em>
        </>
      );
    else if (conflict) instruction = <>{shownAccelerator} isn’t available</>;
    else instruction = <>Set a shortcut to open Smart Paste</>;
  }

  return (
    <div className={styles.step}>
      <div className={styles.eyebrow}>See it work</div>
      <h1 className={styles.heading}>Try Smart Paste now.</h1>
      <p className={styles.text}>Copy the link below, then open Smart Paste to watch Tervo fix it.</p>
      <div className={styles.tryPanel}>
        {copied === null ? (
          <>
            <p className={styles.prompt}>
              Copy this link with <KeyChip>{copyKey()}</KeyChip>
            </p>
            <SampleField />
          </>
        ) : (
          <>
            {wrongItem ? (
              <div className={styles.pair}>
                <div className={styles.pairLabel}>The link</div>
                <SampleField />
              </div>
            ) : (
              <div className={styles.pair}>
                <div className={styles.pairLabel}>You copied</div>
                <div className={styles.echo}>{[...copied].slice(0, ECHO_CHARS).join("")}</div>
              </div>
            )}
            <div className={styles.divider}>{instruction && <span className={styles.instruction}>{instruction}</span>}</div>
            <div className={styles.pair}>
              <div className={styles.pairLabel}>Tervo’s version</div>
              <textarea
                ref={result}
                className={styles.field}
                rows={2}
                aria-label="Smart Paste result"
                onPaste={(e) => {
                  if (popupRef.current && e.clipboardData.getData("text/plain") !== "") setPasted(true);
                }}
                onInput={(e) => {
                  if (popupRef.current && (e.nativeEvent as InputEvent).inputType === "insertFromPaste") setPasted(true);
                }}
              />
            </div>
          </>
        )}
        <p role="status" className={styles.status}>
          {status}
        </p>
        {copied !== null && (
          <>
            {showRebind ? (
              <div className={styles.rebind}>
                <span>{registered ? `Nothing happened? Another app may use ${shownAccelerator}.` : "Choose a shortcut:"}</span>{" "}
                <ShortcutRecorder
                  accelerator={typeof smartPasteSetting === "string" ? smartPasteSetting : null}
                  conflict={smart?.status === "conflict"}
                  onChange={rebind}
                  ariaLabel="Smart Paste shortcut"
                />
              </div>
            ) : pasteState === "alternate" ? (
              <p className={styles.muted}>
                Smart Paste uses {formatAccelerator(ALTERNATE_CHORD)} because the Paste app you have installed opens on{" "}
                {formatAccelerator(SHARED_CHORD)} by default.{" "}
                <Button onClick={clash.switchToShared}>Use {formatAccelerator(SHARED_CHORD)} instead</Button>
              </p>
            ) : pasteState === "shared" ? (
              <p className={styles.warning}>
                The Paste app you have installed also opens on {formatAccelerator(SHARED_CHORD)} by default, so Smart Paste may paste
                nothing. <Button onClick={clash.switchToAlternate}>Use {formatAccelerator(ALTERNATE_CHORD)}</Button>
              </p>
            ) : (
              <p className={styles.muted}>
                Tervo also extracts emails, anonymizes personal info, and more. Suggestions match what you copied and where you’re pasting, so a
                plain copy often needs none.
              </p>
            )}
            <div className={styles.divider} />
            <p className={styles.muted}>
              Tervo keeps everything you copy.
              {history !== undefined &&
                (history?.status === "registered" && history.accelerator ? (
                  <>
                    {" "}
                    Press <KeyChip>{formatAccelerator(history.accelerator)}</KeyChip>, or use the <MenuBarMark /> tray icon.
                  </>
                ) : (
                  <>
                    {" "}
                    Find it in the <MenuBarMark /> tray.
                  </>
                ))}
            </p>
          </>
        )}
      </div>
    </div>
  );
}
