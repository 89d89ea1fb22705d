// One settings key, followed live: [value, set value]. A write shows at once
// and is rolled back to the stored value when the core refuses it.
import { useCallback, useEffect, useRef, useState } from "react";

export function useSetting<T = unknown>(key: string): [T | undefined, (value: T) => void] {
  const [value, setValue] = useState<T | undefined>(undefined);
  const state = useRef({ live: true, changes: 0, key });

  useEffect(() => {
    const mine = { live: true, changes: 0, key };
    state.current = mine;
    setValue(undefined);
    const end = window.tervo.settings.onChanged<T>(key, (next) => {
      if (!mine.live) return;
      mine.changes += 1;
      setValue(next);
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
      window.tervo.settings.set(mine.key, next).catch((err: unknown) => {
        window.tervo.log.error("settings.set.failed", { err, payload: { key: mine.key } });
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

  return [value, set];
}
