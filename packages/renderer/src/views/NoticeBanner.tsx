// The one active announcement of the notice feed, at the top of the History
// and Settings windows. The core keeps the feed and the dismissals; the
// banner shows what it is told, as plain text.
import { useEffect, useState } from "react";
import styles from "./history/history.module.css";

export interface NoticeDto {
  id: string;
  severity: string;
  title: string;
  body: string;
  url?: string | null;
}

// "important" and "critical" pick their colours in the style sheet; any
// other severity shows in the accent colour.
function asNotice(value: unknown): NoticeDto | null {
  if (value === null || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string") return null;
  return {
    id: v.id,
    severity: typeof v.severity === "string" ? v.severity : "info",
    title: typeof v.title === "string" ? v.title : "",
    body: typeof v.body === "string" ? v.body : "",
    url: typeof v.url === "string" && v.url !== "" ? v.url : null,
  };
}

export function NoticeBanner() {
  const [notice, setNotice] = useState<NoticeDto | null>(null);
  useEffect(() => {
    let live = true;
    let heard = false;
    const end = window.tervo.notice.onChanged((payload) => {
      if (!live) return;
      heard = true;
      setNotice(asNotice(payload));
    });
    window.tervo.notice.getActive().then(
      (value) => {
        if (live && !heard) setNotice(asNotice(value));
      },
      () => {},
    );
    return () => {
      live = false;
      end();
    };
  }, []);

  if (!notice) return null;
  return (
    <div role="alert" className={styles.notice} data-severity={notice.severity}>
      <div className={styles.noticeText}>
        <div className={styles.noticeTitle}>{notice.title}</div>
        <div className={styles.noticeBody}>{notice.body}</div>
      </div>
      {notice.url && (
        <button
          type="button"
          className={styles.hintButton}
          onClick={() => {
            window.tervo.app.openExternal(notice.url!).catch(() => {});
          }}
        >
          Learn more
        </button>
      )}
      <button
        type="button"
        className={styles.iconButton}
        aria-label="Dismiss notice"
        onClick={() => {
          window.tervo.notice.dismiss(notice.id).catch(() => {});
        }}
      >
        ×
      </button>
    </div>
  );
}

export default NoticeBanner;
