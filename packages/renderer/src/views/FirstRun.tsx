import { readMode } from "../boot/surface";
import { SurfaceShell } from "./SurfaceShell";

export default function FirstRun() {
  return (
    <SurfaceShell view="firstrun" title="Welcome to Tervo" chrome="window">
      <p data-mode={readMode() ?? undefined}>Tervo keeps what you copy so you can paste it again.</p>
    </SurfaceShell>
  );
}
