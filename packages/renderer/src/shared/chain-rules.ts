// The rules that keep a queued chain of actions valid while the user toggles
// steps. Every rule answers its input list itself when nothing changes.
import type { ActionDto, ClipboardItemDto } from "../host/types";

export const PASTE_AS_FILE = "host:paste-as-file";

export type Descriptors = readonly ActionDto[];
export type ReadKind = "engine" | "row" | "text" | null;

export interface PreviewSnapshot {
  canonicalIds: string[];
  perStepNextActions: ActionDto[][];
  exportLabels?: Record<string, string>;
}

function find(descriptors: Descriptors, id: string): ActionDto | undefined {
  return descriptors.find((d) => d.id === id);
}

export function isEngineAction(id: string): boolean {
  return id.startsWith("engine:");
}

export function readKind(id: string, descriptors: Descriptors): ReadKind {
  if (isEngineAction(id)) return "engine";
  return find(descriptors, id)?.reads ?? null;
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

// The same list when the content did not change.
function keep(original: string[], next: string[]): string[] {
  return sameList(original, next) ? original : next;
}

export function canonicalOrder(chain: string[], descriptors: Descriptors): string[] {
  const plain: string[] = [];
  const exports: string[] = [];
  for (const id of chain) {
    const d = find(descriptors, id);
    if (!d) continue;
    (d.kind === "export" ? exports : plain).push(id);
  }
  return keep(chain, plain.concat(exports));
}

// Whether step a, placed before step b, conflicts with it.
export function conflicts(a: string, b: string, descriptors: Descriptors): boolean {
  const ka = readKind(a, descriptors);
  const kb = readKind(b, descriptors);
  return (ka === "engine" && kb === "row") || (ka === "row" && kb === "text");
}

export function isTextOnly(chain: string[], descriptors: Descriptors): boolean {
  if (chain.length === 0) return false;
  return chain.every((id) => {
    if (isEngineAction(id)) return true;
    const d = find(descriptors, id);
    return d !== undefined && d.reads === "text" && d.kind !== "export";
  });
}

export function hasSolo(chain: string[], descriptors: Descriptors): boolean {
  return chain.some((id) => find(descriptors, id)?.solo === true);
}

export function filesOnlyExportToAppend(
  chain: string[],
  descriptors: Descriptors,
  filesOnlyTargetExport: string | null | undefined,
): string | null {
  if (isTextOnly(chain, descriptors) && !hasSolo(chain, descriptors)) return filesOnlyTargetExport ?? null;
  return null;
}

export function pasteBlockedForFilesOnlyTarget(
  chain: string[],
  descriptors: Descriptors,
  targetTakesFilesOnly: boolean | undefined,
): boolean {
  return targetTakesFilesOnly === true && isTextOnly(chain, descriptors) && hasSolo(chain, descriptors);
}

function withoutExports(chain: string[], descriptors: Descriptors): string[] {
  return chain.filter((id) => find(descriptors, id)?.kind !== "export");
}

export function pasteAsFileOffered(chain: string[], descriptors: Descriptors): boolean {
  const rest = withoutExports(chain, descriptors);
  return isTextOnly(rest, descriptors) && !hasSolo(rest, descriptors);
}

export function initialList(descriptors: ActionDto[], item: ClipboardItemDto, keepPasteAsFile: boolean): ActionDto[] {
  if (item.kind !== "files") return descriptors;
  const index = descriptors.findIndex((d) => d.id === PASTE_AS_FILE);
  if (index < 0) return descriptors;
  const rest = descriptors.filter((_, i) => i !== index);
  return keepPasteAsFile ? rest.concat(descriptors[index]) : rest;
}

export function prunePasteAsFile(chain: string[], item: ClipboardItemDto, descriptors: Descriptors): string[] {
  if (item.kind !== "files" || !chain.includes(PASTE_AS_FILE)) return chain;
  if (pasteAsFileOffered(chain, descriptors)) return chain;
  return chain.filter((id) => id !== PASTE_AS_FILE);
}

export function defaultStepForEmptyChain(
  item: ClipboardItemDto,
  filesOnlyTargetExport: string | null | undefined,
): string | null {
  return item.kind === "text" ? (filesOnlyTargetExport ?? null) : null;
}

export function stepsKeptWhenAdding(chain: string[], added: string, descriptors: Descriptors): string[] {
  if (find(descriptors, added)?.solo === true) return chain.length === 0 ? chain : [];
  const rest = chain.filter((id) => find(descriptors, id)?.solo !== true && id !== added);
  const order = canonicalOrder([...rest, added], descriptors);
  const at = order.indexOf(added);
  const kept = rest.filter((id) => {
    const position = order.indexOf(id);
    if (position < 0) return true;
    if (position < at) return !conflicts(id, added, descriptors);
    return !conflicts(added, id, descriptors);
  });
  return keep(chain, kept);
}

export function pruneEngineSteps(
  chain: string[],
  snapshotIds: string[],
  perStepNextActions: ActionDto[][],
  initialEngineIds: string[],
  descriptors: Descriptors,
): string[] {
  let current = chain;
  for (let pass = 0; pass <= chain.length; pass++) {
    const order = canonicalOrder(current, descriptors);
    let failed: string | null = null;
    for (let i = 0; i < order.length && failed === null; i++) {
      const id = order[i];
      if (!isEngineAction(id)) continue;
      if (i === 0) {
        if (!initialEngineIds.includes(id)) failed = id;
        continue;
      }
      const before = snapshotIds.indexOf(order[i - 1]);
      const next = before < 0 ? undefined : perStepNextActions[before];
      if (next === undefined) continue;
      if (!next.some((a) => a.id === id)) failed = id;
    }
    if (failed === null) break;
    const removed = failed;
    current = current.filter((id) => id !== removed);
  }
  return keep(chain, current);
}

export function snapshotMatches(snapshotIds: string[] | null | undefined, currentIds: string[]): boolean {
  return !snapshotIds || sameList(snapshotIds, currentIds);
}

export function withExportLabel(descriptor: ActionDto, exportLabels: Record<string, string> = {}): ActionDto {
  const label = exportLabels[descriptor.id];
  return label !== undefined && label !== descriptor.label ? { ...descriptor, label } : descriptor;
}

export interface ToggleContext {
  item: ClipboardItemDto;
  snapshot: PreviewSnapshot | null;
  initialEngineIds: string[];
  // The popup also prunes engine steps after an addition that dropped steps.
  pruneAfterAdd?: boolean;
}

export function toggleStep(chain: string[], id: string, descriptors: Descriptors, ctx: ToggleContext): string[] {
  let next: string[];
  if (chain.includes(id)) {
    next = chain.filter((step) => step !== id);
    if (ctx.snapshot) {
      next = pruneEngineSteps(
        next,
        ctx.snapshot.canonicalIds,
        ctx.snapshot.perStepNextActions,
        ctx.initialEngineIds,
        descriptors,
      );
    }
  } else {
    let base = chain;
    if (find(descriptors, id)?.kind === "export") {
      base = base.filter((step) => find(descriptors, step)?.kind !== "export");
    }
    let kept = stepsKeptWhenAdding(base, id, descriptors);
    if (ctx.pruneAfterAdd && kept.length < base.length && ctx.snapshot) {
      kept = pruneEngineSteps(
        kept,
        ctx.snapshot.canonicalIds,
        ctx.snapshot.perStepNextActions,
        ctx.initialEngineIds,
        descriptors,
      );
    }
    next = [...kept, id];
  }
  next = prunePasteAsFile(next, ctx.item, descriptors);
  return keep(chain, next);
}

export function dropRejectedStep(chain: string[], id: string, item: ClipboardItemDto, descriptors: Descriptors): string[] {
  if (!chain.includes(id)) return chain;
  return prunePasteAsFile(
    chain.filter((step) => step !== id),
    item,
    descriptors,
  );
}
