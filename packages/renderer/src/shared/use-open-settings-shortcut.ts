// ⌘, (Ctrl+, on Linux) opens the Settings window.
import { useShortcutKeys } from "./use-shortcut-keys";

export function useOpenSettingsShortcut(): void {
  useShortcutKeys([
    [
      "meta+,",
      () => {
        void window.tervo.windows.openSettings();
      },
    ],
  ]);
}
