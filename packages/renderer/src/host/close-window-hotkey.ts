// Inside the shell, ⌘W (Super+W on Linux) closes the window, as a native
// window would.
export function installCloseWindowHotkey(): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.code !== "KeyW" || !event.metaKey) return;
    if (event.shiftKey || event.altKey || event.ctrlKey || event.repeat) return;
    event.preventDefault();
    window.tervo.windows.closeSelf().catch((err: unknown) => {
      window.tervo.log.error("window.close-hotkey.failed", { err });
    });
  };
  document.addEventListener("keydown", onKeyDown, true);
  return () => document.removeEventListener("keydown", onKeyDown, true);
}
