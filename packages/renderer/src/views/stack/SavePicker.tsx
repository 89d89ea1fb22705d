// The picker that saves the stack's clips as a collection: a name field, the
// possible destinations from the core's save plan, and what saving there
// would do.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { HostApi } from "../../host/shell-bridge";
import type { CollectionDto } from "../../host/types";
import { Tooltip } from "../../shared/components";
import { hostErrorCode } from "../../shared/host-errors";
import { MAX_COLLECTION_NAME } from "../../shared/item-helpers";
import { pressMatches } from "../../shared/key-map";
import { isComposing, isRealPointerMove } from "../../shared/pointer";
import { GearGlyph } from "../../shared/use-paste-stack";
import {
  NO_ACTIVE,
  buildOptions,
  consequenceLines,
  decideActive,
  isDisabled,
  isValidPlan,
  optionLabel,
  saveFailureMessage,
  type ActiveMemory,
  type SaveOption,
  type SavePlan,
} from "./save-plan-text";
import styles from "./stack.module.css";

export interface SavePickerProps {
  api: HostApi["pasteStack"];
  collections: CollectionDto[];
  clips: number;
  stackVersion: number;
  opening: string | null;
  anchor: HTMLElement | null;
  line: HTMLElement | null;
  onSaved: (collectionId: string) => void;
  onFailed: (message: string) => void;
  onClose: () => void;
}

