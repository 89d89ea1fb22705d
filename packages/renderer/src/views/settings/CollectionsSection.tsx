// Collections: create, rename, delete and reorder the user's collections.
// Order changes show at once and are written one request at a time, the
// latest order winning.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import type { CollectionDto } from "../../host/types";
import { foldName, MAX_COLLECTION_NAME, RESERVED_COLLECTION_NAME } from "../../shared/collection-name";
import { KeyChip } from "../../shared/components";
import { keyLabel } from "../../shared/key-map";
import { hostErrorCode } from "../../shared/host-errors";
import { isComposing } from "../../shared/pointer";
import { Button, ConfirmDialog, Group, SectionHeading } from "./controls";
import { GripGlyph } from "./glyphs";
import { deletionText, displayedOrder, moveId } from "./settings-model";
import styles from "./settings.module.css";

export const SETTLE_MS = 140;

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function useCollectionList(): CollectionDto[] {
  const [list, setList] = useState<CollectionDto[]>([]);
  useEffect(() => {
    let live = true;
    let heard = false;
    const end = window.tervo.collections.onChanged((next) => {
      if (!live || !Array.isArray(next)) return;
      heard = true;
      setList(next);
    });
    window.tervo.collections.list().then(
      (next) => {
        if (live && !heard && Array.isArray(next)) setList(next);
      },
      (err: unknown) => window.tervo.log.error("collections.list-failed", { err }),
    );
    return () => {
      live = false;
      end();
    };
  }, []);
  return list;
}

type Editing = null | { kind: "create"; token: number } | { kind: "rename"; id: string; token: number };
type SaveResult = "ok" | "exists" | "failed";

interface NameFieldProps {
  initial: string;
  label: string;
  otherNames: string[];
  save: (name: string) => Promise<SaveResult>;
  cancel: () => void;
}

function NameField({ initial, label, otherNames, save, cancel }: NameFieldProps) {
  const [text, setText] = useState(initial);
  const [problem, setProblem] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const committed = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);

  const commit = () => {
    if (committed.current) return;
    committed.current = true;
    const name = text.trim();
    if (name === "" || name === initial) {
      cancel();
      return;
    }
    const folded = foldName(name);
    if (otherNames.some((other) => foldName(other) === folded)) {
      committed.current = false;
      setProblem("Already exists");
      return;
    }
    if (folded === RESERVED_COLLECTION_NAME) {
      committed.current = false;
      setProblem("Reserved name");
      return;
    }
    setSaving(true);
    void save(name).then((result) => {
      if (result === "ok") return;
      committed.current = false;
      setSaving(false);
      setProblem(result === "exists" ? "Already exists" : "Couldn’t save");
    });
  };

  return (
    <span className={styles.nameField}>
      <input
        ref={input}
        type="text"
        className={styles.textInput}
        value={text}
        maxLength={MAX_COLLECTION_NAME}
        readOnly={saving}
        placeholder={initial === "" ? "Collection name" : undefined}
        aria-label={label}
        aria-invalid={problem !== null ? true : undefined}
        onChange={(e) => {
          setText(e.currentTarget.value);
          setProblem(null);
        }}
        onKeyDown={(e) => {
          if (isComposing(e.nativeEvent)) return;
          if (e.key === "Enter") {
            e.preventDefault();
            commit();
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            if (!saving) {
              committed.current = true;
              cancel();
            }
          }
        }}
        onBlur={commit}
      />
      {problem && <span className={styles.fieldProblem}>{problem}</span>}
    </span>
  );
}

interface Drag {
  id: string;
  from: number;
  startY: number;
  offset: number;
  centres: number[];
  height: number;
  settling: boolean;
}

function nearestIndex(centres: number[], from: number, point: number): number {
  let best = from;
  let bestDistance = Math.abs(centres[from] - point);
  centres.forEach((centre, i) => {
    const distance = Math.abs(centre - point);
    if (distance < bestDistance || (distance === bestDistance && best !== from && i < best)) {
      best = i;
      bestDistance = distance;
    }
  });
  return best;
}

