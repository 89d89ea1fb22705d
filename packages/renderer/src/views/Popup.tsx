import { SurfaceShell } from "./SurfaceShell";

export default function Popup() {
  return (
    <SurfaceShell view="popup" title="Smart Paste" chrome="panel">
      <p>Nothing to paste yet. Copy something, then summon Smart Paste again.</p>
    </SurfaceShell>
  );
}
