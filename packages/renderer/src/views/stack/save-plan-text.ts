// Pure parts of saving the stack as a collection: the options for a typed
// name, which one is active, and the sentences that tell what saving there
// would do.
import type { CollectionDto } from "../../host/types";
import { RESERVED_COLLECTION_NAME, foldName } from "../../shared/collection-name";

export interface PlanLeaving {
  rows: number;
  pastAutoPurge: number | null;
  secrets: number | null;
}

export interface PlanMoving {
  from: string;
  rows: number;
}

export interface PlanTarget {
  collectionId: string;
  mode: "add" | "update";
  unchanged: boolean;
  overCap: boolean;
  leaving: PlanLeaving | null;
  moving: PlanMoving[];
}

export interface SavePlan {
  token: string;
  newCollection: { moving: PlanMoving[] };
  collections: PlanTarget[];
}

export type SaveOption =
  | { kind: "collection"; key: string; collection: CollectionDto; target: PlanTarget }
  | { kind: "create"; key: string; name: string; refusal: "exists" | "reserved" | null };

export function isValidPlan(value: unknown): value is SavePlan {
  if (!value || typeof value !== "object") return false;
  const plan = value as Partial<SavePlan>;
  return typeof plan.token === "string" && Array.isArray(plan.collections) && !!plan.newCollection;
}

export function buildOptions(name: string, collections: readonly CollectionDto[], plan: SavePlan | null): SaveOption[] {
  const q = name.trim();
  const folded = foldName(q);
  const out: SaveOption[] = [];
  if (plan) {
    for (const c of collections) {
      const target = plan.collections.find((t) => t.collectionId === c.id);
      if (!target) continue;
      if (q === "" || foldName(c.name).includes(folded)) out.push({ kind: "collection", key: `c:${c.id}`, collection: c, target });
    }
  }
  if (q !== "" && !collections.some((c) => c.name === q)) {
    let refusal: "exists" | "reserved" | null = null;
    if (collections.some((c) => foldName(c.name) === folded)) refusal = "exists";
    else if (folded === RESERVED_COLLECTION_NAME) refusal = "reserved";
    out.push({ kind: "create", key: `n:${q}`, name: q, refusal });
  }
  return out;
}

export function isDisabled(option: SaveOption): boolean {
  return option.kind === "create" ? option.refusal !== null : option.target.overCap;
}

export function optionLabel(option: SaveOption): { text: string; count: string | null } {
  if (option.kind === "create") return { text: `Create “${option.name}”`, count: null };
  const verb = option.target.mode === "update" ? "Update" : "Add to";
  const clips = option.collection.clipCount;
  return { text: `${verb} ${option.collection.name}`, count: option.target.overCap ? `${clips}, too big to update` : String(clips) };
}

export interface ActiveMemory {
  key: string | null;
  pickedFor: { key: string; q: string } | null;
  rememberedQ: string | null;
  planSeen: boolean;
}

export const NO_ACTIVE: ActiveMemory = { key: null, pickedFor: null, rememberedQ: null, planSeen: false };

// Re-decides the active option.
export function decideActive(
  memory: ActiveMemory,
  options: readonly SaveOption[],
  name: string,
  opening: string | null,
  hasPlan: boolean,
): ActiveMemory {
  const q = name.trim();
  const next: ActiveMemory = { ...memory };
  if (hasPlan && !memory.planSeen) {
    next.planSeen = true;
    if (q === "" && opening && options.some((o) => o.kind === "collection" && o.collection.id === opening)) {
      return { ...next, key: `c:${opening}` };
    }
  }
  if (q !== "") {
    const exact =
      options.find((o) => o.kind === "collection" && o.collection.name === q) ??
      options.find((o) => o.kind === "collection" && foldName(o.collection.name) === foldName(q));
    if (exact && !(memory.pickedFor && memory.pickedFor.key === exact.key && memory.pickedFor.q === q)) {
      return { ...next, key: exact.key, pickedFor: { key: exact.key, q } };
    }
  }
  const current = options.find((o) => o.key === memory.key);
  if (current && !isDisabled(current)) return next;
  if (current && current.kind === "collection" && isDisabled(current)) return { ...next, key: null, rememberedQ: q };
  if (next.key === null && q === memory.rememberedQ) return next;
  const first = options.find((o) => !isDisabled(o));
  return { ...next, key: first?.key ?? null };
}

