import { describe, expect, it } from "vitest";
import { diff, isSingleLongLine, lineCount, summaries, tooLarge, wordDiff } from "../../src/shared/preview-diff";

const lines = (n: number, f: (i: number) => string = (i) => `line ${i}`) => Array.from({ length: n }, (_, i) => f(i)).join("\n");
const kinds = (entries: ReturnType<typeof diff>) => entries.map((e) => (e.kind === "collapsed" ? `c${e.hiddenLines}${e.changed ? "!" : ""}` : e.kind[0]));

describe("diff", () => {
  it("gives one entry for identical texts", () => {
    expect(diff("a\nb", "a\nb")).toEqual([{ kind: "same", text: "a\nb" }]);
  });

  it("keeps two lines of context around a change in the middle", () => {
    const a = lines(100);
    const b = lines(100, (i) => (i === 50 ? "changed" : `line ${i}`));
    expect(kinds(diff(a, b))).toEqual(["c48", "s", "s", "r", "a", "s", "s", "c47"]);
  });

  it("shows no leading context for a change on the first line", () => {
    const a = lines(10);
    const b = lines(10, (i) => (i === 0 ? "first" : `line ${i}`));
    expect(kinds(diff(a, b))).toEqual(["r", "a", "s", "s", "c7"]);
  });

  it.each([
    [6, ["r", "a", "s", "s", "s", "s", "s", "s", "r", "a"]],
    [7, ["r", "a", "s", "s", "c3", "s", "s", "r", "a"]],
  ])("an unchanged run of %d lines between two changes", (run, expected) => {
    const a = ["x", ...Array.from({ length: run }, (_, i) => `k${i}`), "y"].join("\n");
    const b = ["X", ...Array.from({ length: run }, (_, i) => `k${i}`), "Y"].join("\n");
    expect(kinds(diff(a, b))).toEqual(expected);
  });

  it("collapses a long run of changes to its edges", () => {
    const a = lines(20, (i) => `old ${i}`);
    const b = lines(20, (i) => `new ${i}`);
    expect(kinds(diff(a, b))).toEqual(["r", "r", "c36!", "a", "a"]);
  });

  it("cuts a long single line and leaves it unrefined", () => {
    const a = "x".repeat(10_000);
    const b = "x".repeat(4_999) + "y" + "x".repeat(5_000);
    const entries = diff(a, b);
    expect(kinds(entries)).toEqual(["r", "a"]);
    expect(entries[0]).toMatchObject({ truncatedChars: 9_850, truncatedTail: "x".repeat(50) });
    expect(isSingleLongLine(entries)).toBe(true);
  });

  it("marks only the changed word of two similar lines", () => {
    const entries = diff("hello world", "hello there");
    expect(entries[0]).toMatchObject({ kind: "removed", tokens: [{ kind: "same", text: "hello " }, { kind: "changed", text: "world" }] });
    expect(entries[1]).toMatchObject({ kind: "added", tokens: [{ kind: "same", text: "hello " }, { kind: "changed", text: "there" }] });
  });

  it("does not refine lines that share no visible token at either end", () => {
    expect(wordDiff("alpha beta", "gamma delta")).toBeNull();
    expect(wordDiff(" a b ", " c d ")).toBeNull();
  });
});

describe("size guards", () => {
  it("counts lines by line feeds", () => {
    expect(lineCount("")).toBe(1);
    expect(lineCount("a\nb\n")).toBe(3);
  });
  it.each([
    [2_001, 2_000, true],
    [2_000, 2_000, false],
  ])("%d and %d lines too large: %s", (n, m, expected) => {
    expect(tooLarge(lines(n), lines(m, (i) => `other ${i}`))).toBe(expected);
  });
  it("identical texts are never too large", () => {
    expect(tooLarge(lines(3_000), lines(3_000))).toBe(false);
  });
});

describe("summaries", () => {
  it("a chain that only re-indents gives summaries and no diff", () => {
    const out = summaries('{"a":1}', ['{\n  "a": 1\n}'], ["Prettify JSON"]);
    expect(out).toEqual({
      leadingSummaries: [{ label: "Prettify JSON", kind: "reflow", linesBefore: 1, linesAfter: 3 }],
      trailingSummaries: [],
    });
  });

  it("diffs the last run of edits from the reformatting before it", () => {
    const out = summaries("a b", ["a  b", "A B", "A  B"], ["reflow", "upper", "reflow again"])!;
    expect(out.leadingSummaries.map((s) => s.label)).toEqual(["reflow"]);
    expect(out.trailingSummaries.map((s) => s.label)).toEqual(["reflow again"]);
    expect(out.baseline).toBe("a  b");
    expect(out.end).toBe("A B");
  });

  it.each([
    ["no texts", "a", [], []],
    ["counts differ", "a", ["b"], []],
    ["a text that is not a string", "a", [null], ["x"]],
    ["a base over the limit", "x".repeat(1_000_001), ["y"], ["x"]],
  ])("none for %s", (_name, base, texts, labels) => {
    expect(summaries(base as string, texts as unknown[], labels as string[])).toBeNull();
  });
});
