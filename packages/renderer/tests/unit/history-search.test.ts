import { describe, expect, it } from "vitest";
import type { CollectionDto } from "../../src/host/types";
import {
  activeValues,
  addChip,
  buildPills,
  filterKey,
  mergeChips,
  parseSearch,
  removeAllTokens,
  removeToken,
  suggestionsFor,
  tokenContext,
  withoutRedundantTokens,
  type Chip,
  type Facets,
} from "../../src/views/history/search";

const WORK: CollectionDto = { id: "c-work", name: "Work", itemCount: 2, clipCount: 2, sortOrder: 0 };
const GREEK: CollectionDto = { id: "c-greek", name: "Λόγος", itemCount: 0, clipCount: 0, sortOrder: 1 };
const COLLECTIONS = [WORK, GREEK];

describe("parseSearch", () => {
  const cases: [string, object][] = [
    [
      'type:JSON from:Safari "hello world" is:pinned',
      { formats: ["json"], sourceAppNames: ["safari"], pinned: true, search: "hello world" },
    ],
    ["type:files", { kind: ["files"] }],
    ["type:file type:Image type:obj", { kind: ["files", "image", "object"] }],
    ["when:yesterday when:today", { when: "today" }],
    ["when:later", {}],
    ["collection:none collection:Work", { collections: ["c-work"] }],
    ["collection:Work collection:none", { uncollected: true }],
    ["collection:work collection:ΛΌΓΟΣ", { collections: ["c-work", "c-greek"] }],
    ["collection:Nowhere", {}],
    ["foo:bar", { search: "foo:bar" }],
    ["type:", { search: "type:" }],
    ["lang:Python has:EMAIL is:derived is:large is:odd", { langs: ["python"], has: ["email"], derived: true, large: true }],
    ['""  a   "  b  c "', { search: "a b c" }],
    // Bad input still gives a filter: open quotes, operators only, regex
    // metacharacters and lone surrogates are plain text.
    ['"unclosed phrase', { search: '"unclosed phrase' }],
    [":: : type:: (a|b)* [", { formats: [":"], search: ":: : (a|b)* [" }],
    ["\ud800x \udfff", { search: "\ud800x \udfff" }],
    ["", {}],
  ];
  it.each(cases)("%j", (text, expected) => {
    expect(parseSearch(text, COLLECTIONS)).toEqual(expected);
  });

  it("keeps its key order and handles long texts", () => {
    const filter = parseSearch("hello when:week collection:none type:json from:a has:url lang:go is:pinned");
    expect(Object.keys(filter)).toEqual(["formats", "langs", "has", "sourceAppNames", "uncollected", "pinned", "when", "search"]);
    const long = "word ".repeat(2000);
    expect(parseSearch(long).search?.length).toBe(long.trim().length);
  });
});

describe("chips", () => {
  it("merge into the parsed filter", () => {
    const chips: Chip[] = [
      { prefix: "from", value: "Slack" },
      { prefix: "type", value: "files" },
      { prefix: "type", value: "YAML" },
      { prefix: "is", value: "later" },
      { prefix: "when", value: "later" },
      { prefix: "collection", value: "none", id: null },
      { prefix: "collection", value: "Work", id: "c-work" },
    ];
    expect(mergeChips(parseSearch("x from:mail"), chips)).toEqual({
      kind: ["files"],
      formats: ["yaml"],
      sourceAppNames: ["mail", "slack"],
      collections: ["c-work"],
      search: "x",
    });
    expect(mergeChips({ pinned: true }, [{ prefix: "collection", value: "none", id: null }])).toEqual({
      uncollected: true,
      pinned: true,
    });
  });

  it("follow the adding rules", () => {
    let chips: Chip[] = [];
    chips = addChip(chips, { prefix: "when", value: "today" });
    chips = addChip(chips, { prefix: "when", value: "week" });
    chips = addChip(chips, { prefix: "from", value: "Café" });
    chips = addChip(chips, { prefix: "from", value: "CAFE\u0301" });
    chips = addChip(chips, { prefix: "collection", value: "none", id: null });
    chips = addChip(chips, { prefix: "collection", value: "Work", id: "c-work" });
    chips = addChip(chips, { prefix: "collection", value: "work", id: "c-work" });
    expect(chips).toEqual([
      { prefix: "when", value: "week" },
      { prefix: "from", value: "Café" },
      { prefix: "collection", value: "Work", id: "c-work" },
    ]);
    chips = addChip(chips, { prefix: "collection", value: "none", id: null });
    expect(chips.filter((c) => c.prefix === "collection")).toEqual([{ prefix: "collection", value: "none", id: null }]);
  });

  it("have an identity by content", () => {
    expect(filterKey({ search: "a", pinned: true })).toBe(filterKey({ pinned: true, search: "a" }));
    expect(filterKey({ search: "a" })).not.toBe(filterKey({ search: "b" }));
  });
});

