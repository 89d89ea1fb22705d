// The frame that every surface shows until its full view exists: a drag
// strip, its title and a short empty state.
import type { ReactNode } from "react";
import styles from "./views.module.css";

interface Props {
  view: string;
  title: string;
  chrome: "window" | "panel";
  children?: ReactNode;
}

export function SurfaceShell({ view, title, chrome, children }: Props) {
  return (
    <main className={chrome === "panel" ? styles.panel : styles.window} data-view={view} aria-label={title}>
      <header className={styles.titleBar} data-shell-drag-region>
        <h1 className={styles.title}>{title}</h1>
      </header>
      <section className={styles.empty}>{children}</section>
    </main>
  );
}
