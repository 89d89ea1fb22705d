import { describe, expect, it } from "vitest";
import { nextLabelChange } from "../../src/shared/time-label";
import { captureAge } from "../../src/views/history/DetailMeta";
import { ageLabel } from "../../src/views/popup/popup-model";

const MIN = 60_000;
const HOUR = 60 * MIN;
const history = (now: number, at: number) => captureAge(at, now);

describe("next label change", () => {
  // [label, copy's age now, age at which its text changes next]
  const cases: [string, typeof ageLabel, number, number][] = [
    ["History, just copied", history, 0, MIN],
    ["History, 59 s", history, 59_999, MIN],
    ["History, 3m", history, 3 * MIN + 10, 4 * MIN],
    ["History, 59m", history, 59 * MIN, HOUR],
    ["History, 5h", history, 5 * HOUR + 7 * MIN, 6 * HOUR],
    ["History, 2d", history, 50 * HOUR, 72 * HOUR],
    ["popup, 29 s (halves round up)", ageLabel, 29_000, 30_000],
    ["popup, 1m ago", ageLabel, 45_000, 90_000],
    ["popup, 59m ago", ageLabel, 59 * MIN, 59 * MIN + 30_000],
    ["popup, 23h ago turns a day at 23h 29m 30s", ageLabel, 23 * HOUR, 23 * HOUR + 29 * MIN + 30_000],
  ];
  it.each(cases)("%s", (_name, format, ageNow, changesAt) => {
    const at = 1_750_000_000_000;
    expect(nextLabelChange(format, at, at + ageNow)).toBe(at + changesAt);
  });

  it("answers null for a text that stays the same past the horizon", () => {
    expect(nextLabelChange(() => "always", 0, 1000)).toBeNull();
  });
});
