// Small marks drawn as inline SVG: the characters they stand for (a pin, a
// folder, an information sign, a stopwatch) are missing from the fonts a
// stock desktop has, which would show empty boxes.
import type { ReactNode } from "react";

function Icon({ size, children, label }: { size: number; children: ReactNode; label?: string }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
      strokeLinecap="round"
      strokeLinejoin="round"
      style={{ verticalAlign: "-0.15em", flex: "none" }}
      {...(label ? { role: "img", "aria-label": label } : { "aria-hidden": true })}
      data-icon
    >
      {children}
    </svg>
  );
}

export function PinIcon({ size = 12, label }: { size?: number; label?: string }) {
  return (
    <Icon size={size} label={label}>
      <path d="M6 2h4l-.5 4 2.5 2.5v1H4v-1L6.5 6z" fill="currentColor" />
      <path d="M8 9.5V14" />
    </Icon>
  );
}

export function FolderIcon({ size = 12 }: { size?: number }) {
  return (
    <Icon size={size}>
      <path d="M2 4.5V13h12V6H8L6.5 4.5z" />
    </Icon>
  );
}

export function InfoIcon({ size = 13 }: { size?: number }) {
  return (
    <Icon size={size}>
      <circle cx="8" cy="8" r="6" />
      <path d="M8 7.5V11" />
      <circle cx="8" cy="5" r="0.6" fill="currentColor" />
    </Icon>
  );
}

export function StopwatchIcon({ size = 12 }: { size?: number }) {
  return (
    <Icon size={size}>
      <circle cx="8" cy="9" r="5" />
      <path d="M8 9V6.5M6.5 2h3M8 2v2" />
    </Icon>
  );
}
