// Every surface in Chromium on Linux says Linux things: no Mac key glyphs,
// no Finder, menu bar, System Settings or Apple, no window key on Super; and
// the footer hints of the popup (480 px) and the stack (320 px) show whole,
// on one line.
import { join } from "node:path";

const MAC_WORDS = [
  "Finder",
  "menu bar",
  "System Settings",
  "macOS",
  "⌘",
  "⌃",
  "⌥",
  "⇧",
  "Privacy & Security",
  "Apple",
  "Touch Bar",
  "Accessibility permission",
];
// The keys of our own windows are on Ctrl; Super+<key> belongs to the desktop
// (Super+L locks the screen). Super is named only in global shortcuts, whose
// defaults hold Shift or Ctrl with it (Super+Shift+V, Ctrl+Super+V).
const IN_WINDOW_SUPER = /(?<!Ctrl\+(Alt\+)?)Super\+(?!Shift\+)\S+/g;

export function register({ test, open, booted, equal, shots, patience }) {
  // The visible text of the page and the titles it shows on hover.
  const shownText = (page) =>
    page.evaluate(() => [document.body.innerText, ...[...document.querySelectorAll("[title]")].map((e) => e.getAttribute("title"))].join("\n"));

  const macWordsIn = (text) => [...MAC_WORDS.filter((word) => text.includes(word)), ...(text.match(IN_WINDOW_SUPER) ?? [])];

  async function expectLinuxWords(page, where) {
    equal(macWordsIn(await shownText(page)), [], `${where}: Mac words`);
  }

  // Every element of the footer fits its box, and the hints sit on one line.
  async function expectWholeFooter(page, where) {
    const report = await page.evaluate(() => {
      const footer = document.querySelector("footer");
      if (!footer) return { missing: true };
      const cut = [footer, ...footer.querySelectorAll("*")]
        .filter((e) => e.scrollWidth > e.clientWidth + 0.5)
        .map((e) => e.textContent);
      const lines = new Set(
        [...footer.querySelectorAll("button")].map((b) => {
          const r = b.getBoundingClientRect();
          return Math.round(r.top + r.height / 2);
        }),
      );
      const tall = [...footer.querySelectorAll("button")].filter((b) => b.getBoundingClientRect().height > 28).map((b) => b.textContent);
      return { cut, lines: lines.size, tall };
    });
    equal(report, { cut: [], lines: 1, tall: [] }, `${where}: footer`);
  }

  test("Linux: the popup says Linux things and its footer fits, for every sample and both paste states", async () => {
    const { page, close } = await open("?surface=popup");
    try {
      await page.setViewportSize({ width: 480, height: 560 });
      await booted(page, "popup");
      for (const denied of [false, true]) {
        await page.evaluate((d) => window.__simulateAccessibility(d ? "denied" : "granted"), denied);
        for (let n = 1; n <= 26; n++) {
          const id = `mock-${String(n).padStart(2, "0")}`;
          await page.evaluate((item) => window.__simulateSmartPasteShow(item), id);
          await page.waitForSelector(`[data-state="session"], [data-state="empty"]`);
          await page.waitForTimeout(50);
          const where = `popup ${id}${denied ? " denied" : ""}`;
          await expectLinuxWords(page, where);
          if (await page.locator('[data-state="session"]').count()) await expectWholeFooter(page, where);
        }
      }
      await page.evaluate(() => window.__simulateSmartPasteShow("mock-02"));
      await page.waitForSelector('[data-state="session"]');
      await page.locator('[aria-label="Edit the paste text"]').click();
      await page.locator('[aria-label="Save the edit and copy it"]').waitFor();
      await expectLinuxWords(page, "popup editing");
      await expectWholeFooter(page, "popup editing");
      await page.screenshot({ path: join(shots, "linux-popup-editing.png") });
    } finally {
      await close();
    }
  });

  test("Linux: the stack says Linux things and its footer fits, with and without paste keystrokes", async () => {
    const { page, close } = await open("?surface=stack");
    try {
      await page.setViewportSize({ width: 320, height: 560 });
      await booted(page, "stack");
      await page.locator("footer").waitFor();
      for (const status of ["granted", "denied"]) {
        await page.evaluate((s) => window.__simulateAccessibility(s), status);
        await page.waitForTimeout(50);
        await expectLinuxWords(page, `stack ${status}`);
        await expectWholeFooter(page, `stack ${status}`);
        await page.screenshot({ path: join(shots, `linux-stack-${status}.png`) });
      }
    } finally {
      await close();
    }
  });

  test("Linux: History, Settings and the first run say Linux things in every section and step", async () => {
    {
      const { page, close } = await open("?surface=history");
      try {
        await booted(page, "history");
        await page.locator('[role="option"]').first().click();
        for (let i = 0; i < 26; i++) {
          await expectLinuxWords(page, `history row ${i}`);
          await page.keyboard.press("ArrowDown");
          await page.waitForTimeout(30);
        }
      } finally {
        await close();
      }
    }
    for (const section of ["general", "shortcuts", "pasting", "actions", "collections", "privacy", "about"]) {
      for (const status of ["granted", "denied"]) {
        const { page, close } = await open(`?surface=settings&section=${section}`);
        try {
          await page.waitForSelector(`[data-section="${section}"]`, { timeout: patience });
          await page.evaluate((s) => window.__simulateAccessibility?.(s), status);
          await page.waitForTimeout(100);
          await expectLinuxWords(page, `settings ${section} ${status}`);
        } finally {
          await close();
        }
      }
    }
    for (const status of ["granted", "denied"]) {
      const { page, close } = await open("?surface=firstrun&mode=wizard");
      try {
        await booted(page, "firstrun");
        await page.evaluate((s) => window.__simulateAccessibility?.(s), status);
        for (let step = 0; ; step++) {
          await page.waitForTimeout(100);
          await expectLinuxWords(page, `first run step ${step} ${status}`);
          const next = page.getByRole("button", { name: /^(Get started|Continue)$/ });
          if ((await next.count()) === 0 || step > 8) break;
          await next.click();
        }
        await page.getByText("Three ways in", { exact: false }).waitFor();
        await page.screenshot({ path: join(shots, `linux-firstrun-final-${status}.png`) });
      } finally {
        await close();
      }
    }
  });
}
