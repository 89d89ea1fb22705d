// What the page shows before and around a surface's view: the spinner,
// the History skeleton, the render-crash boundary and its fallback.
import { Component, useLayoutEffect, type ErrorInfo, type ReactNode } from "react";
import styles from "./boot.module.css";

export const HISTORY_SEARCH_PLACEHOLDER = "Search clipboard…  try type:json";

let skeletonPainted = false;

export function historySkeletonPainted(): boolean {
  return skeletonPainted;
}

export function Spinner({ className, label = "Loading…" }: { className?: string; label?: string }) {
  return (
    <div role="status" className={[styles.spinner, className].filter(Boolean).join(" ")}>
      <span className={styles.circle} aria-hidden="true" />
      <span className={styles.spinnerLabel}>{label}</span>
    </div>
  );
}

export function CenteredSpinner() {
  return (
    <div className={styles.centered}>
      <Spinner />
    </div>
  );
}

function MagnifierIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      <circle cx="7" cy="7" r="5" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <path d="M11 11l3.5 3.5" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
    </svg>
  );
}

export function HistorySkeleton() {
  useLayoutEffect(() => {
    let inner = 0;
    const outer = requestAnimationFrame(() => {
      inner = requestAnimationFrame(() => {
        skeletonPainted = true;
      });
    });
    return () => {
      cancelAnimationFrame(outer);
      if (inner) cancelAnimationFrame(inner);
    };
  }, []);
  return (
    <div className={styles.skeleton}>
      <div className={styles.dragStrip} data-shell-drag-region aria-hidden="true" />
      <div className={styles.searchBar} aria-hidden="true">
        <MagnifierIcon />
        <span className={styles.placeholder}>{HISTORY_SEARCH_PLACEHOLDER}</span>
      </div>
      <div className={styles.columns}>
        <div className={styles.listColumn}>
          <Spinner />
        </div>
        <div className={styles.previewColumn} aria-hidden="true" />
      </div>
      <div className={styles.footer} aria-hidden="true" />
    </div>
  );
}

export function CrashFallback() {
  return (
    <div role="alert" className={styles.crash}>
      <p>Something went wrong drawing this window.</p>
      <button type="button" onClick={() => location.reload()}>
        Reload
      </button>
    </div>
  );
}

// Shown in place of a view when the page was opened without a valid surface.
export function NoSurface() {
  return (
    <div role="alert" className={styles.crash}>
      <p>This window doesn’t know what to show.</p>
      <button type="button" onClick={() => location.reload()}>
        Reload
      </button>
    </div>
  );
}

interface BoundaryProps {
  surface: string;
  fallback?: ReactNode;
  onError?: (error: unknown) => void;
  children?: ReactNode;
}

export class RenderCrashBoundary extends Component<BoundaryProps, { crashed: boolean }> {
  state = { crashed: false };

  static getDerivedStateFromError() {
    return { crashed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    try {
      window.tervo.log.error("renderer.render-crashed", {
        err: error,
        payload: { surface: this.props.surface, componentStack: info.componentStack ?? "" },
      });
    } catch (logError) {
      console.error("renderer.render-crashed (log failed)", error, logError);
    }
    try {
      this.props.onError?.(error);
    } catch (hookError) {
      console.error("renderer.render-crashed (onError failed)", hookError);
    }
  }

  render() {
    return this.state.crashed ? (this.props.fallback ?? null) : this.props.children;
  }
}
