// The detail pane's strip over the item: what the item is (its badges, its
// collection, its size, its file), the entities found in it, the lineage
// steps and how long ago it was copied.
import type { ClipboardItemDto, CollectionDto } from "../../host/types";
import { Tooltip } from "../../shared/components";
import { EntityGlyph } from "../../shared/content-text";
import { countByKind, entityCountLabel, type EntityCount } from "../../shared/entity-names";
import { FolderIcon } from "../../shared/glyph-icons";
import { formatBytes, isOversized, metadataBadges, objectLabel, tooLargeMessage } from "../../shared/item-helpers";
import { FileName } from "../../shared/item-views";
import { keyLabel } from "../../shared/key-map";
import { useAgeLabel } from "../../shared/time-label";
import styles from "./history.module.css";

export const ENTITY_CHIPS_MAX = 6;

// The entities of an item by kind; an item flagged by hand counts one secret
// when none was found.
export function entityCounts(item: ClipboardItemDto): EntityCount[] {
  if (item.kind !== "text" && item.kind !== "object") return [];
  const types = item.entities.map((e) => e.type);
  if (item.manualSecret && !types.includes("secret")) types.push("secret");
  return countByKind(types);
}

// The capture's local date and time, formatted only when its tooltip opens:
// the first locale formatting of a page loads the locale's data, which costs
// the window's first paint tens of milliseconds.
function LocalTime({ at }: { at: number }) {
  return <>{new Date(at).toLocaleString()}</>;
}

// The capture time as an age, redrawn when its text changes; hovering it
// shows the local date and time.
function CaptureAge({ at }: { at: number }) {
  return (
    <Tooltip content={<LocalTime at={at} />}>
      <span className={styles.muted}>{useAgeLabel(at, ageOfCapture)}</span>
    </Tooltip>
  );
}

function ageOfCapture(now: number, capturedAt: number): string {
  return captureAge(capturedAt, now);
}

export function captureAge(capturedAt: number, now: number = Date.now()): string {
  const minutes = Math.floor((now - capturedAt) / 60_000);
  if (minutes < 1) return "now";
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  return `${Math.floor(hours / 24)}d`;
}

interface Props {
  item: ClipboardItemDto;
  collections: CollectionDto[];
  // The label of the item's one file, when its preview holds one.
  fileLabel: string | null;
  editing: boolean;
  canJumpToParent: boolean;
  canGoBack: boolean;
  onJumpToParent(): void;
  onBack(): void;
}

export function DetailMeta({ item, collections, fileLabel, editing, canJumpToParent, canGoBack, onJumpToParent, onBack }: Props) {
  const counts = entityCounts(item);
  const collection = item.collectionId ? collections.find((c) => c.id === item.collectionId) : null;
  const badges = metadataBadges(item);
  return (
    <div className={styles.meta}>
      {isOversized(item) ? (
        <Tooltip content={tooLargeMessage(item)}>
          <span className={styles.badge}>Too large to analyze</span>
        </Tooltip>
      ) : (
        badges.map((b, i) => (
          <span key={i} className={styles.badge} data-tinted={i === 0 && item.kind !== "text" ? "true" : undefined}>
            {b}
          </span>
        ))
      )}
      {collection && (
        <span className={styles.chip} data-collection-chip>
          <FolderIcon /> {collection.name}
        </span>
      )}
      {item.kind === "image" && (
        <span>
          {item.dimensions.width}×{item.dimensions.height} · {formatBytes(item.byteSize)}
        </span>
      )}
      {item.kind === "object" && (
        <span>
          {objectLabel(item)} · {formatBytes(item.byteSize)}
        </span>
      )}
      {fileLabel !== null && (
        <span className={styles.fileLabel} data-file-label>
          {fileLabel}
        </span>
      )}
      {item.kind === "text" && item.sourceFileName && <FileName name={item.sourceFileName} />}
      {counts.slice(0, ENTITY_CHIPS_MAX).map((c) => (
        <Tooltip key={c.type} content={entityCountLabel(c)}>
          <span className={styles.chip} data-entity={c.type} data-secret={c.type === "secret" ? "true" : undefined} aria-label={entityCountLabel(c)}>
            <EntityGlyph kind={c.type} /> {c.count}
          </span>
        </Tooltip>
      ))}
      {counts.length > ENTITY_CHIPS_MAX && <span className={styles.chip}>+{counts.length - ENTITY_CHIPS_MAX} more</span>}
      <span className={styles.metaRight}>
        {canJumpToParent && (
          <Tooltip content={`Jump to parent · ${keyLabel("alt+meta+arrowup")}`}>
            <button type="button" className={styles.iconButton} aria-label="Jump to parent" disabled={editing} onClick={onJumpToParent}>
              ↑
            </button>
          </Tooltip>
        )}
        {canGoBack && (
          <Tooltip content={`Back · ${keyLabel("alt+meta+arrowdown")}`}>
            <button type="button" className={styles.iconButton} aria-label="Back" disabled={editing} onClick={onBack}>
              ↓
            </button>
          </Tooltip>
        )}
        <CaptureAge at={item.capturedAt} />
      </span>
    </div>
  );
}
