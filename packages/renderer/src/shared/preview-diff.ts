// The diff between an item's text and a chain's result: a line diff with
// collapsed runs, word marks inside paired changed lines, cut long lines, and
// per-step summaries that keep pure reformatting out of the diff.
export interface DiffToken {
  kind: "same" | "changed";
  text: string;
}

export type DiffEntry =
  | { kind: "same"; text: string; truncatedChars?: number; truncatedTail?: string }
  | {
      kind: "added" | "removed";
      text: string;
      tokens?: DiffToken[];
      truncatedChars?: number;
      truncatedTail?: string;
    }
  | { kind: "collapsed"; hiddenLines: number; changed?: true };

export interface StepSummary {
  label: string;
  kind: "reflow" | "edit";
  linesBefore: number;
  linesAfter: number;
}

// A step's summary as one line of text.
export function summaryLine(s: StepSummary): string {
  if (s.kind === "reflow") {
    return `${s.label} reformatted the result, ${s.linesBefore} → ${s.linesAfter} ${s.linesAfter === 1 ? "line" : "lines"}`;
  }
  return `${s.label} changed the text`;
}

export interface SummaryResult {
  leadingSummaries: StepSummary[];
  trailingSummaries: StepSummary[];
  baseline?: string;
  end?: string;
}

export const CONTEXT_LINES = 2;
export const UNCHANGED_COLLAPSE_MIN = 3;
export const CHANGE_EDGE_LINES = 2;
export const CHANGE_COLLAPSE_MIN = 16;
export const LINE_HEAD = 100;
export const LINE_TAIL = 50;
export const CUT_MIN = 30;
export const WORD_DIFF_LIMIT = 40_000;
export const LINE_DIFF_LIMIT = 4_000_000;
export const SUMMARY_TEXT_LIMIT = 1_000_000;

export function lineCount(text: string): number {
  let n = 1;
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === 10) n++;
  return n;
}

export function tooLarge(a: string, b: string): boolean {
  if (a === b) return false;
  return lineCount(a) * lineCount(b) > LINE_DIFF_LIMIT;
}

// Longest common subsequence over two lists, filled from the ends; the walk
// from the start marks each element.
function lcsWalk<T>(a: T[], b: T[], emit: (kind: "same" | "removed" | "added", value: T) => void): void {
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  const table = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i * width + j] =
        a[i] === b[j]
          ? table[(i + 1) * width + j + 1] + 1
          : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      emit("same", a[i]);
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      emit("removed", a[i++]);
    } else {
      emit("added", b[j++]);
    }
  }
  while (i < n) emit("removed", a[i++]);
  while (j < m) emit("added", b[j++]);
}

const TOKEN = /\s+|[A-Za-z0-9_]+|[\s\S]/gu;

export function tokenize(line: string): string[] {
  return line.match(TOKEN) ?? [];
}

function isBlank(tokens: string[]): boolean {
  return tokens.every((t) => /^\s+$/u.test(t));
}

function merge(tokens: DiffToken[]): DiffToken[] {
  const out: DiffToken[] = [];
  for (const token of tokens) {
    const last = out[out.length - 1];
    if (last && last.kind === token.kind) last.text += token.text;
    else out.push({ ...token });
  }
  return out;
}

export function wordDiff(a: string, b: string): { removed: DiffToken[]; added: DiffToken[] } | null {
  const ta = tokenize(a);
  const tb = tokenize(b);
  if (ta.length * tb.length > WORD_DIFF_LIMIT) return null;
  let lead = 0;
  while (lead < ta.length && lead < tb.length && ta[lead] === tb[lead]) lead++;
  let trail = 0;
  while (
    trail < ta.length - lead &&
    trail < tb.length - lead &&
    ta[ta.length - 1 - trail] === tb[tb.length - 1 - trail]
  ) {
    trail++;
  }
  const leading = ta.slice(0, lead);
  const trailing = ta.slice(ta.length - trail);
  if (isBlank(leading) && isBlank(trailing)) return null;
  const removed: DiffToken[] = [];
  const added: DiffToken[] = [];
  lcsWalk(ta, tb, (kind, text) => {
    if (kind === "same") {
      removed.push({ kind: "same", text });
      added.push({ kind: "same", text });
    } else if (kind === "removed") {
      removed.push({ kind: "changed", text });
    } else {
      added.push({ kind: "changed", text });
    }
  });
  return { removed: merge(removed), added: merge(added) };
}

function isChange(entry: DiffEntry): entry is Extract<DiffEntry, { kind: "added" | "removed" }> {
  return entry.kind === "added" || entry.kind === "removed";
}

function collapseUnchanged(entries: DiffEntry[]): DiffEntry[] {
  if (!entries.some(isChange)) return entries;
  const out: DiffEntry[] = [];
  let i = 0;
  while (i < entries.length) {
    if (entries[i].kind !== "same") {
      out.push(entries[i++]);
      continue;
    }
    let end = i;
    while (end < entries.length && entries[end].kind === "same") end++;
    const run = entries.slice(i, end);
    const head = i === 0 ? 0 : CONTEXT_LINES;
    const tail = end === entries.length ? 0 : CONTEXT_LINES;
    const hidden = run.length - head - tail;
    if (hidden >= UNCHANGED_COLLAPSE_MIN) {
      out.push(...run.slice(0, head), { kind: "collapsed", hiddenLines: hidden }, ...run.slice(run.length - tail));
    } else {
      out.push(...run);
    }
    i = end;
  }
  return out;
}

