import { readSection } from "../boot/surface";
import { SurfaceShell } from "./SurfaceShell";

export default function Settings() {
  const section = readSection() ?? "general";
  return (
    <SurfaceShell view="settings" title="Tervo Settings" chrome="window">
      <p data-section={section}>Settings will appear here.</p>
    </SurfaceShell>
  );
}
