// The host this copy reads its updates and notices from, as the core names
// it (the installed tree's); a neutral name until the core answered. Asked
// once per page.
import { useEffect, useState } from "react";

let known: string | undefined;

export function useReleaseHost(fallback: string): string {
  const [host, setHost] = useState(known ?? fallback);
  useEffect(() => {
    if (known !== undefined) return;
    let live = true;
    window.tervo.app.getReleaseHost().then(
      (answer) => {
        if (typeof answer !== "string" || answer === "") return;
        known = answer;
        if (live) setHost(answer);
      },
      (err: unknown) => {
        window.tervo.log.warn("settings.release-host.failed", { err });
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return host;
}
