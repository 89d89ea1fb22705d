import { SurfaceShell } from "./SurfaceShell";

export default function PasteStack() {
  return (
    <SurfaceShell view="stack" title="Paste Stack" chrome="panel">
      <p>Copy a few things, then paste them one after another.</p>
    </SurfaceShell>
  );
}