export function CollectionsEditor() {
  const collections = useCollectionList();
  const [editing, setEditing] = useState<Editing>(null);
  const [pending, setPending] = useState<string[] | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [confirmation, setConfirmation] = useState<{ collection: CollectionDto; description: string } | null>(null);
  const inFlight = useRef(false);
  const queued = useRef<string[] | null>(null);
  const shownIds = useRef<string[]>([]);
  const editToken = useRef(0);
  const editingRef = useRef<Editing>(null);
  editingRef.current = editing;
  const rowRefs = useRef(new Map<string, HTMLLIElement>());
  const handleRefs = useRef(new Map<string, HTMLButtonElement>());
  const focusAfter = useRef<string | null>(null);
  const settleTimer = useRef<number | null>(null);
  const live = useRef(true);

  const shown = displayedOrder(collections, pending);
  shownIds.current = shown.map((c) => c.id);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (settleTimer.current !== null) window.clearTimeout(settleTimer.current);
    };
  }, []);

  // The host's list replaces a pending order once nothing is under way.
  const dragRef = useRef<Drag | null>(null);
  dragRef.current = drag;
  useEffect(() => {
    if (!dragRef.current && !inFlight.current) setPending(null);
  }, [collections]);

  const send = useCallback((ids: string[]) => {
    inFlight.current = true;
    const done = (err: unknown) => {
      const next = queued.current;
      queued.current = null;
      if (err !== undefined) window.tervo.log.error("settings.collections.reorder-failed", { err });
      if (next) {
        send(next);
        return;
      }
      inFlight.current = false;
      if (err !== undefined && live.current) {
        setPending(null);
        setNotice("Couldn’t save the new order.");
      }
    };
    window.tervo.collections.reorder(ids).then(
      () => done(undefined),
      (err: unknown) => done(err ?? new Error("reorder failed")),
    );
  }, []);

  const writeOrder = useCallback(
    (ids: string[]) => {
      const current = shownIds.current;
      if (ids.length === current.length && ids.every((id, i) => id === current[i])) return;
      shownIds.current = ids;
      setPending(ids);
      if (inFlight.current) queued.current = ids;
      else send(ids);
    },
    [send],
  );

  useLayoutEffect(() => {
    const id = focusAfter.current;
    if (id === null) return;
    focusAfter.current = null;
    handleRefs.current.get(id)?.focus();
  });

  const onHandleKey = (event: ReactKeyboardEvent, id: string) => {
    if (!event.altKey || (event.key !== "ArrowUp" && event.key !== "ArrowDown")) return;
    event.preventDefault();
    event.stopPropagation();
    const ids = shownIds.current;
    const from = ids.indexOf(id);
    const to = event.key === "ArrowUp" ? from - 1 : from + 1;
    if (from < 0 || to < 0 || to >= ids.length) return;
    setNotice(null);
    focusAfter.current = id;
    writeOrder(moveId(ids, from, to));
  };

  const endDrag = useCallback(() => {
    document.body.style.cursor = "";
    setDrag(null);
  }, []);

  const onHandlePointerDown = (event: React.PointerEvent, id: string) => {
    if (event.button !== 0 || dragRef.current) return;
    event.preventDefault();
    event.stopPropagation();
    setNotice(null);
    const ids = shownIds.current;
    const centres = ids.map((rowId) => {
      const rect = rowRefs.current.get(rowId)?.getBoundingClientRect();
      return rect ? rect.top + rect.height / 2 : 0;
    });
    const from = ids.indexOf(id);
    const height = rowRefs.current.get(id)?.getBoundingClientRect().height ?? 0;
    const start: Drag = { id, from, startY: event.clientY, offset: 0, centres, height, settling: false };
    dragRef.current = start;
    setDrag(start);
    document.body.style.cursor = "grabbing";

    const clampOffset = (d: Drag, travel: number) => {
      const min = d.centres[0] - d.centres[d.from];
      const max = d.centres[d.centres.length - 1] - d.centres[d.from];
      return Math.max(min, Math.min(max, travel));
    };
    const onMove = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d || d.settling) return;
      const next = { ...d, offset: clampOffset(d, e.clientY - d.startY) };
      dragRef.current = next;
      setDrag(next);
    };
    const stop = () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
      document.removeEventListener("keydown", onKey, true);
    };
    const onUp = () => {
      stop();
      const d = dragRef.current;
      if (!d) return;
      const target = nearestIndex(d.centres, d.from, d.centres[d.from] + d.offset);
      const settled = { ...d, offset: d.centres[target] - d.centres[d.from], settling: true };
      dragRef.current = settled;
      setDrag(settled);
      settleTimer.current = window.setTimeout(
        () => {
          settleTimer.current = null;
          dragRef.current = null;
          endDrag();
          if (target !== d.from) writeOrder(moveId(shownIds.current, d.from, target));
        },
        reducedMotion() ? 0 : SETTLE_MS,
      );
    };
    const onCancel = () => {
      stop();
      dragRef.current = null;
      endDrag();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      onCancel();
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    document.addEventListener("keydown", onKey, true);
  };

  const startEdit = (next: { kind: "create" } | { kind: "rename"; id: string }) => {
    setNotice(null);
    editToken.current += 1;
    setEditing({ ...next, token: editToken.current } as Editing);
  };

  const saveName = async (edit: NonNullable<Editing>, name: string, old: string): Promise<SaveResult> => {
    try {
      if (edit.kind === "create") await window.tervo.collections.create(name);
      else await window.tervo.collections.rename(edit.id, name);
      if (live.current && editingRef.current?.token === edit.token) setEditing(null);
      return "ok";
    } catch (err) {
      const result: SaveResult = hostErrorCode(err) === "invalid-argument" ? "exists" : "failed";
      if (result === "failed") {
        window.tervo.log.error(edit.kind === "create" ? "settings.collections.create-failed" : "settings.collections.rename-failed", { err });
      }
      if (live.current && editingRef.current?.token !== edit.token) {
        if (edit.kind === "create") {
          setNotice(result === "exists" ? `Couldn’t create “${name}”: it already exists.` : `Couldn’t create “${name}”.`);
        } else {
          setNotice(result === "exists" ? `Couldn’t rename “${old}”: “${name}” already exists.` : `Couldn’t rename “${old}” to “${name}”.`);
        }
      }
      return result;
    }
  };

  const cancelEdit = (token: number) => {
    if (editingRef.current?.token === token) setEditing(null);
  };

  const remove = (collection: CollectionDto) => {
    window.tervo.collections.remove(collection.id).catch((err: unknown) => {
      window.tervo.log.error("settings.collections.remove-failed", { err });
      if (live.current) setNotice(`Couldn’t delete “${collection.name}”.`);
    });
  };

  const askDelete = (collection: CollectionDto) => {
    setNotice(null);
    if (collection.itemCount === 0) {
      remove(collection);
      return;
    }
    void deletionText(
      {
        getSetting: (key) => window.tervo.settings.get(key),
        count: typeof window.tervo.storage?.count === "function" ? (q) => window.tervo.storage.count(q) : undefined,
        logError: (name, err) => window.tervo.log.error(name, { err }),
        now: () => Date.now(),
      },
      collection.id,
      collection.itemCount,
    ).then((description) => {
      if (live.current) setConfirmation({ collection, description });
    });
  };

  const targetIndex = drag ? nearestIndex(drag.centres, drag.from, drag.centres[drag.from] + drag.offset) : -1;
  const animate = !reducedMotion();
  const rowShift = (index: number): number => {
    if (!drag) return 0;
    if (index === drag.from) return drag.offset;
    if (targetIndex > drag.from && index > drag.from && index <= targetIndex) return -drag.height;
    if (targetIndex < drag.from && index < drag.from && index >= targetIndex) return drag.height;
    return 0;
  };

  return (
    <div className={styles.collections}>
      {shown.length === 0 && editing?.kind !== "create" ? (
        <p className={styles.emptyLine}>No collections yet.</p>
      ) : (
        <ul className={styles.collectionRows}>
          {shown.map((c, index) => {
            const lifted = drag?.id === c.id;
            const shift = rowShift(index);
            const moving = drag !== null && (!lifted || drag.settling) && animate;
            const renaming = editing?.kind === "rename" && editing.id === c.id ? editing : null;
            return (
              <li
                key={c.id}
                ref={(node) => {
                  if (node) rowRefs.current.set(c.id, node);
                  else rowRefs.current.delete(c.id);
                }}
                className={styles.collectionRow}
                data-lifted={lifted ? "true" : undefined}
                style={{
                  transform: shift !== 0 ? `translateY(${shift}px)` : undefined,
                  transition: moving ? `transform ${SETTLE_MS}ms ease` : "none",
                }}
              >
                <button
                  ref={(node) => {
                    if (node) handleRefs.current.set(c.id, node);
                    else handleRefs.current.delete(c.id);
                  }}
                  type="button"
                  className={styles.handle}
                  aria-label={`Reorder ${c.name}`}
                  aria-keyshortcuts="Alt+ArrowUp Alt+ArrowDown"
                  onKeyDown={(e) => onHandleKey(e, c.id)}
                  onPointerDown={(e) => onHandlePointerDown(e, c.id)}
                >
                  <GripGlyph />
                </button>
                {renaming ? (
                  <NameField
                    key={renaming.token}
                    initial={c.name}
                    label={`Rename ${c.name}`}
                    otherNames={collections.filter((o) => o.id !== c.id).map((o) => o.name)}
                    save={(name) => saveName(renaming, name, c.name)}
                    cancel={() => cancelEdit(renaming.token)}
                  />
                ) : (
                  <button
                    type="button"
                    className={styles.nameButton}
                    aria-label={`Rename ${c.name}`}
                    onClick={() => startEdit({ kind: "rename", id: c.id })}
                  >
                    {c.name}
                  </button>
                )}
                <span className={styles.count}>{c.itemCount}</span>
                <button type="button" className={styles.removeButton} aria-label={`Delete ${c.name}`} onClick={() => askDelete(c)}>
                  ×
                </button>
              </li>
            );
          })}
          {editing?.kind === "create" && (
            <li className={styles.collectionRow}>
              <NameField
                key={editing.token}
                initial=""
                label="New collection name"
                otherNames={collections.map((o) => o.name)}
                save={(name) => saveName(editing, name, "")}
                cancel={() => cancelEdit(editing.token)}
              />
            </li>
          )}
        </ul>
      )}
      {editing?.kind !== "create" && (
        <Button kind="link" onClick={() => startEdit({ kind: "create" })}>
          + New Collection…
        </Button>
      )}
      {notice && (
        <p role="status" aria-live="polite" className={styles.notice}>
          {notice}
        </p>
      )}
      <ConfirmDialog
        open={confirmation !== null}
        destructive
        onClose={() => setConfirmation(null)}
        onConfirm={() => {
          if (confirmation) remove(confirmation.collection);
          setConfirmation(null);
        }}
        title={confirmation ? `Delete “${confirmation.collection.name}”?` : ""}
        description={confirmation?.description}
        confirmLabel="Delete"
      />
    </div>
  );
}

export function CollectionsSection() {
  return (
    <>
      <SectionHeading>Collections</SectionHeading>
      <p className={styles.note}>
        Group history items under names of your own. An item sits in one collection at a time and stays in your history as usual.
      </p>
      {window.tervo.collections && (
        <Group
          note={
            <>
              In History, press <KeyChip>{keyLabel("meta+l")}</KeyChip> or right-click an item to file it. Type{" "}
              <code>collection:work</code> in search to see only that collection. Items in a collection are exempt from auto-purge, on-quit
              purge, and Clear History.
            </>
          }
        >
          <CollectionsEditor />
        </Group>
      )}
    </>
  );
}
