// The controls of the Settings window, also used by the first-run wizard:
// switch, drop-down list, segmented control, confirmation dialog, buttons and
// the section/group/row frame.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import styles from "./settings.module.css";

export interface ToggleSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  ariaLabel: string;
  disabled?: boolean;
}

export function ToggleSwitch({ checked, onChange, ariaLabel, disabled = false }: ToggleSwitchProps) {
  return (
    <span className={styles.switch} data-disabled={disabled ? "true" : undefined}>
      <input
        type="checkbox"
        role="switch"
        aria-label={ariaLabel}
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.currentTarget.checked)}
      />
      <span className={styles.switchTrack} aria-hidden="true">
        <span className={styles.switchThumb} />
      </span>
    </span>
  );
}

export interface Option<V extends string = string> {
  value: V;
  label: string;
}

export interface SelectFieldProps<V extends string> {
  value: V;
  onChange: (value: V) => void;
  options: Option<V>[];
  ariaLabel: string;
}

export function SelectField<V extends string>({ value, onChange, options, ariaLabel }: SelectFieldProps<V>) {
  return (
    <select className={styles.select} aria-label={ariaLabel} value={value} onChange={(e) => onChange(e.currentTarget.value as V)}>
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export function SegmentedControl<V extends string>({ value, onChange, options, ariaLabel }: SelectFieldProps<V>) {
  return (
    <div role="radiogroup" aria-label={ariaLabel} className={styles.segmented}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          className={styles.segment}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export type ButtonStyle = "plain" | "primary" | "link";

export function Button({
  kind = "plain",
  children,
  onClick,
  disabled,
  ariaLabel,
  className,
  ...rest
}: {
  kind?: ButtonStyle;
  children: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  ariaLabel?: string;
  className?: string;
  "aria-expanded"?: boolean;
  "aria-controls"?: string;
}) {
  const look = kind === "primary" ? styles.primary : kind === "link" ? styles.link : styles.plain;
  return (
    <button
      type="button"
      className={[styles.button, look, className].filter(Boolean).join(" ")}
      onClick={(e) => {
        // Command buttons act on a single click only.
        if (e.detail > 1) return;
        onClick?.();
      }}
      disabled={disabled}
      aria-label={ariaLabel}
      {...rest}
    >
      {children}
    </button>
  );
}

export interface ConfirmDialogProps {
  open: boolean;
  onClose: () => void;
  onConfirm: () => void | Promise<void>;
  title: string;
  description?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  if (!props.open) return null;
  return createPortal(<OpenDialog {...props} />, document.body);
}

function OpenDialog({
  onClose,
  onConfirm,
  title,
  description,
  confirmLabel = "OK",
  cancelLabel = "Cancel",
  destructive = false,
}: ConfirmDialogProps) {
  const titleId = useId();
  const descriptionId = useId();
  const cancelRef = useRef<HTMLButtonElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    (destructive ? cancelRef : confirmRef).current?.focus();
    return () => {
      document.body.style.overflow = overflow;
      if (before && typeof before.focus === "function" && before.isConnected) before.focus();
    };
  }, [destructive]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        if (!running.current) closeRef.current();
      } else if (event.key === "Tab") {
        event.preventDefault();
        const next = document.activeElement === cancelRef.current ? confirmRef.current : cancelRef.current;
        next?.focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);

  const confirm = async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await onConfirm();
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return (
    <div
      className={styles.backdrop}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !running.current) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description ? descriptionId : undefined}
        className={styles.dialog}
      >
        <h2 id={titleId} className={styles.dialogTitle}>
          {title}
        </h2>
        {description && (
          <p id={descriptionId} className={styles.dialogText}>
            {description}
          </p>
        )}
        <div className={styles.dialogButtons}>
          <button ref={cancelRef} type="button" className={`${styles.button} ${styles.plain}`} disabled={busy} onClick={onClose}>
            {cancelLabel}
          </button>
          <button
            ref={confirmRef}
            type="button"
            className={`${styles.button} ${destructive ? styles.destructive : styles.primary}`}
            disabled={busy}
            onClick={() => void confirm()}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

// ---- the frame of a section -------------------------------------------------

export function SectionHeading({ children, extra }: { children: ReactNode; extra?: ReactNode }) {
  return (
    <div className={styles.sectionHeader}>
      <h2 className={styles.sectionHeading}>{children}</h2>
      {extra}
    </div>
  );
}

export function Group({ title, note, children, titleExtra }: { title?: string; note?: ReactNode; children?: ReactNode; titleExtra?: ReactNode }) {
  return (
    <section className={styles.group} aria-label={title}>
      {title && (
        <h3 className={styles.groupTitle}>
          {title}
          {titleExtra}
        </h3>
      )}
      {children && <div className={styles.groupBody}>{children}</div>}
      {note && <p className={styles.note}>{note}</p>}
    </section>
  );
}

export interface RowProps {
  label: ReactNode;
  hint?: ReactNode;
  warning?: ReactNode;
  error?: string | null;
  control?: ReactNode;
  muted?: boolean;
  indented?: boolean;
  below?: ReactNode;
}

export function Row({ label, hint, warning, error, control, muted, indented, below }: RowProps) {
  return (
    <div className={styles.row} data-muted={muted ? "true" : undefined} data-indented={indented ? "true" : undefined}>
      <div className={styles.rowText}>
        <div className={styles.rowLabel}>{label}</div>
        {warning ? <div className={styles.warning}>{warning}</div> : hint ? <div className={styles.hint}>{hint}</div> : null}
        {error && (
          <div className={styles.error} role="alert">
            {error}
          </div>
        )}
        {below}
      </div>
      {control !== undefined && <div className={styles.rowControl}>{control}</div>}
    </div>
  );
}