describe("text editing", () => {
  const cases: [string, string, string, string][] = [
    ["a type:file b TYPE:Files type:json", "type", "files", "a b type:json"],
    ["from:Slack  x from:slackbot", "from", "slack", "x from:slackbot"],
    ["when:today when:week", "when", "week", "when:today"],
  ];
  it.each(cases)("removeToken(%j, %s, %s)", (text, prefix, value, expected) => {
    expect(removeToken(text, prefix, value)).toBe(expected);
  });

  it("removes all tokens of a prefix and the ones a chip makes redundant", () => {
    expect(removeAllTokens(" when:today a  when:x ", "when")).toBe("a");
    expect(withoutRedundantTokens("collection:none a collection:work", { prefix: "collection", value: "Work", id: "c" })).toBe("a");
    expect(withoutRedundantTokens("collection:work a", { prefix: "collection", value: "none", id: null })).toBe("a");
  });
});

describe("suggestions", () => {
  const facets: Facets = {
    sourceApps: [
      { name: "Safari", appKey: "com.apple.Safari" },
      { name: "Slack", appKey: null },
    ],
    formats: ["json", "Image"],
    langs: ["python"],
    collections: COLLECTIONS,
  };

  it("find the word under the caret", () => {
    expect(tokenContext("a typ", 5)).toEqual({ kind: "prefix", partial: "typ", start: 2, end: 5 });
    expect(tokenContext("a From:Sa", 9)).toEqual({ kind: "value", prefix: "from", partial: "sa", start: 2, end: 9 });
    expect(tokenContext("a foo:x", 7)).toBeNull();
    expect(tokenContext("hello", 5)).toBeNull();
    expect(tokenContext("a ", 2)).toBeNull();
  });

  it("list names and values without the active ones", () => {
    const none = activeValues({}, COLLECTIONS);
    const values = (text: string, active = none, f = facets) =>
      suggestionsFor(tokenContext(text, text.length)!, f, active).map((s) => s.value);
    expect(values("c")).toEqual(["collection"]);
    expect(values("c", none, { ...facets, collections: [] })).toEqual([]);
    expect(values("type:")).toEqual(["json", "Image", "file", "object"]);
    expect(values("type:", activeValues({ formats: ["json"], kind: ["files"] }, COLLECTIONS))).toEqual(["Image", "object"]);
    expect(values("from:s")).toEqual(["Safari", "Slack"]);
    expect(values("from:S", activeValues({ sourceAppNames: ["slack"] }, COLLECTIONS))).toEqual(["Safari"]);
    expect(values("collection:")).toEqual(["Work", "Λόγος", "none"]);
    expect(values("is:")).toEqual(["pinned", "derived", "large"]);
    expect(values("has:c")).toEqual(["secret", "credit-card", "color"]);
  });
});

describe("pills", () => {
  it("come from the text first, then the chips", () => {
    const parsed = parseSearch("collection:none type:file type:json is:pinned when:week", COLLECTIONS);
    const chips: Chip[] = [
      { prefix: "from", value: "Slack" },
      { prefix: "when", value: "later" },
    ];
    expect(buildPills(parsed, chips, COLLECTIONS).map((p) => `${p.source}:${p.label}`)).toEqual([
      "text:is:pinned",
      "text:when:week",
      "text:type:file",
      "text:type:json",
      "text:collection:none",
      "chip:from:Slack",
      "chip:when:later",
    ]);
    const named = buildPills({}, [{ prefix: "collection", value: "Work", id: "c-work" }], [{ ...WORK, name: "Job" }]);
    expect(named.map((p) => p.label)).toEqual(["collection:Job"]);
  });
});
