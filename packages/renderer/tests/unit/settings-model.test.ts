import { describe, expect, it } from "vitest";
import { chordState } from "../../src/shared/use-paste-app-clash";
import {
  blocklistLabel,
  blocklistRows,
  deletionText,
  displayedOrder,
  moveId,
  prettifyValue,
  purgeChoices,
  purgeValue,
  lastPathComponent,
  updateButtons,
  updateErrorText,
  controlPictureName,
  visibleControls,
  DAY_MS,
  type DeletionHost,
} from "../../src/views/settings/settings-model";

describe("update button", () => {
  it.each<[Parameters<typeof updateButtons>[0], string[]]>([
    ["loading", []],
    ["unavailable", ["Not available in this copy (disabled)"]],
    [{ kind: "idle" }, ["Check for updates"]],
    [{ kind: "up-to-date" }, ["Up to date (disabled)", "Check again"]],
    [{ kind: "checking" }, ["Checking… (disabled)"]],
    [{ kind: "available", version: "2.0.0" }, ["Download 2.0.0 (primary)"]],
    [{ kind: "downloading", version: "2.0.0", progressPercent: 42 }, ["Downloading 2.0.0… 42% (disabled)"]],
    [{ kind: "ready-to-install", version: "2.0.0" }, ["Relaunch to update (primary)"]],
    [{ kind: "error", phase: "check", reason: "offline" }, ["Try again"]],
  ])("%j", (state, want) => {
    const shown = updateButtons(state).buttons.map(
      (b) => b.label + (b.disabled ? " (disabled)" : "") + (b.primary ? " (primary)" : ""),
    );
    expect(shown).toEqual(want);
  });

  it("says Checking… while loading", () => {
    expect(updateButtons("loading").text).toBe("Checking…");
  });

  it.each([
    ["install", "anything", "Couldn’t finish installing the update. Your current version is unchanged."],
    ["download", "offline", "The download couldn’t start. Check your connection."],
    ["download", "signature", "The download failed Tervo’s authenticity check, so it wasn’t installed. Your copy is unchanged."],
    ["download", "other", "Couldn’t download the update."],
    ["check", "offline", "Couldn’t reach updates.example.org. Check your connection."],
    ["check", "timed-out", "updates.example.org didn’t respond in time."],
    ["check", "server", "updates.example.org didn’t send back usable update information."],
    ["check", undefined, "Couldn’t check for updates."],
    ["apply", "x", "Couldn’t update Tervo."],
  ])("error %s/%s", (phase, reason, text) => {
    // The host the installed copy reads, whichever it is.
    expect(updateErrorText(phase, reason, "updates.example.org")).toBe(text);
  });
});

describe("control characters of examples", () => {
  it("shows control pictures as highlighted runs and keeps tab and line feed", () => {
    expect(visibleControls("a\u001b[0mb\t\n\u0000\u0001\u007fz")).toEqual([
      { text: "a", control: false },
      { text: "␛", control: true },
      { text: "[0mb\t\n", control: false },
      { text: "␀␁␡", control: true },
      { text: "z", control: false },
    ]);
  });

  it("draws each control picture by its name", () => {
    expect(["␀", "␉", "␛", "␟", "␡", "x"].map(controlPictureName)).toEqual(["NUL", "HT", "ESC", "US", "DEL", "x"]);
  });
});

describe("auto-purge choices", () => {
  it("adds a last choice for a stored value outside the list", () => {
    const { value, choices } = purgeChoices(45);
    expect(value).toBe("45");
    expect(choices).toHaveLength(10);
    expect(choices[9]).toEqual({ value: "45", label: "After 45 days" });
  });
  it("keeps the nine choices for known values and never", () => {
    expect(purgeChoices(null)).toMatchObject({ value: "never" });
    expect(purgeChoices(30).choices).toHaveLength(9);
  });
  it("writes null for never and base-10 integers otherwise", () => {
    expect(purgeValue("never")).toBeNull();
    expect(purgeValue("090")).toBe(90);
  });
  it("names the exported file by its last path component", () => {
    expect(lastPathComponent("/home/u/tervo-history.json")).toBe("tervo-history.json");
    expect(lastPathComponent("C:\\Users\\u\\out.json")).toBe("out.json");
  });
});

describe("blocklist rows", () => {
  it.each([
    ["proton-pass*", "Proton Pass"],
    ["keychain-access", "Keychain Access"],
    ["**", "**"],
    ["  x-ray  ", "X Ray"],
  ])("prettifies %j as %j", (value, label) => {
    expect(prettifyValue(value)).toBe(label);
  });

  it("prefers the entry's label, then the resolved one", () => {
    const entry = { match: "appKey" as const, value: "slack" };
    expect(blocklistLabel({ ...entry, label: "Mine" }, { installed: true, iconUrl: null, label: "Slack" })).toBe("Mine");
    expect(blocklistLabel(entry, { installed: true, iconUrl: null, label: "Slack App" })).toBe("Slack App");
    expect(blocklistLabel(entry, undefined)).toBe("Slack");
  });

  it("puts entries that are not installed last and keeps the order otherwise", () => {
    const entries = ["a", "b", "c", "d"].map((value) => ({ match: "appKey" as const, value }));
    const resolved = [false, true, false, true].map((installed) => ({ installed, iconUrl: null, label: null }));
    expect(blocklistRows(entries, resolved).map((r) => r.entry.value)).toEqual(["b", "d", "a", "c"]);
    expect(blocklistRows(entries, null).map((r) => r.entry.value)).toEqual(["a", "b", "c", "d"]);
  });
});

