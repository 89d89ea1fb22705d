// The sidebar's 16-point line icons and the small glyphs of the Settings
// window and the wizard.
import type { Section } from "../../boot/surface";

const PATHS: Record<Section, string> = {
  general:
    "M8 5.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5ZM8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4",
  shortcuts: "M1.5 4.5h13v7h-13zM4 7h1M7 7h2M11 7h1M4.5 9.5h7",
  pasting: "M5 2.5h6v2H5zM4 3.5H3v11h10v-11h-1M11 9.5H6M8 7.5l-2 2 2 2",
  actions: "M2.5 13.5l8-8M9 4l3 3M12 1.5v2M13.5 2.5h-3M4 2v2M5 3H3M13 10v2M14 11h-2",
  collections: "M1.5 4V13h13V5.5H8L6.5 3.5h-5z",
  privacy: "M8 1.5l5.5 2v4c0 3.5-2.5 6-5.5 7-3-1-5.5-3.5-5.5-7v-4z",
  about: "M8 1.5a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13ZM8 7v4.5M8 4.5v.5",
};

export function SectionGlyph({ section }: { section: Section }) {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.2" strokeLinecap="round" strokeLinejoin="round">
      <path d={PATHS[section]} />
    </svg>
  );
}

// The grip of a reorder handle.
export function GripGlyph() {
  return (
    <svg width="10" height="14" viewBox="0 0 10 14" aria-hidden="true" fill="currentColor">
      {[2, 7, 12].map((y) => (
        <g key={y}>
          <circle cx="3" cy={y} r="1.2" />
          <circle cx="7" cy={y} r="1.2" />
        </g>
      ))}
    </svg>
  );
}

// The two offset bars of the product mark; `small` is the menu-bar glyph.
export function TervoMark({ size = 48, label }: { size?: number; label?: string }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      fill="currentColor"
    >
      <rect x="3" y="5" width="14" height="5" rx="2.5" />
      <rect x="7" y="14" width="14" height="5" rx="2.5" />
    </svg>
  );
}
