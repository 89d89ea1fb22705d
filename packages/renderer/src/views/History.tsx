import { SurfaceShell } from "./SurfaceShell";

export default function History() {
  return (
    <SurfaceShell view="history" title="History" chrome="window">
      <p>Your clipboard history will appear here.</p>
    </SurfaceShell>
  );
}
