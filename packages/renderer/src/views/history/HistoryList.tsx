// The result list: fixed 32-point rows of which only those in view (and ten
// on each side) are drawn, a scroll bar that spans the whole matching history,
// and a next page asked for before the end of the loaded rows.
import {
  forwardRef,
  memo,
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
} from "react";
import type { ClipboardItemDto, HistoryQueryDto } from "../../host/types";
import { OverlayScroll } from "../../shared/components";
import { ColorSwatch, FileName } from "../../shared/item-views";
import {
  containsSecret,
  isOversized,
  itemColor,
  rowPreview,
  tooLargeMessage,
  typeBadge,
} from "../../shared/item-helpers";
import { useAppIcon } from "../../shared/use-paste-stack";
import { systemKeyText } from "../../shared/key-map";
import styles from "./history.module.css";
import { PinIcon } from "../../shared/glyph-icons";

export const ROW_HEIGHT = 32;
export const OVERSCAN_ROWS = 10;
export const LOAD_AHEAD_ROWS = 20;

type Item = ClipboardItemDto;

export interface HistoryListHandle {
  focusSelectedRow(): void;
  keepFocusOnSelectedRow(): void;
  isSelectedRowVisible(): boolean;
  pageRows(): number;
}

interface Props {
  items: Item[] | null;
  outsideRow: Item | null;
  itemsQuery: HistoryQueryDto | null;
  selectedId: string | null;
  onSelect(id: string): void;
  onContextMenu(item: Item, x: number, y: number): void;
  hasActiveFilter: boolean;
  onClearFilter(): void;
  total: number | null;
  hasMore: boolean;
  onLoadMore(): void;
  revealRequest: number;
  scrollLocked: boolean;
}

// The window of rows to draw for a scroll position.
export function visibleRange(scrollTop: number, height: number, count: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN_ROWS);
  const last = Math.min(count - 1, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN_ROWS - 1);
  return { first, last };
}

interface RowProps {
  item: Item;
  index: number;
  selected: boolean;
  outside?: boolean;
  onSelect(id: string): void;
  onContextMenu(item: Item, x: number, y: number): void;
}

function RowContent({ item }: { item: Item }) {
  const icon = useAppIcon(item.source?.appKey ?? null);
  const preview = rowPreview(item);
  const color = itemColor(item);
  const tinted = item.kind !== "text";
  return (
    <>
      {item.pinned && (
        <PinIcon label="pinned" />
      )}
      <span className={styles.badge} data-tinted={tinted ? "true" : undefined}>
        {typeBadge(item)}
      </span>
      {isOversized(item) && (
        <span className={styles.badge} title={tooLargeMessage(item)}>
          LARGE
        </span>
      )}
      {item.kind === "text" && item.sourceFileName && (
        <>
          <FileName name={item.sourceFileName} />
          <span className={styles.muted}>·</span>
        </>
      )}
      {color && <ColorSwatch color={color} size="row" />}
      <span className={`${styles.rowText} ${preview.muted ? styles.muted : ""}`}>
        {preview.isFileName ? <FileName name={preview.text} /> : preview.text}
      </span>
      {item.collectionId && (
        <span aria-label="in a collection" role="img" className={styles.muted}>
          •
        </span>
      )}
      {containsSecret(item) && (
        <span title="Contains a secret" aria-label="Contains a secret" role="img">
          ⚠
        </span>
      )}
      {icon ? <img className={styles.appIcon} src={icon} alt="" draggable={false} /> : <span className={styles.appIcon} />}
    </>
  );
}

const Row = memo(
  function Row({ item, index, selected, outside, onSelect, onContextMenu }: RowProps) {
    return (
      <div
        role="option"
        aria-selected={selected}
        data-selected={selected ? "true" : undefined}
        data-row-id={item.id}
        tabIndex={selected ? 0 : -1}
        className={styles.row}
        style={outside ? undefined : { top: index * ROW_HEIGHT }}
        onClick={(e) => {
          onSelect(item.id);
          (e.currentTarget as HTMLElement).focus();
        }}
        onContextMenu={(e: ReactMouseEvent) => {
          e.preventDefault();
          onContextMenu(item, e.clientX, e.clientY);
        }}
      >
        <RowContent item={item} />
      </div>
    );
  },
  (a, b) =>
    a.item === b.item &&
    a.index === b.index &&
    a.selected === b.selected &&
    a.onSelect === b.onSelect &&
    a.onContextMenu === b.onContextMenu,
);

