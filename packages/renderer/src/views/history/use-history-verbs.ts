// The History window's verbs: paste, copy and paste the original. A verb
// asked for before the rows or the actions answer the current state waits
// for them, for a while, and is dropped when the state moves on.
import { useCallback, useEffect, useState } from "react";
import type { ClipboardItemDto, TargetWindow } from "../../host/types";
import { defaultStepForEmptyChain, filesOnlyExportToAppend, isTextOnly, pasteBlockedForFilesOnlyTarget } from "../../shared/chain-rules";
import { hostErrorCode, hostErrorMessage, isFileChanged } from "../../shared/host-errors";
import type { ActionChain } from "./use-action-chain";

export const VERB_WAIT_MS = 2000;

export type Verb = "paste" | "original" | "copy";

type Item = ClipboardItemDto;

interface PendingVerb {
  verb: Verb;
  text: string;
  selectedId: string | null;
  waitedFor: "answer" | "list";
}

export interface VerbsInput {
  item: Item | null;
  selectedId: string | null;
  // The rows answer the search and the selection is among them.
  listReady: boolean;
  // The rows are consistent and none match.
  noRows: boolean;
  searchText: string;
  flushSearch(): void;
  target: TargetWindow | null;
  denied: boolean;
  chain: ActionChain;
  focusedAction: string | null;
  // Verbs are ignored while an overlay or the search suggestions are open.
  blocked: boolean;
  setApplyRefused(id: string | null): void;
  showToast(message: string): void;
}

export function useHistoryVerbs(input: VerbsInput) {
  const { item, target, denied, chain, focusedAction, setApplyRefused, showToast } = input;
  const [pending, setPending] = useState<PendingVerb | null>(null);

  const lastStep = chain.canonical[chain.canonical.length - 1];
  const lastAction = lastStep ? chain.actions.find((a) => a.id === lastStep) : undefined;
  const endsInExport = lastAction?.kind === "export";
  const endsInPastingExport = endsInExport && lastAction?.pastes === true;
  const canPaste = (target !== null && !denied) || (endsInExport && !endsInPastingExport);

  const waitsForActions = (it: Item | null): boolean => {
    if (!it) return false;
    if (it.kind === "text" && it.sourceFileName) return true;
    if (it.kind === "files") {
      const steps = chain.canonical.length > 0 ? chain.canonical : focusedAction ? [focusedAction] : [];
      return isTextOnly(steps, chain.actions);
    }
    return false;
  };

  const execute = useCallback(
    (verb: Verb) => {
      const it = item;
      if (!it) return;
      const t = window.tervo;
      if (verb === "original") {
        if (!target || denied) return;
        t.paste
          .applyItem(it.id, { synthKeystroke: true, plain: true })
          .catch((err: unknown) => t.log.warn("history.paste-original.failed", { err }));
        return;
      }
      if (verb === "paste" && !canPaste) return;
      if (verb === "copy" && endsInPastingExport) return;
      let steps = chain.canonical;
      if (steps.length === 0) {
        if (focusedAction && chain.actions.some((a) => a.id === focusedAction)) steps = [focusedAction];
        else if (verb === "paste") {
          const fallback = defaultStepForEmptyChain(it, chain.answer?.filesOnlyTargetExport);
          steps = fallback ? [fallback] : [];
        }
      }
      if (verb === "paste" && pasteBlockedForFilesOnlyTarget(steps, chain.actions, chain.answer?.targetTakesFilesOnly)) return;
      const synthKeystroke = verb === "paste";
      const chainWas = chain.canonical.join("\n");
      const failed = (err: unknown) => {
        if (isFileChanged(err)) {
          if (chainWas !== "") chain.markRefused();
          else setApplyRefused(it.id);
          t.log.event("history.apply.file-changed");
        } else if (hostErrorCode(err) === "engine-error") {
          chain.dropRejected(hostErrorMessage(err) ?? "");
        } else {
          t.log.warn("history.apply.failed", { err });
        }
      };
      setApplyRefused(null);
      if (steps.length === 0) {
        t.paste.applyItem(it.id, { synthKeystroke }).catch(failed);
        return;
      }
      const extra = verb === "paste" ? filesOnlyExportToAppend(steps, chain.actions, chain.answer?.filesOnlyTargetExport) : null;
      const all = extra && !steps.includes(extra) ? [...steps, extra] : steps;
      t.actions.apply(it.id, all, target, "history").then((answer) => {
        if (answer && typeof answer.text === "string") {
          chain.clear();
          return t.paste.apply(answer.text, { synthKeystroke, html: answer.altHtml });
        }
        chain.clear();
        return null;
      }).catch(failed);
    },
    [item, target, denied, canPaste, endsInPastingExport, chain, focusedAction, setApplyRefused],
  );

  // Whether paste or copy would take a step, or the files-only rule, from an
  // actions answer: until the answer for this item and target is in, the pane
  // may still show an earlier item's actions, and none of them may run here.
  const usesAnswer = (verb: Verb): boolean =>
    verb !== "original" &&
    (chain.canonical.length > 0 ||
      focusedAction !== null ||
      chain.answer?.targetTakesFilesOnly === true ||
      chain.answer?.filesOnlyTargetExport != null);

  const ready = (verb: Verb): "answer" | "list" | null => {
    if (!input.listReady) return "list";
    if (verb === "paste" && waitsForActions(item) && !chain.answerCurrent) return "answer";
    if (usesAnswer(verb) && !chain.answerCurrent) return "answer";
    return null;
  };

  const verb = (v: Verb) => {
    if (input.blocked) return;
    const waitingFor = ready(v);
    if (waitingFor === null) {
      execute(v);
      return;
    }
    setPending({ verb: v, text: input.searchText, selectedId: input.selectedId, waitedFor: waitingFor });
    input.flushSearch();
  };

  // The pending verb runs once the state is ready, or is dropped.
  useEffect(() => {
    if (!pending) return;
    if (pending.text !== input.searchText || input.noRows) {
      setPending(null);
      return;
    }
    if (pending.waitedFor === "answer" && input.selectedId !== pending.selectedId) {
      setPending(null);
      return;
    }
    if (ready(pending.verb) === null) {
      setPending(null);
      execute(pending.verb);
    }
  });
  useEffect(() => {
    if (!pending) return;
    const timer = window.setTimeout(() => {
      window.tervo.log.event("history.verb-queue.expired", { payload: { verb: pending.verb, waitedFor: pending.waitedFor } });
      showToast(pending.waitedFor === "answer" ? "Still loading actions, try again" : "Still searching, try again when results appear");
      setPending(null);
    }, VERB_WAIT_MS);
    return () => window.clearTimeout(timer);
  }, [pending, showToast]);

  const dropPending = useCallback(() => setPending(null), []);
  return { verb, pendingVerb: pending?.verb, dropPending, endsInExport, endsInPastingExport };
}
