// Inside the shell, ⌘W (Ctrl+W on Linux) closes the window, as a native
// window would; with another modifier, or repeated, it is left alone.
import { pressMatches } from "../shared/key-map";

export function installCloseWindowHotkey(): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.repeat || !pressMatches("meta+KeyW", event, { usePhysicalKeys: true })) return;
    event.preventDefault();
    window.tervo.windows.closeSelf().catch((err: unknown) => {
      window.tervo.log.error("window.close-hotkey.failed", { err });
    });
  };
  document.addEventListener("keydown", onKeyDown, true);
  return () => document.removeEventListener("keydown", onKeyDown, true);
}
