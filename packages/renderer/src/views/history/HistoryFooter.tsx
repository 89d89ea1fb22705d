// The History window's footer: the hints for the keys that matter now, each
// a button that does what its key does.
import type { ReactNode, RefObject } from "react";
import type { ClipboardItemDto } from "../../host/types";
import { pasteBlockedForFilesOnlyTarget } from "../../shared/chain-rules";
import { KeyChip, Tooltip } from "../../shared/components";
import { keyLabel } from "../../shared/key-map";
import type { TextEditorHandle } from "../../shared/preview-interaction";
import styles from "./history.module.css";
import type { ActionChain } from "./use-action-chain";
import type { Verb } from "./use-history-verbs";

interface Props {
  item: ClipboardItemDto | null;
  chain: ActionChain;
  editorRef: RefObject<TextEditorHandle | null>;
  editing: boolean;
  // The paste target, when one is known and pasting is allowed.
  targetApp: { name: string; icon: string | null } | null;
  endsInExport: boolean;
  endsInPastingExport: boolean;
  onVerb(verb: Verb): void;
  onFocusSearch(): void;
  onTogglePanel(): void;
}

const hint = (key: string, text: string, name: string, onClick: () => void, after: ReactNode = null) => (
  <button type="button" className={styles.hintButton} aria-label={name} onMouseDown={(e) => e.preventDefault()} onClick={onClick}>
    <KeyChip>{key}</KeyChip>
    {text}
    {after}
  </button>
);

function originalVerb(item: ClipboardItemDto | null): { text: string; name: string } {
  if (item?.kind === "text") return { text: "original as plain text", name: "Paste the original as plain text" };
  if (item?.kind === "object" && item.preview) return { text: "paste as picture", name: "Paste as a picture instead of the original object" };
  return { text: "paste as copied", name: "Paste as copied" };
}

export function HistoryFooter({ item, chain, editorRef, editing, targetApp, endsInExport, endsInPastingExport, onVerb, onFocusSearch, onTogglePanel }: Props) {
  if (editing) {
    return (
      <footer className={styles.footer}>
        {hint("esc", "cancel", "Cancel the edit", () => editorRef.current?.cancel())}
        {hint(keyLabel("meta+enter"), "save & copy", "Save the edit and copy it", () => editorRef.current?.commit())}
      </footer>
    );
  }
  const original = originalVerb(item);
  const copyHint = () => hint(keyLabel("meta+enter"), "copy to clipboard", "Apply chain and copy to clipboard", () => onVerb("copy"));
  const originalHint = () => hint(keyLabel("alt+enter"), original.text, original.name, () => onVerb("original"));
  let verbs: ReactNode;
  if (endsInExport && !endsInPastingExport) {
    verbs = (
      <>
        {targetApp && originalHint()}
        {hint("↵", "apply", "Apply the export chain", () => onVerb("paste"))}
      </>
    );
  } else if (targetApp) {
    verbs = (
      <>
        {!endsInPastingExport && copyHint()}
        {originalHint()}
        {!pasteBlockedForFilesOnlyTarget(chain.canonical, chain.actions, chain.answer?.targetTakesFilesOnly) &&
          hint(
            "↵",
            "paste",
            `Apply chain and paste into ${targetApp.name}`,
            () => onVerb("paste"),
            targetApp.icon ? (
              <Tooltip content={`paste into ${targetApp.name}`}>
                <span>
                  {" to "}
                  <img className={styles.appIcon} src={targetApp.icon} alt="" draggable={false} />
                </span>
              </Tooltip>
            ) : null,
          )}
      </>
    );
  } else {
    verbs = !endsInPastingExport && copyHint();
  }
  return (
    <footer className={styles.footer}>
      {hint("/", "search", "Focus search", onFocusSearch)}
      {hint(keyLabel("alt+a"), "hide actions", "Toggle action panel", onTogglePanel)}
      <span className={styles.footerVerbs}>{verbs}</span>
    </footer>
  );
}