export const HistoryList = forwardRef<HistoryListHandle, Props>(function HistoryList(props, ref) {
  const { items, outsideRow, itemsQuery, selectedId, total, hasMore } = props;
  const scroller = useRef<HTMLDivElement | null>(null);
  // The window's height bounds the list's until the list is measured, so the
  // first frame already holds every row it shows.
  const [viewport, setViewport] = useState(() => ({ top: 0, height: typeof window === "undefined" ? 0 : window.innerHeight }));
  const pendingFocus = useRef(false);
  const loaded = items?.length ?? 0;
  const loadedRef = useRef(loaded);
  loadedRef.current = loaded;
  const reserved = total !== null && itemsQuery && !itemsQuery.search ? Math.max(0, total - loaded) : 0;

  // Scroll events: clamp to the loaded rows and redraw the window.
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const onScroll = () => {
      const max = Math.max(0, loadedRef.current * ROW_HEIGHT - el.clientHeight);
      if (el.scrollTop > max) el.scrollTop = max;
      setViewport({ top: el.scrollTop, height: el.clientHeight });
    };
    // The observer's first report, after the first layout, measures the list;
    // measuring here would lay the window out once more before it is drawn.
    const resize = new ResizeObserver(onScroll);
    resize.observe(el);
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      resize.disconnect();
      el.removeEventListener("scroll", onScroll);
    };
  }, []);
  // The wheel does nothing while a menu over the list is open.
  useEffect(() => {
    const el = scroller.current;
    if (!el || !props.scrollLocked) return;
    const block = (e: WheelEvent) => e.preventDefault();
    el.addEventListener("wheel", block, { passive: false });
    return () => el.removeEventListener("wheel", block);
  }, [props.scrollLocked]);

  // New rows for the same filter keep the first row in view in its place.
  const previous = useRef<{ items: Item[] | null; query: HistoryQueryDto | null }>({ items: null, query: null });
  useLayoutEffect(() => {
    const el = scroller.current;
    const before = previous.current;
    previous.current = { items, query: itemsQuery };
    if (!el || !items || !before.items || before.query !== itemsQuery) {
      // A list that had no rows was already put back at the top when they went.
      if (el && before.query !== itemsQuery && before.query !== null) el.scrollTop = 0;
      return;
    }
    const index = Math.floor(el.scrollTop / ROW_HEIGHT);
    const anchor = before.items[index];
    if (!anchor || el.scrollTop === 0) return;
    const now = items.findIndex((r) => r.id === anchor.id);
    if (now >= 0 && now !== index) el.scrollTop += (now - index) * ROW_HEIGHT;
  }, [items, itemsQuery]);

  const { first, last } = visibleRange(viewport.top, viewport.height, loaded);

  // The next page, asked for before the end of the loaded rows.
  const askedAt = useRef<{ query: HistoryQueryDto | null; loaded: number }>({ query: null, loaded: -1 });
  useEffect(() => {
    if (!hasMore || loaded === 0) return;
    const bottom = viewport.top + viewport.height;
    if (last < loaded - LOAD_AHEAD_ROWS || bottom <= (loaded - 30) * ROW_HEIGHT) return;
    // One request per length of the loaded list: a render of older rows
    // does not ask for the same page twice.
    if (askedAt.current.query === itemsQuery && askedAt.current.loaded === loaded) return;
    askedAt.current = { query: itemsQuery, loaded };
    props.onLoadMore();
  });

  const selectedIndex = items && selectedId ? items.findIndex((r) => r.id === selectedId) : -1;

  const reveal = useCallback(() => {
    const el = scroller.current;
    if (!el || selectedIndex < 0) return;
    const top = selectedIndex * ROW_HEIGHT;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
  }, [selectedIndex]);

  useLayoutEffect(() => {
    if (props.revealRequest > 0) reveal();
  }, [props.revealRequest]);

  const focusRow = useCallback(() => {
    const root = scroller.current?.parentElement?.parentElement;
    const row = root?.querySelector<HTMLElement>('[data-selected="true"]');
    if (row) {
      row.focus({ preventScroll: true });
      pendingFocus.current = false;
    } else pendingFocus.current = true;
  }, []);

  useEffect(() => {
    if (pendingFocus.current) focusRow();
  });

  useImperativeHandle(
    ref,
    () => ({
      focusSelectedRow() {
        reveal();
        focusRow();
      },
      keepFocusOnSelectedRow() {
        const root = scroller.current?.parentElement?.parentElement;
        const active = document.activeElement;
        if (active && active !== document.body && !(root && root.contains(active))) return;
        reveal();
        focusRow();
      },
      isSelectedRowVisible() {
        const el = scroller.current;
        if (!el || selectedIndex < 0) return false;
        const top = selectedIndex * ROW_HEIGHT;
        return top >= el.scrollTop && top + ROW_HEIGHT <= el.scrollTop + el.clientHeight;
      },
      pageRows() {
        const height = scroller.current?.clientHeight ?? 0;
        return Math.max(1, Math.floor(height / ROW_HEIGHT) - 1);
      },
    }),
    [reveal, focusRow, selectedIndex],
  );

  const drawn: number[] = [];
  for (let i = first; i <= last; i++) drawn.push(i);
  if (selectedIndex >= 0 && (selectedIndex < first || selectedIndex > last)) drawn.push(selectedIndex);

  let empty = null;
  if (items === null) empty = <div className={styles.emptyState} aria-busy="true" />;
  else if (items.length === 0 && !outsideRow) {
    empty = props.hasActiveFilter ? (
      <div className={styles.emptyState}>
        <p>No matches</p>
        <button type="button" className={styles.hintButton} onClick={props.onClearFilter}>
          Clear search
        </button>
      </div>
    ) : (
      <div className={styles.emptyState}>
        <p>Nothing copied yet</p>
        <p className={styles.muted}>{systemKeyText("Press ⌘C anywhere to start.")}</p>
      </div>
    );
  }

  return (
    <div className={styles.listColumn} data-history-list>
      {outsideRow && (
        <div className={styles.outside} role="group" aria-label="Outside current results">
          <div className={styles.sectionTitle}>Outside current results</div>
          <div role="listbox" aria-label="Outside current results">
            <Row
              item={outsideRow}
              index={0}
              outside
              selected={outsideRow.id === selectedId}
              onSelect={props.onSelect}
              onContextMenu={props.onContextMenu}
            />
          </div>
        </div>
      )}
      <OverlayScroll ref={scroller} className={styles.listScroll}>
        {empty ?? (
          <div
            role="listbox"
            aria-label="Clipboard history"
            className={styles.listSpacer}
            data-loaded-rows={loaded}
            style={{ height: (loaded + reserved) * ROW_HEIGHT }}
          >
            {items &&
              drawn.map((i) => (
                <Row
                  key={items[i].id}
                  item={items[i]}
                  index={i}
                  selected={items[i].id === selectedId}
                  onSelect={props.onSelect}
                  onContextMenu={props.onContextMenu}
                />
              ))}
          </div>
        )}
      </OverlayScroll>
    </div>
  );
});
