// Filing the selected item: a filter field over the collections, "No
// collection", and creating a collection by its typed name.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ClipboardItemDto, CollectionDto } from "../../host/types";
import { MAX_COLLECTION_NAME, RESERVED_COLLECTION_NAME, foldName } from "../../shared/collection-name";
import styles from "./history.module.css";

const NO_COLLECTION = "No collection";
const PICKER_MARGIN = 8;

export type PickerRow =
  | { kind: "none" }
  | { kind: "collection"; collection: CollectionDto }
  | { kind: "create"; name: string; refused: string | null };

export function pickerRows(text: string, item: ClipboardItemDto, collections: readonly CollectionDto[]): PickerRow[] {
  const t = text.trim();
  const folded = foldName(t);
  const rows: PickerRow[] = [];
  if (item.collectionId && foldName(NO_COLLECTION).includes(folded)) rows.push({ kind: "none" });
  for (const c of collections) if (foldName(c.name).includes(folded)) rows.push({ kind: "collection", collection: c });
  if (t !== "" && !collections.some((c) => c.name === t)) {
    let refused: string | null = null;
    if (collections.some((c) => foldName(c.name) === folded)) refused = "Already exists";
    else if (folded === RESERVED_COLLECTION_NAME) refused = "Reserved name";
    rows.push({ kind: "create", name: t, refused });
  }
  return rows;
}

function usable(row: PickerRow | undefined): boolean {
  return row !== undefined && !(row.kind === "create" && row.refused !== null);
}

interface Props {
  item: ClipboardItemDto;
  collections: CollectionDto[];
  x: number;
  y: number;
  onClose(): void;
  onToast(message: string): void;
}

export function CollectionPicker({ item, collections, x, y, onClose, onToast }: Props) {
  const [text, setText] = useState("");
  const rows = useMemo(() => pickerRows(text, item, collections), [text, item, collections]);
  const [highlight, setHighlight] = useState(0);
  const box = useRef<HTMLDivElement | null>(null);
  const [pos, setPos] = useState({ left: x, top: y });

  useEffect(() => {
    const first = rows.findIndex(usable);
    setHighlight(Math.max(0, first));
  }, [rows]);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const below = y + r.height + PICKER_MARGIN <= window.innerHeight;
    setPos({
      left: Math.max(PICKER_MARGIN, Math.min(x, window.innerWidth - r.width - PICKER_MARGIN)),
      top: below ? y : Math.max(PICKER_MARGIN, y - r.height),
    });
  }, [x, y, rows.length]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    const onWheel = (e: WheelEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) e.preventDefault();
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("wheel", onWheel);
    };
  }, [onClose]);

  const assign = (collectionId: string | null, name: string | null) => {
    window.tervo.collections.assign(item.id, collectionId).catch((err: unknown) => {
      window.tervo.log.error("history.collection.assign-failed", { err });
      onToast(
        collectionId === null
          ? `Couldn’t take the item out of “${name ?? "its collection"}”.`
          : `Couldn’t file the item in “${name ?? "that collection"}”.`,
      );
    });
  };

  const pick = (row: PickerRow | undefined) => {
    if (!usable(row) || !row) return;
    onClose();
    if (row.kind === "none") {
      const current = collections.find((c) => c.id === item.collectionId);
      assign(null, current?.name ?? null);
    } else if (row.kind === "collection") {
      assign(row.collection.id, row.collection.name);
    } else {
      const name = row.name;
      window.tervo.collections.create(name).then(
        (created) =>
          window.tervo.collections.assign(item.id, created.id).catch((err: unknown) => {
            window.tervo.log.error("history.collection.assign-failed", { err });
            onToast(`Couldn’t file the item. “${name}” was created.`);
          }),
        (err: unknown) => {
          window.tervo.log.error("history.collection.create-failed", { err });
          const code = (err as { code?: unknown } | null)?.code;
          onToast(code === "invalid-argument" ? `Couldn’t create “${name}”: it already exists.` : `Couldn’t create “${name}”.`);
        },
      );
    }
  };

  const move = (delta: number) => {
    if (rows.length === 0) return;
    let i = highlight;
    for (let n = 0; n < rows.length; n++) {
      i = (i + delta + rows.length) % rows.length;
      if (usable(rows[i])) break;
    }
    setHighlight(i);
  };

  return (
    <div ref={box} className={styles.menu} style={pos} data-collection-picker>
      <div className={styles.pickerHead}>
        <input
          autoFocus
          className={styles.searchInput}
          aria-label="Filter collections"
          maxLength={MAX_COLLECTION_NAME}
          placeholder={collections.length === 0 ? "Name a collection" : "Move to…"}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={(e) => e.currentTarget.focus()}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              e.preventDefault();
              move(e.key === "ArrowDown" ? 1 : -1);
            } else if (e.key === "Enter") {
              e.preventDefault();
              pick(rows[highlight]);
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              onClose();
            } else if (e.key === "Tab") {
              e.preventDefault();
            }
            e.stopPropagation();
          }}
        />
        <button
          type="button"
          className={styles.iconButton}
          aria-label="Manage collections"
          title="Manage Collections…"
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
            onClose();
            window.tervo.windows.openSettings("collections").catch(() => {});
          }}
        >
          ⚙
        </button>
      </div>
      <ul role="listbox" aria-label="Collections" className={styles.pickerList}>
        {rows.map((row, i) => {
          const refused = row.kind === "create" ? row.refused : null;
          return (
            <li
              key={row.kind === "collection" ? row.collection.id : row.kind}
              role="option"
              aria-selected={i === highlight}
              aria-disabled={refused ? "true" : undefined}
              className={styles.popupRow}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => pick(row)}
            >
              {row.kind === "none" && <span>{NO_COLLECTION}</span>}
              {row.kind === "collection" && (
                <>
                  <span>{row.collection.name}</span>
                  <span className={styles.hint}>
                    {row.collection.itemCount}
                    {row.collection.id === item.collectionId && <span aria-label="current collection"> ✓</span>}
                  </span>
                </>
              )}
              {row.kind === "create" && (
                <>
                  <span>Create “{row.name}”</span>
                  {refused && <span className={styles.hint}>{refused}</span>}
                </>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