function clipsPhrase(n: number): string {
  return n === 1 ? "this clip" : `these ${n} clips`;
}

function capital(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function movingLine(moving: readonly PlanMoving[], collections: readonly CollectionDto[]): string | null {
  const known = moving
    .map((m) => ({ rows: m.rows, name: collections.find((c) => c.id === m.from)?.name }))
    .filter((m): m is { rows: number; name: string } => m.name !== undefined);
  if (known.length === 0) return null;
  const [first, ...rest] = known;
  let line = `${first.rows} ${first.rows === 1 ? "moves" : "move"} here from ${first.name}`;
  for (const m of rest) line += `, ${m.rows} from ${m.name}`;
  return `${line}.`;
}

function share(c: number, r: number, singular: string, plural: string): string {
  if (r === 1) return `It ${singular}`;
  if (c === r) return `All of them ${plural}`;
  if (c === 1) return `1 of them ${singular}`;
  return `${c} of them ${plural}`;
}

function leavingLines(leaving: PlanLeaving | null, purgeDays: number | null | undefined): { text: string; warning: boolean }[] {
  if (!leaving || leaving.rows === 0) return [];
  const r = leaving.rows;
  const R = r === 1 ? "1 clip" : `${r} clips`;
  const p = leaving.pastAutoPurge;
  const s = leaving.secrets;
  const warning = (p ?? 0) > 0 || (s ?? 0) > 0;
  if (p === null && s === null) {
    return [{ text: `${R} ${r === 1 ? "leaves it and stays" : "leave it and stay"} in History.`, warning }];
  }
  const lines = [`${R} ${r === 1 ? "leaves" : "leave"} it.`];
  if (p !== null && typeof purgeDays === "number") {
    const age = `older than ${purgeDays} ${purgeDays === 1 ? "day" : "days"}`;
    if (p > 0) {
      const who = r === 1 ? "It’s" : share(p, r, "is", "are");
      lines.push(`${who} ${age}, so auto-purge will delete ${p === 1 ? "it" : "them"} within the hour.`);
    } else {
      lines.push(`Auto-purge will delete ${r === 1 ? "it" : "each one"} once it’s ${age}.`);
    }
  }
  if (s !== null && s > 0) lines.push(`${share(s, r, "holds a secret", "hold secrets")} and will be deleted when Tervo quits.`);
  return lines.map((text) => ({ text, warning }));
}

export function consequenceLines(opts: {
  option: SaveOption | null;
  plan: SavePlan | null;
  collections: readonly CollectionDto[];
  clips: number;
  purgeDays: number | null | undefined;
  name: string;
  stale: boolean;
}): { text: string; warning: boolean }[] {
  const { option, plan, collections, clips } = opts;
  const phrase = clipsPhrase(clips);
  const out: { text: string; warning: boolean }[] = [];
  const push = (text: string | null) => {
    if (text) out.push({ text, warning: false });
  };
  if (!plan || !option || isDisabled(option)) {
    if (collections.length === 0 && opts.name.trim() === "") push(`Type a name for a new collection of ${phrase}.`);
    return out;
  }
  if (opts.stale && !(option.kind === "collection" && option.target.unchanged)) push("This changed while open. ↵ again saves it.");
  if (option.kind === "create") {
    push(`A new collection, ${option.name}, of ${phrase}.`);
    push(movingLine(plan.newCollection.moving ?? [], collections));
    return out;
  }
  const { collection, target } = option;
  if (target.mode === "add") {
    if (collection.clipCount === 0) push(`${capital(phrase)} ${clips === 1 ? "goes" : "go"} into ${collection.name}, which is empty.`);
    else push(`${capital(phrase)} ${clips === 1 ? "joins" : "join"} the end of ${collection.name}.`);
    push(movingLine(target.moving ?? [], collections));
    return out;
  }
  if (target.unchanged) {
    push(`${collection.name} already holds exactly ${phrase}.`);
    return out;
  }
  push(clips === 1 ? `${collection.name} becomes this clip.` : `${collection.name} becomes ${phrase}, in this order.`);
  out.push(...leavingLines(target.leaving, opts.purgeDays));
  push(movingLine(target.moving ?? [], collections));
  return out;
}

export function saveFailureMessage(code: string | null, option: SaveOption): string {
  if (code === "invalid-argument" && option.kind === "create") return `Couldn’t save: “${option.name}” already exists.`;
  return "Couldn’t save the stack.";
}