export function SavePicker({ api, collections, clips, stackVersion, opening, anchor, line, onSaved, onFailed, onClose }: SavePickerProps) {
  const [plan, setPlan] = useState<SavePlan | null>(null);
  const [name, setName] = useState("");
  const [memory, setMemory] = useState<ActiveMemory>(NO_ACTIVE);
  const [purgeDays, setPurgeDays] = useState<number | null | undefined>(undefined);
  const [stale, setStale] = useState(false);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const requests = useRef(0);
  const [planTick, setPlanTick] = useState(0);
  const root = useRef<HTMLDivElement | null>(null);
  const field = useRef<HTMLInputElement | null>(null);
  const [place, setPlace] = useState<{ left: number; top: number; maxHeight: number } | null>(null);

  // Plan: on open and on every change that may alter it; never mid-save.
  const refresh = useCallback(() => setPlanTick((n) => n + 1), []);
  useEffect(() => {
    if (savingRef.current) return;
    requests.current += 1;
    const mine = requests.current;
    api.savePlan().then(
      (answer) => {
        if (mine === requests.current && isValidPlan(answer)) setPlan(answer);
      },
      (err: unknown) => window.tervo.log.error("paste-stack.save-plan-failed", { err }),
    );
  }, [api, stackVersion, collections, planTick]);
  useEffect(() => {
    const ends = [
      window.tervo.storage.onItemUpdated(refresh),
      window.tervo.settings.onChanged<number | null>("privacy.autoPurgeDays", (days) => {
        setPurgeDays(typeof days === "number" ? days : null);
        refresh();
      }),
      window.tervo.settings.onChanged("privacy.purgeSensitiveOnQuit", refresh),
    ];
    window.tervo.settings.get<number | null>("privacy.autoPurgeDays").then(
      (days) => setPurgeDays(typeof days === "number" ? days : null),
      (err: unknown) => window.tervo.log.error("paste-stack.purge-days-failed", { err }),
    );
    return () => {
      for (const end of ends) end();
    };
  }, [refresh]);

  // Placement under the collections line, at the save button's left edge.
  useLayoutEffect(() => {
    const placeNow = () => {
      if (!anchor || !line) return;
      const a = anchor.getBoundingClientRect();
      const l = line.getBoundingClientRect();
      const top = l.bottom - 4;
      setPlace({ left: a.left, top, maxHeight: Math.max(0, window.innerHeight - top - 8) });
    };
    placeNow();
    window.addEventListener("resize", placeNow);
    return () => window.removeEventListener("resize", placeNow);
  }, [anchor, line]);
  const placed = place !== null;
  useEffect(() => {
    if (placed) field.current?.focus({ preventScroll: true });
  }, [placed]);

  // A press outside the picker and the save button closes it.
  useEffect(() => {
    const down = (e: MouseEvent) => {
      const t = e.target as Node | null;
      if (!t || root.current?.contains(t) || anchor?.contains(t)) return;
      onClose();
    };
    document.addEventListener("mousedown", down, true);
    return () => document.removeEventListener("mousedown", down, true);
  }, [anchor, onClose]);

  const options = useMemo(() => buildOptions(name, collections, plan), [name, collections, plan]);
  // The active option is decided while rendering, so keys pressed right after
  // typing act on it; the decision is then kept for the next one.
  const decided = useMemo(() => decideActive(memory, options, name, opening, plan !== null), [memory, options, name, opening, plan]);
  useEffect(() => {
    if (decided.key !== memory.key || decided.pickedFor !== memory.pickedFor || decided.rememberedQ !== memory.rememberedQ || decided.planSeen !== memory.planSeen) {
      setMemory(decided);
    }
  }, [decided, memory]);
  const active = options.find((o) => o.key === decided.key) ?? null;

  const save = (option: SaveOption | null) => {
    if (!option || isDisabled(option) || !plan || savingRef.current) return;
    if (option.kind === "collection" && option.target.unchanged) {
      onClose();
      return;
    }
    const destination =
      option.kind === "create" ? { kind: "new" as const, name: option.name } : { kind: "existing" as const, collectionId: option.collection.id };
    savingRef.current = true;
    setSaving(true);
    api.save(destination, plan.token).then(
      (saved) => {
        savingRef.current = false;
        setSaving(false);
        onSaved(saved && typeof saved.id === "string" ? saved.id : option.kind === "collection" ? option.collection.id : "");
      },
      (err: unknown) => {
        savingRef.current = false;
        setSaving(false);
        const code = hostErrorCode(err);
        if (code === "invalid-state") {
          setStale(true);
          refresh();
          return;
        }
        window.tervo.log.error("paste-stack.save-failed", { err });
        onFailed(saveFailureMessage(code, option));
      },
    );
  };

  const moveActive = (step: 1 | -1) => {
    const enabled = options.filter((o) => !isDisabled(o));
    if (enabled.length === 0) return;
    const at = enabled.findIndex((o) => o.key === decided.key);
    const next = at < 0 ? (step === 1 ? enabled[0] : enabled[enabled.length - 1]) : enabled[(at + step + enabled.length) % enabled.length];
    setMemory({ ...decided, key: next.key });
  };

  const lines = consequenceLines({ option: active, plan, collections, clips, purgeDays, name, stale });
  const linesRef = useRef<HTMLDivElement | null>(null);
  const activeKey = active?.key ?? null;
  useEffect(() => {
    root.current?.querySelector(`[data-option-key="${CSS.escape(activeKey ?? "")}"]`)?.scrollIntoView?.({ block: "nearest" });
    linesRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [activeKey, lines.length]);

  const refused = options.find((o) => o.kind === "create" && o.refusal !== null);

  return (
    <div
      ref={root}
      className={styles.picker}
      role="dialog"
      aria-label="Save as a collection"
      data-saving={saving || undefined}
      style={place ? { left: place.left, top: place.top, maxHeight: place.maxHeight } : { visibility: "hidden" }}
      onMouseDown={(e) => {
        if (e.target !== field.current) e.preventDefault();
      }}
      onKeyDown={(e) => {
        if (isComposing(e.nativeEvent)) return;
        if (e.key === "Tab") e.preventDefault();
        else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
          e.preventDefault();
          moveActive(e.key === "ArrowDown" ? 1 : -1);
        } else if (e.key === "Enter" && !e.repeat) {
          e.preventDefault();
          save(active);
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          onClose();
        } else if (pressMatches("meta+s", e) && !e.repeat) {
          e.preventDefault();
          e.stopPropagation();
          onClose();
        }
      }}
    >
      <div className={styles.pickerField}>
        <input
          ref={field}
          type="text"
          value={name}
          maxLength={MAX_COLLECTION_NAME}
          placeholder={collections.length === 0 ? "Name a collection" : "Save as…"}
          aria-label="Collection name"
          spellCheck={false}
          onChange={(e) => {
            setName(e.currentTarget.value);
          }}
        />
        <Tooltip content="Manage Collections…">
          <button
            type="button"
            className={styles.iconButton}
            aria-label="Manage collections"
            onClick={() => {
              onClose();
              window.tervo.windows.openSettings("collections").catch(() => {});
            }}
          >
            <GearGlyph />
          </button>
        </Tooltip>
      </div>
      {refused && refused.kind === "create" && (
        <div className={styles.pickerHint}>{refused.refusal === "exists" ? "Already exists" : "Reserved name"}</div>
      )}
      <div role="listbox" aria-label="Collections" className={styles.options}>
        {options.map((option) => {
          const labels = optionLabel(option);
          const disabled = isDisabled(option);
          return (
            <div
              key={option.key}
              role="option"
              data-option-key={option.key}
              aria-selected={option.key === activeKey}
              aria-disabled={disabled || undefined}
              className={styles.option}
              onMouseMove={(e) => {
                if (!disabled && option.key !== activeKey && isRealPointerMove(e)) setMemory({ ...decided, key: option.key });
              }}
              onMouseDown={(e) => {
                if (e.button !== 0 || e.ctrlKey) return;
                save(option);
              }}
            >
              <span className={styles.optionText}>{labels.text}</span>
              {labels.count !== null && <span className={styles.optionCount}>{labels.count}</span>}
            </div>
          );
        })}
      </div>
      <div ref={linesRef} className={styles.consequences} aria-live="polite">
        {lines.map((l, i) => (
          <p key={i} data-warning={l.warning || undefined}>
            {l.text}
          </p>
        ))}
      </div>
    </div>
  );
}
