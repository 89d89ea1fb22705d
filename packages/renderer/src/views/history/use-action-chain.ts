// The selected item's suggested actions and the chain the user queues on
// them, with its live preview. Late answers are matched to the request that is
// current and dropped otherwise.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ActionDto, ClipboardItemDto, PreviewResultDto, ProcessResultDto, TargetWindow } from "../../host/types";
import { hostErrorCode, hostErrorMessage, isFileChanged } from "../../shared/host-errors";
import {
  canonicalOrder,
  dropRejectedStep,
  isEngineAction,
  toggleStep,
  type PreviewSnapshot,
} from "../../shared/chain-rules";

export const ACTION_DEBOUNCE_MS = 50;

export interface ChainSnapshot {
  result: PreviewResultDto | null;
  canonicalIds: string[];
  refused: boolean;
}

export interface ActionChain {
  answer: ProcessResultDto | null;
  answerCurrent: boolean;
  actions: ActionDto[];
  chain: string[];
  canonical: string[];
  snapshot: ChainSnapshot | null;
  toggle(id: string): void;
  dropRejected(id: string): void;
  markRefused(): void;
  clear(): void;
  dimmed(id: string): boolean;
}

function sameTarget(a: TargetWindow | null, b: TargetWindow | null): boolean {
  return (a?.appName ?? null) === (b?.appName ?? null) && (a?.windowTitle ?? null) === (b?.windowTitle ?? null) && (a?.url ?? null) === (b?.url ?? null);
}

export function useActionChain(
  item: ClipboardItemDto | null,
  target: TargetWindow | null,
  accessibilityDenied: boolean,
  targetCounter: number,
  onToast: (message: string) => void,
): ActionChain {
  const [answer, setAnswer] = useState<{ key: string; target: TargetWindow | null; result: ProcessResultDto } | null>(null);
  const [chain, setChain] = useState<string[]>([]);
  const [snapshot, setSnapshot] = useState<ChainSnapshot | null>(null);
  const processSeq = useRef(0);
  const previewSeq = useRef(0);

  const key = item ? `${item.id}|${item.updatedAt}|${!accessibilityDenied}|${targetCounter}` : "";
  const actions = useMemo(() => answer?.result.actions ?? [], [answer]);
  const answerCurrent = answer !== null && answer.key === key && sameTarget(answer.target, target);

  // Actions for the item, 50 ms after the key last changed.
  const itemRef = useRef(item);
  itemRef.current = item;
  const targetRef = useRef(target);
  targetRef.current = target;
  useEffect(() => {
    const seq = ++processSeq.current;
    if (!key) {
      setAnswer(null);
      return;
    }
    const timer = window.setTimeout(() => {
      const current = itemRef.current;
      if (!current) return;
      const askedTarget = targetRef.current;
      window.tervo.actions.process(current.id, askedTarget, "history").then(
        (result) => {
          if (seq === processSeq.current && result && Array.isArray(result.actions)) {
            setAnswer({ key, target: askedTarget, result });
          }
        },
        (err: unknown) => {
          if (seq !== processSeq.current) return;
          window.tervo.log.warn("history.actions.process.failed", { err });
          setAnswer(null);
        },
      );
    }, ACTION_DEBOUNCE_MS);
    return () => window.clearTimeout(timer);
  }, [key]);

  // A new item or a changed text clears the chain.
  const textKey = item ? `${item.id}|${item.kind === "text" ? `${item.fullTextLength ?? ""}|${item.text.length}|${item.text.slice(0, 64)}` : ""}` : "";
  useEffect(() => {
    setChain([]);
    setSnapshot(null);
  }, [textKey]);

  const canonical = useMemo(() => canonicalOrder(chain, actions), [chain, actions]);
  const canonicalKey = canonical.join("\n");

  // The preview, 50 ms after the item, the target's app key or the chain changed.
  const dropRef = useRef<(id: string) => void>(() => {});
  useEffect(() => {
    const seq = ++previewSeq.current;
    const current = itemRef.current;
    if (!current || canonical.length === 0) {
      setSnapshot(null);
      return;
    }
    const ids = canonical;
    const timer = window.setTimeout(() => {
      window.tervo.actions.preview(current.id, ids, targetRef.current, "history").then(
        (result) => {
          if (seq === previewSeq.current) setSnapshot({ result, canonicalIds: ids, refused: false });
        },
        (err: unknown) => {
          if (seq !== previewSeq.current) return;
          if (isFileChanged(err)) {
            window.tervo.log.event("history.preview.file-changed");
            setSnapshot({ result: null, canonicalIds: ids, refused: true });
          } else if (hostErrorCode(err) === "engine-error") {
            dropRef.current(hostErrorMessage(err) ?? "");
          } else {
            window.tervo.log.warn("history.preview.failed", { err });
            setSnapshot(null);
          }
        },
      );
    }, ACTION_DEBOUNCE_MS);
    return () => window.clearTimeout(timer);
  }, [item?.id, target?.appKey, canonicalKey]);

  const rulesSnapshot: PreviewSnapshot | null =
    snapshot && snapshot.result
      ? {
          canonicalIds: snapshot.canonicalIds,
          perStepNextActions: snapshot.result.perStepNextActions ?? [],
          exportLabels: snapshot.result.exportLabels,
        }
      : null;

  const dimmedSet = useMemo(() => {
    const out = new Set<string>();
    if (canonical.length === 0 || !snapshot?.result || snapshot.canonicalIds.join("\n") !== canonicalKey) return out;
    const steps = snapshot.result.perStepNextActions ?? [];
    const next = steps[steps.length - 1] ?? [];
    for (const a of actions) {
      if (!isEngineAction(a.id) || chain.includes(a.id)) continue;
      if (next.length === 0 || !next.some((n) => n.id === a.id)) out.add(a.id);
    }
    return out;
  }, [actions, canonical.length, canonicalKey, chain, snapshot]);

  // Only the actions answered for this item and target can be queued: while
  // the pane still shows an earlier item's list, a key or click on it does nothing.
  const toggle = useCallback(
    (id: string) => {
      if (!item || !answerCurrent || dimmedSet.has(id) || !actions.some((a) => a.id === id)) return;
      setChain((prev) =>
        toggleStep(prev, id, actions, {
          item,
          snapshot: rulesSnapshot,
          initialEngineIds: actions.filter((a) => isEngineAction(a.id)).map((a) => a.id),
        }),
      );
    },
    [item, answerCurrent, actions, dimmedSet, rulesSnapshot],
  );

  const dropRejected = useCallback(
    (id: string) => {
      if (!item) return;
      setChain((prev) => dropRejectedStep(prev, id, item, actions));
      // The toast only when the step is no longer offered.
      const offered = actions.find((a) => a.id === id);
      if (!offered || dimmedSet.has(id)) onToast(`Dropped ${offered?.label ?? id}: incompatible with this chain`);
    },
    [item, actions, dimmedSet, onToast],
  );
  dropRef.current = dropRejected;

  return {
    answer: answer?.result ?? null,
    answerCurrent,
    actions,
    chain,
    canonical,
    snapshot,
    toggle,
    dropRejected,
    markRefused: () => setSnapshot((s) => (s ? { ...s, refused: true } : { result: null, canonicalIds: canonical, refused: true })),
    clear: () => {
      setChain([]);
      setSnapshot(null);
    },
    dimmed: (id: string) => dimmedSet.has(id),
  };
}
