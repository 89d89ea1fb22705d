// One settings key, followed live: [value, set value]. A write shows at once
// and is rolled back to the stored value when the core refuses it; the
// refusal's message is the third element until the next write or change.
import { useCallback, useEffect, useRef, useState } from "react";
import { hostErrorMessage } from "./host-errors";

export function useSetting<T = unknown>(key: string): [T | undefined, (value: T) => void, string | null] {
  const [value, setValue] = useState<T | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const state = useRef({ live: true, changes: 0, key });

  useEffect(() => {
    const mine = { live: true, changes: 0, key };
    state.current = mine;
    setValue(undefined);
    setError(null);
    const end = window.tervo.settings.onChanged<T>(key, (next) => {
      if (!mine.live) return;
      mine.changes += 1;
      setValue(next);
      setError(null);
    });
    const before = mine.changes;
    window.tervo.settings.get<T>(key).then(
      (stored) => {
        if (mine.live && mine.changes === before) setValue(stored);
      },
      (err: unknown) => {
        window.tervo.log.error("settings.get.failed", { err, payload: { key } });
      },
    );
    return () => {
      mine.live = false;
      end();
    };
  }, [key]);

  const set = useCallback(
    (next: T) => {
      const mine = state.current;
      setValue(next);
      setError(null);
      window.tervo.settings.set(mine.key, next).catch((err: unknown) => {
        window.tervo.log.error("settings.set.failed", { err, payload: { key: mine.key } });
        if (mine.live) setError(hostErrorMessage(err) ?? "The setting couldn’t be saved.");
        const before = mine.changes;
        window.tervo.settings.get<T>(mine.key).then(
          (stored) => {
            if (mine.live && mine.changes === before) setValue(stored);
          },
          (readErr: unknown) => {
            window.tervo.log.error("settings.get.failed", { err: readErr, payload: { key: mine.key } });
          },
        );
      });
    },
    [],
  );

  return [value, set, error];
}