describe("collections order", () => {
  const list = ["a", "b", "c", "d"].map((id) => ({ id }));
  it("shows pending ids that exist, then the rest in the host's order", () => {
    expect(displayedOrder(list, ["c", "gone", "a"]).map((c) => c.id)).toEqual(["c", "a", "b", "d"]);
    expect(displayedOrder(list, null)).toBe(list);
  });
  it("moves one id", () => {
    expect(moveId(["a", "b", "c", "d"], 0, 2)).toEqual(["b", "c", "a", "d"]);
    expect(moveId(["a", "b", "c", "d"], 3, 1)).toEqual(["a", "d", "b", "c"]);
  });
});

describe("deleting a collection", () => {
  const NOW = 1_000 * DAY_MS;
  const host = (
    settings: Record<string, unknown> | "fail",
    counts: { purge?: number | "fail"; secret?: number | "fail" } | null,
    logged: string[] = [],
  ): DeletionHost => ({
    getSetting: async (key) => {
      if (settings === "fail") throw new Error("no");
      return settings[key];
    },
    count:
      counts === null
        ? undefined
        : async (q) => {
            const c = q.has ? counts.secret : counts.purge;
            if (c === "fail" || c === undefined) throw new Error("count");
            if (q.capturedBefore !== undefined) expect(q.capturedBefore).toBe(NOW - 30 * DAY_MS);
            return c;
          },
    logError: (name) => logged.push(name),
    now: () => NOW,
  });

  it.each<[string, number, Record<string, unknown> | "fail", Parameters<typeof host>[1], string]>([
    [
      "three items all older than 30 days",
      3,
      { "privacy.autoPurgeDays": 30, "privacy.purgeSensitiveOnQuit": false },
      { purge: 3 },
      "Its 3 items stay in your history and become uncollected. All of them are older than 30 days, so auto-purge will delete them within the hour.",
    ],
    [
      "one item, nothing old yet, secrets counted",
      1,
      { "privacy.autoPurgeDays": 1, "privacy.purgeSensitiveOnQuit": true },
      { purge: 0, secret: 1 },
      "Its 1 item stays in your history and becomes uncollected. Auto-purge will delete it once it’s older than 1 day. It holds a secret and will be deleted when Tervo quits.",
    ],
    [
      "some of several, no count command",
      4,
      { "privacy.autoPurgeDays": 30, "privacy.purgeSensitiveOnQuit": true },
      null,
      "Its 4 items stay in your history and become uncollected. Auto-purge will delete each one once it’s older than 30 days. Any of them holding a secret will be deleted when Tervo quits.",
    ],
    [
      "share wording",
      5,
      { "privacy.autoPurgeDays": 30, "privacy.purgeSensitiveOnQuit": true },
      { purge: 1, secret: 2 },
      "Its 5 items stay in your history and become uncollected. 1 of them is older than 30 days, so auto-purge will delete it within the hour. 2 of them hold secrets and will be deleted when Tervo quits.",
    ],
    [
      "no purge rules and no secrets",
      2,
      { "privacy.autoPurgeDays": null, "privacy.purgeSensitiveOnQuit": true },
      { secret: 0 },
      "Its 2 items stay in your history and become uncollected.",
    ],
    [
      "settings unreadable",
      2,
      "fail",
      { purge: 1 },
      "Its 2 items stay in your history and become uncollected. They are no longer exempt from auto-purge or on-quit purge.",
    ],
  ])("%s", async (_name, n, settings, counts, want) => {
    expect(await deletionText(host(settings, counts), "col-1", n)).toBe(want);
  });

  it("logs a failed count and words it as unknown", async () => {
    const logged: string[] = [];
    const text = await deletionText(
      host({ "privacy.autoPurgeDays": 7, "privacy.purgeSensitiveOnQuit": false }, { purge: "fail" }, logged),
      "c",
      2,
    );
    expect(text).toBe("Its 2 items stay in your history and become uncollected. Auto-purge will delete each one once it’s older than 7 days.");
    expect(logged).toEqual(["settings.collections.purge-count-failed"]);
  });
});

describe("paste-app chord", () => {
  it.each([
    ["CommandOrControl+Shift+V", "shared"],
    ["Shift+CmdOrCtrl+V", "shared"],
    ["Control+Alt+V", "alternate"],
    ["Alt+Ctrl+V", "alternate"],
    [null, "other"],
    ["CommandOrControl+Shift+B", "other"],
  ])("%j is %s", (accelerator, want) => {
    expect(chordState(accelerator)).toBe(want);
  });
});
