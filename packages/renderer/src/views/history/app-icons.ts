// Application icons by app key, asked of the host once per key at a time and
// kept for the life of the page.
import { useEffect, useState } from "react";

const iconCache = new Map<string, string | null>();
const iconRequests = new Map<string, Promise<string | null>>();

function loadIcon(appKey: string): Promise<string | null> {
  const running = iconRequests.get(appKey);
  if (running) return running;
  const request = window.tervo.icons.getForApp(appKey).then(
    (url) => {
      const value = typeof url === "string" && url !== "" ? url : null;
      iconCache.set(appKey, value);
      iconRequests.delete(appKey);
      return value;
    },
    () => {
      iconRequests.delete(appKey);
      return null;
    },
  );
  iconRequests.set(appKey, request);
  return request;
}

export function useAppIcon(appKey: string | null | undefined): string | null {
  const [icon, setIcon] = useState<string | null>(() => (appKey ? (iconCache.get(appKey) ?? null) : null));
  useEffect(() => {
    if (!appKey) {
      setIcon(null);
      return;
    }
    if (iconCache.has(appKey)) {
      setIcon(iconCache.get(appKey) ?? null);
      return;
    }
    let live = true;
    void loadIcon(appKey).then((url) => {
      if (live) setIcon(url);
    });
    return () => {
      live = false;
    };
  }, [appKey]);
  return icon;
}
