// The History window's menu for a row: copy, stack, pin, collections, edit,
// the secret flag and deletion.
import { useEffect, useRef, useState } from "react";
import type { ClipboardItemDto, CollectionDto } from "../../host/types";
import { copyOriginal, hasDetectedSecret, hasTextBody } from "../../shared/item-helpers";
import styles from "./history.module.css";

type Item = ClipboardItemDto;

export interface MenuAt {
  item: Item;
  x: number;
  y: number;
}

function menuFailed(action: string) {
  return (err: unknown) => window.tervo.log.error("history.menu.failed", { err, payload: { action } });
}

export function ContextMenu({
  at,
  selectedId,
  editable,
  onClose,
  onEdit,
  onAddToStack,
  onMoveToCollection,
  collections,
  onToast,
  onPinning,
}: {
  at: MenuAt;
  selectedId: string | null;
  editable: boolean;
  onClose(): void;
  onEdit(): void;
  onAddToStack(item: Item): void;
  onMoveToCollection(at: MenuAt): void;
  collections: CollectionDto[];
  onToast(message: string): void;
  onPinning(id: string, pinned: boolean): void;
}) {
  const ref = useRef<HTMLUListElement | null>(null);
  const [pos, setPos] = useState({ left: at.x, top: at.y });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos({
      left: Math.max(8, Math.min(at.x, window.innerWidth - r.width - 8)),
      top: Math.max(8, Math.min(at.y, window.innerHeight - r.height - 8)),
    });
    el.querySelector<HTMLElement>("button")?.focus();
  }, [at]);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        onClose();
      }
    };
    const onWheel = (e: WheelEvent) => e.preventDefault();
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("wheel", onWheel);
    };
  }, [onClose]);

  const item = at.item;
  const t = window.tervo;
  const run = (action: string, call: () => Promise<unknown>) => () => {
    onClose();
    call().catch(menuFailed(action));
  };
  const appName = item.source?.appName ?? "";
  const appKey = item.source?.appKey ?? null;
  type Entry = { label: string; onClick: () => void; destructive?: boolean } | "separator";
  const entries: Entry[] = [{ label: "Copy original", onClick: run("copy", () => copyOriginal(item)) }];
  if (hasDetectedSecret(item)) {
    entries.push({
      label: "Copy redacted",
      onClick: run("copy-redacted", async () => {
        const answer = await t.actions.apply(item.id, ["engine:redact-secrets"], null, "history");
        if (answer && typeof answer.text === "string") await t.clipboard.writeText(answer.text, { html: answer.altHtml });
      }),
    });
  }
  entries.push({
    label: "Add to Paste Stack",
    onClick: () => {
      onClose();
      onAddToStack(item);
    },
  });
  entries.push("separator");
  entries.push({
    label: item.pinned ? "Unpin" : "Pin",
    onClick: run("pin", () => {
      onPinning(item.id, !item.pinned);
      return t.storage.setPinned(item.id, !item.pinned);
    }),
  });
  entries.push({
    label: "Move to Collection…",
    onClick: () => {
      onClose();
      onMoveToCollection({ item, x: pos.left, y: pos.top });
    },
  });
  if (item.collectionId) {
    entries.push({
      label: "Remove from Collection",
      onClick: () => {
        onClose();
        const name = collections.find((c) => c.id === item.collectionId)?.name ?? "its collection";
        t.collections.assign(item.id, null).catch((err: unknown) => {
          t.log.error("history.collection.assign-failed", { err });
          onToast(`Couldn’t take the item out of “${name}”.`);
        });
      },
    });
  }
  if (item.id === selectedId && editable) {
    entries.push({
      label: "Edit…",
      onClick: () => {
        onClose();
        onEdit();
      },
    });
  }
  if (hasTextBody(item)) {
    const flagged = item.manualSecret;
    entries.push({
      label: flagged ? "Unmark as containing a secret" : "Mark as containing a secret",
      onClick: run("toggle-secret", () => t.storage.setManualSecretFlag(item.id, !flagged)),
    });
  }
  entries.push("separator");
  entries.push({ label: "Delete", destructive: true, onClick: run("delete", () => t.storage.delete([item.id])) });
  if (appName !== "" && appKey) {
    entries.push({
      label: `Delete all from ${appName}`,
      destructive: true,
      onClick: run("delete-all-from-app", () => t.storage.clear({ sourceAppKeys: [appKey] })),
    });
  }
  return (
    <ul ref={ref} role="menu" className={styles.menu} style={pos}>
      {entries.map((entry, i) =>
        entry === "separator" ? (
          <li key={i} role="separator" className={styles.menuSeparator} />
        ) : (
          <li key={i} role="none">
            <button
              type="button"
              role="menuitem"
              className={styles.menuItem}
              data-destructive={entry.destructive ? "true" : undefined}
              onClick={entry.onClick}
            >
              {entry.label}
            </button>
          </li>
        ),
      )}
    </ul>
  );
}
