// The Settings window: a sidebar of seven sections and the pane that shows
// the current one, rebuilt (and scrolled to the top) on every change.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { readSection, SECTIONS, type Section } from "../../boot/surface";
import { OverlayScroll } from "../../shared/components";
import { useOpenSettingsShortcut } from "../../shared/use-open-settings-shortcut";
import { NoticeBanner } from "../NoticeBanner";
import { AboutSection } from "./AboutSection";
import { ActionsSection } from "./ActionsSection";
import { CollectionsSection } from "./CollectionsSection";
import { GeneralSection } from "./GeneralSection";
import { PastingSection } from "./PastingSection";
import { PrivacySection } from "./PrivacySection";
import { ShortcutsSection } from "./ShortcutsSection";
import { SectionGlyph } from "./glyphs";
import styles from "./settings.module.css";

export const SECTION_LABELS: Record<Section, string> = {
  general: "General",
  shortcuts: "Shortcuts",
  pasting: "Pasting",
  actions: "Actions",
  collections: "Collections",
  privacy: "Privacy",
  about: "About",
};

function isSection(value: unknown): value is Section {
  return typeof value === "string" && (SECTIONS as readonly string[]).includes(value);
}

function SectionPane({ section }: { section: Section }) {
  switch (section) {
    case "general":
      return <GeneralSection />;
    case "shortcuts":
      return <ShortcutsSection />;
    case "pasting":
      return <PastingSection />;
    case "actions":
      return <ActionsSection />;
    case "collections":
      return <CollectionsSection />;
    case "privacy":
      return <PrivacySection />;
    case "about":
      return <AboutSection />;
  }
}

export default function Settings() {
  const [section, setSection] = useState<Section>(() => readSection() ?? "general");
  const buttons = useRef(new Map<Section, HTMLButtonElement>());
  const focusWanted = useRef(true);
  useOpenSettingsShortcut();

  const select = useCallback((next: Section, focus: boolean) => {
    focusWanted.current = focus;
    setSection(next);
  }, []);

  useEffect(() => {
    if (!focusWanted.current) return;
    focusWanted.current = false;
    buttons.current.get(section)?.focus();
  }, [section]);

  useEffect(() => {
    const end = window.tervo.windows.onSettingsNavigate((next) => {
      if (!isSection(next)) return;
      focusWanted.current = true;
      setSection(next);
      buttons.current.get(next)?.focus();
    });
    return end;
  }, []);

  const onSidebarKey = (event: ReactKeyboardEvent) => {
    const at = SECTIONS.indexOf(section);
    let next: number | null = null;
    if (event.key === "ArrowDown") next = Math.min(at + 1, SECTIONS.length - 1);
    else if (event.key === "ArrowUp") next = Math.max(at - 1, 0);
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = SECTIONS.length - 1;
    if (next === null) return;
    event.preventDefault();
    event.stopPropagation();
    select(SECTIONS[next], true);
    buttons.current.get(SECTIONS[next])?.focus();
  };

  return (
    <main className={styles.window} data-view="settings" aria-label="Tervo Settings">
      <header className={styles.titleStrip} data-shell-drag-region>
        Tervo Settings
      </header>
      <NoticeBanner />
      <div className={styles.split}>
        <nav className={styles.sidebar} aria-label="Settings sections" onKeyDown={onSidebarKey}>
          {SECTIONS.map((id) => (
            <button
              key={id}
              ref={(node) => {
                if (node) buttons.current.set(id, node);
                else buttons.current.delete(id);
              }}
              type="button"
              className={styles.navButton}
              aria-current={id === section ? "page" : undefined}
              tabIndex={id === section ? 0 : -1}
              onClick={() => select(id, false)}
            >
              <SectionGlyph section={id} />
              <span>{SECTION_LABELS[id]}</span>
            </button>
          ))}
        </nav>
        <OverlayScroll key={section} className={styles.pane} innerClassName={styles.paneInner}>
          <div className={styles.paneContent} data-section={section}>
            <SectionPane section={section} />
          </div>
        </OverlayScroll>
      </div>
    </main>
  );
}
