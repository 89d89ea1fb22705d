import { describe, expect, it } from "vitest";
import { commandModifier, keyLabel, matchesCombo, parseCombo, pressMatches, type KeyLike } from "../../src/shared/key-map";

const key = (k: string, mods: Partial<KeyLike> = {}, code?: string): KeyLike => ({
  key: k,
  code,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});
const cmd = { metaKey: true };
const ctrl = { ctrlKey: true };
const superKey = { metaKey: true };

describe("the window key map", () => {
  it("puts our windows' commands on ⌘ on a Mac and on Ctrl elsewhere", () => {
    expect(commandModifier("mac")).toBe("meta");
    expect(commandModifier("linux")).toBe("ctrl");
    expect(commandModifier("windows")).toBe("ctrl");
  });

  // combination, press, fires on a Mac, fires on Linux
  it.each<[string, KeyLike, boolean, boolean]>([
    ["meta+ArrowDown", key("ArrowDown", cmd), true, false],
    ["meta+ArrowDown", key("ArrowDown", ctrl), false, true],
    ["meta+ArrowDown", key("ArrowDown", { ...ctrl, altKey: true }), false, false],
    ["alt+meta+ArrowDown", key("ArrowDown", { ...ctrl, altKey: true }), false, true],
    ["meta+ArrowDown", key("ArrowDown", { metaKey: true, altKey: true }), false, false],
    ["alt+meta+ArrowDown", key("ArrowDown", { metaKey: true, altKey: true }), true, false],
    ["meta+C", key("c", cmd), true, false],
    ["meta+C", key("c", ctrl), false, true],
    ["meta+C", key("C", { ...ctrl, shiftKey: true }), false, false],
    ["meta+C", key("C", { metaKey: true, shiftKey: true }), false, false],
    // Super is the desktop's: Super+L, Super+E, Super+1 and Ctrl+Super+W are never ours
    ["meta+l", key("l", superKey), true, false],
    ["meta+l", key("l", ctrl), false, true],
    ["meta+w", key("w", { ...ctrl, ...superKey }), false, false],
    ["meta+1", key("1", superKey), true, false],
    ["meta+1", key("1", ctrl), false, true],
    ["meta+,", key(",", ctrl), false, true],
    ["meta+enter", key("Enter", ctrl), false, true],
    ["meta+backspace", key("Backspace", ctrl), false, true],
    ["mod+k", key("k", ctrl), true, true],
    ["mod+k", key("k", cmd), true, false],
    ["mod+k", key("k"), false, false],
    ["ctrl+k", key("k", cmd), false, false],
    ["ctrl+k", key("k", ctrl), true, true],
    ["e", key("e", ctrl), false, false],
    ["e", key("e", superKey), false, false],
    ["escape", key("Escape"), true, true],
    ["Esc", key("Escape"), true, true],
    ["space", key(" "), true, true],
    ["meta+[plus]", key("+", ctrl), false, true],
    ["shift+Enter", key("Enter", { shiftKey: true }), true, true],
  ])("%s against %o: Mac %s, Linux %s", (combo, event, mac, linux) => {
    expect(matchesCombo(parseCombo(combo), event, false, "mac")).toBe(mac);
    expect(matchesCombo(parseCombo(combo), event, false, "linux")).toBe(linux);
  });

  it("compares the physical key when asked", () => {
    const event = key("ö", ctrl, "KeyP");
    expect(pressMatches("meta+p", event, { usePhysicalKeys: true, platform: "linux" })).toBe(true);
    expect(pressMatches("meta+p", event, { platform: "linux" })).toBe(false);
    // A combination names a physical key as the event's code does ("KeyA").
    expect(pressMatches("alt+KeyA", key("å", { altKey: true }, "KeyA"), { usePhysicalKeys: true, platform: "linux" })).toBe(true);
    expect(pressMatches("meta+KeyW", key("w", ctrl, "KeyW"), { usePhysicalKeys: true, platform: "linux" })).toBe(true);
  });

  // combination, label on a Mac, label on Linux
  it.each([
    ["meta+e", "⌘E", "Ctrl+E"],
    ["meta+l", "⌘L", "Ctrl+L"],
    ["meta+1", "⌘1", "Ctrl+1"],
    ["meta+,", "⌘,", "Ctrl+,"],
    ["meta+enter", "⌘↵", "Ctrl+Enter"],
    ["meta+backspace", "⌘⌫", "Ctrl+Backspace"],
    ["alt+meta+arrowup", "⌥⌘↑", "Ctrl+Alt+↑"],
    ["alt+meta+arrowdown", "⌥⌘↓", "Ctrl+Alt+↓"],
    ["alt+enter", "⌥↵", "Alt+Enter"],
    ["alt+a", "⌥A", "Alt+A"],
    ["shift+enter", "⇧↵", "Shift+Enter"],
    ["escape", "⎋", "Esc"],
    ["home", "Home", "Home"],
  ])("%s is written %s on a Mac and %s on Linux", (combo, mac, linux) => {
    expect(keyLabel(combo, "mac")).toBe(mac);
    expect(keyLabel(combo, "linux")).toBe(linux);
  });

  it("labels exactly the keys it matches", () => {
    for (const combo of ["meta+e", "alt+meta+arrowup", "meta+1", "meta+enter"]) {
      const label = keyLabel(combo, "linux");
      const parts = label.split("+");
      const names: Record<string, string> = { Enter: "Enter", "↑": "ArrowUp" };
      const last = parts[parts.length - 1];
      const press = key(names[last] ?? last.toLowerCase(), {
        ctrlKey: parts.includes("Ctrl"),
        altKey: parts.includes("Alt"),
        shiftKey: parts.includes("Shift"),
        metaKey: parts.includes("Super"),
      });
      expect(matchesCombo(parseCombo(combo), press, false, "linux")).toBe(true);
    }
  });
});
