// A hidden page sleeps: it runs no timer while hidden, whatever the core
// announces, and a shown page redraws an age label when its text changes and
// at no other time. Time is Playwright's clock, moved by the test.
import { installHistory } from "./history-tests.mjs";

// Counts the timer callbacks that run, and lets the test hide and show the
// page as the shell does when it hides or shows the window.
function installSleepProbe() {
  window.__timerRuns = 0;
  for (const name of ["setTimeout", "setInterval"]) {
    const original = window[name];
    window[name] = function (fn, ms, ...rest) {
      const wrapped =
        typeof fn === "function"
          ? function (...args) {
              window.__timerRuns++;
              return fn.apply(this, args);
            }
          : fn;
      return original.call(window, wrapped, ms, ...rest);
    };
  }
  let hidden = false;
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  window.__setHidden = (value) => {
    hidden = value;
    document.dispatchEvent(new Event("visibilitychange"));
  };
}

export function register({ test, open, booted, equal, assert, patience }) {
  test("Asleep: History's age label turns at its minute, and a hidden History runs no timer", async () => {
    const start = new Date("2026-06-01T12:00:00Z").getTime();
    const { page, close } = await open("?surface=history", {
      shell: true,
      setup: async (page) => {
        await page.clock.install({ time: start });
        await page.addInitScript(installSleepProbe);
        await page.addInitScript(installHistory, { unpinned: 2 });
        // The newest row was copied 30 seconds ago.
        await page.addInitScript(() => {
          const row = window.__mk("fresh", "fresh copy", Date.now() - 30_000, false);
          window.__rows.unshift(row);
        });
      },
    });
    const age = () => page.$eval('[data-view="history"]', (root) => {
      const spans = [...root.querySelectorAll("span")].map((s) => s.textContent);
      return spans.find((t) => /^(now|\d+[mhd])$/.test(t ?? "")) ?? null;
    });
    try {
      await booted(page, "history");
      await page.waitForSelector('[data-row-id="fresh"][data-selected="true"]', { timeout: patience });
      await page.waitForFunction(() => [...document.querySelectorAll("span")].some((s) => s.textContent === "now"));
      const copiedAt = await page.evaluate(() => window.__rows.find((r) => r.id === "fresh").capturedAt);
      // The page's clock runs on while the test talks to it: it is stopped
      // five minutes ahead of where it was read, which it cannot have passed.
      const paused = (await page.evaluate(() => Date.now())) + 5 * 60_000;
      await page.clock.pauseAt(paused);
      const minutes = Math.floor((paused - copiedAt) / 60_000);
      equal(await age(), `${minutes}m`);

      // Shown: the label turns when the copy is a minute older, and then once a minute.
      const nextMinute = copiedAt + (minutes + 1) * 60_000;
      await page.clock.runFor(nextMinute - 1 - paused);
      equal(await age(), `${minutes}m`, "just before the minute");
      await page.clock.runFor(1);
      equal(await age(), `${minutes + 1}m`, "at the minute");
      const shownRuns = await page.evaluate(() => window.__timerRuns);
      await page.clock.runFor(10 * 60_000);
      equal(await age(), `${minutes + 11}m`, "ten minutes later");
      const perMinute = ((await page.evaluate(() => window.__timerRuns)) - shownRuns) / 10;
      assert(perMinute >= 1 && perMinute <= 1.5, `timers a minute while shown: ${perMinute}`);

      // Hidden: nothing runs, not even after an item is added and removed.
      await page.evaluate(() => window.__setHidden(true));
      await page.clock.runFor(1_000);
      const hiddenRuns = await page.evaluate(() => window.__timerRuns);
      await page.evaluate(() => {
        const row = window.__mk("newer", "newer copy", Date.now(), false);
        window.__rows.unshift(row);
        window.__fake.emit("storage:item-added", row);
      });
      await page.waitForSelector('[data-row-id="newer"]');
      await page.clock.runFor(60_000);
      await page.evaluate(() => {
        window.__rows = window.__rows.filter((r) => r.id !== "newer");
        window.__fake.emit("storage:item-removed", "newer");
      });
      await page.waitForSelector('[data-row-id="newer"]', { state: "detached" });
      await page.clock.runFor(59 * 60_000);
      equal((await page.evaluate(() => window.__timerRuns)) - hiddenRuns, 0, "timer runs while hidden");

      // Shown again: the label is true at once.
      await page.evaluate(() => window.__setHidden(false));
      await page.waitForFunction(() => [...document.querySelectorAll("span")].some((s) => /^1h$/.test(s.textContent ?? "")));
    } finally {
      await close();
    }
  });
}