function collapseChanges(entries: DiffEntry[]): DiffEntry[] {
  const out: DiffEntry[] = [];
  let i = 0;
  while (i < entries.length) {
    if (!isChange(entries[i])) {
      out.push(entries[i++]);
      continue;
    }
    let end = i;
    while (end < entries.length && isChange(entries[end])) end++;
    const run = entries.slice(i, end);
    const hidden = run.length - 2 * CHANGE_EDGE_LINES;
    if (hidden >= CHANGE_COLLAPSE_MIN) {
      out.push(
        ...run.slice(0, CHANGE_EDGE_LINES),
        { kind: "collapsed", hiddenLines: hidden, changed: true },
        ...run.slice(run.length - CHANGE_EDGE_LINES),
      );
    } else {
      out.push(...run);
    }
    i = end;
  }
  return out;
}

function refinePairs(entries: DiffEntry[]): void {
  let i = 0;
  while (i < entries.length) {
    if (!isChange(entries[i])) {
      i++;
      continue;
    }
    let end = i;
    while (end < entries.length && isChange(entries[end])) end++;
    const run = entries.slice(i, end) as Extract<DiffEntry, { kind: "added" | "removed" }>[];
    const removed = run.filter((e) => e.kind === "removed");
    const added = run.filter((e) => e.kind === "added");
    for (let p = 0; p < Math.min(removed.length, added.length); p++) {
      const tokens = wordDiff(removed[p].text, added[p].text);
      if (tokens) {
        removed[p].tokens = tokens.removed;
        added[p].tokens = tokens.added;
      }
    }
    i = end;
  }
}

function cutLongLines(entries: DiffEntry[]): DiffEntry[] {
  return entries.map((entry) => {
    if (entry.kind === "collapsed") return entry;
    const hidden = entry.text.length - LINE_HEAD - LINE_TAIL;
    if (hidden < CUT_MIN) return entry;
    const cut: DiffEntry = {
      kind: entry.kind,
      text: entry.text.slice(0, LINE_HEAD),
      truncatedChars: hidden,
      truncatedTail: entry.text.slice(entry.text.length - LINE_TAIL),
    };
    return cut;
  });
}

export function diff(a: string, b: string): DiffEntry[] {
  if (a === b) return [{ kind: "same", text: a }];
  const entries: DiffEntry[] = [];
  lcsWalk(a.split("\n"), b.split("\n"), (kind, text) => entries.push({ kind, text }));
  const collapsed = collapseChanges(collapseUnchanged(entries));
  refinePairs(collapsed);
  return cutLongLines(collapsed);
}

export function isSingleLongLine(entries: DiffEntry[]): boolean {
  if (entries.length !== 2) return false;
  const [first, second] = entries;
  return (
    first.kind === "removed" &&
    second.kind === "added" &&
    first.truncatedChars !== undefined &&
    second.truncatedChars !== undefined &&
    !first.tokens &&
    !second.tokens
  );
}

function squeeze(text: string): string {
  return text.replace(/\s+/gu, "");
}

export function summaries(base: string, texts: unknown[], labels: string[]): SummaryResult | null {
  if (texts.length === 0 || texts.length !== labels.length || base.length > SUMMARY_TEXT_LIMIT) return null;
  if (!texts.every((t): t is string => typeof t === "string")) return null;
  const seq = [base, ...(texts as string[])];
  const kinds: ("reflow" | "edit")[] = [];
  for (let h = 1; h < seq.length; h++) {
    const reflow = seq[h] !== seq[h - 1] && squeeze(seq[h]) === squeeze(seq[h - 1]);
    kinds.push(reflow ? "reflow" : "edit");
  }
  const summary = (h: number): StepSummary => ({
    label: labels[h - 1],
    kind: kinds[h - 1],
    linesBefore: lineCount(seq[h - 1]),
    linesAfter: lineCount(seq[h]),
  });
  let i = 0;
  for (let h = kinds.length; h >= 1; h--) {
    if (kinds[h - 1] === "edit") {
      i = h;
      break;
    }
  }
  const steps = (from: number, to: number) => {
    const out: StepSummary[] = [];
    for (let h = from; h <= to; h++) out.push(summary(h));
    return out;
  };
  if (i === 0) return { leadingSummaries: steps(1, kinds.length), trailingSummaries: [] };
  let a = 0;
  for (let h = i; h >= 1; h--) {
    if (kinds[h - 1] === "reflow") {
      a = h;
      break;
    }
  }
  return {
    leadingSummaries: steps(1, a),
    trailingSummaries: steps(i + 1, kinds.length),
    baseline: seq[a],
    end: seq[i],
  };
}
