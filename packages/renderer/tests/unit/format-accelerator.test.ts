import { describe, expect, it } from "vitest";
import {
  acceleratorFromKeyEvent,
  canonicalParts,
  currentPlatform,
  formatAccelerator,
  type KeyPress,
} from "../../src/shared/format-accelerator";

describe("formatAccelerator", () => {
  it.each([
    ["CommandOrControl+Shift+V", "⌘⇧V", "Super+Shift+V"],
    ["Control+Alt+V", "⌃⌥V", "Ctrl+Alt+V"],
    ["Control+CommandOrControl+V", "⌃⌘V", "Ctrl+Super+V"],
    ["Shift+CmdOrCtrl+Space", "⌘⇧␣", "Super+Shift+Space"],
    ["Option+Return", "⌥↵", "Alt+Enter"],
    ["Super+Escape", "⌘⎋", "Super+Esc"],
    ["Ctrl+Up", "⌃↑", "Ctrl+↑"],
    ["Alt+F5", "⌥F5", "Alt+F5"],
    [null, "Not set", "Not set"],
  ])("%s shows as %s on a Mac and %s on Linux", (accelerator, mac, linux) => {
    expect(formatAccelerator(accelerator, "mac")).toBe(mac);
    expect(formatAccelerator(accelerator, "linux")).toBe(linux);
  });

  it("orders modifiers by place and keeps ties in order", () => {
    expect(canonicalParts(["Shift", "Cmd", "K", "Alt", "Ctrl", "Control"])).toEqual([
      "Ctrl",
      "Control",
      "Alt",
      "Cmd",
      "Shift",
      "K",
    ]);
  });

  it("knows the platform from its name", () => {
    expect(currentPlatform("MacIntel")).toBe("mac");
    expect(currentPlatform("Linux x86_64")).toBe("linux");
    expect(currentPlatform("Win32")).toBe("windows");
  });
});

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("acceleratorFromKeyEvent", () => {
  it.each<[string, KeyPress, string | null, string | null]>([
    ["command/super, shift and V", press("KeyV", { metaKey: true, shiftKey: true }), "CommandOrControl+Shift+V", "CommandOrControl+Shift+V"],
    ["control, alt and V", press("KeyV", { ctrlKey: true, altKey: true }), "Control+Alt+V", "Control+Alt+V"],
    ["V alone", press("KeyV"), null, null],
    ["a lone modifier", press("ShiftLeft", { shiftKey: true }), null, null],
    ["a numpad digit", press("Numpad1", { metaKey: true }), null, null],
    ["a digit", press("Digit1", { ctrlKey: true }), "Control+1", "Control+1"],
    ["return on the keypad", press("NumpadEnter", { metaKey: true }), "CommandOrControl+Return", "CommandOrControl+Return"],
    ["F12", press("F12", { altKey: true }), "Alt+F12", "Alt+F12"],
    ["slash", press("Slash", { metaKey: true, ctrlKey: true }), "Control+CommandOrControl+/", "Control+CommandOrControl+/"],
  ])("%s", (_name, event, mac, linux) => {
    expect(acceleratorFromKeyEvent(event, "mac")).toBe(mac);
    expect(acceleratorFromKeyEvent(event, "linux")).toBe(linux);
  });

  it("takes Ctrl as the command modifier on other systems", () => {
    expect(acceleratorFromKeyEvent(press("KeyV", { ctrlKey: true, shiftKey: true }), "windows")).toBe(
      "CommandOrControl+Shift+V",
    );
    expect(acceleratorFromKeyEvent(press("KeyV", { metaKey: true }), "windows")).toBe("Meta+V");
  });
});
