// The welcome step's demonstration changes its sample every few seconds; the
// page around it must not move when it does (a moving column re-lays out and
// redraws the whole window each time, and jumps under the reader's eyes).

export function register({ test, open, booted, equal }) {
  test("First run: the welcome column keeps its place whichever sample the demonstration shows", async () => {
    const { page, close } = await open("?surface=firstrun&mode=wizard");
    try {
      await page.setViewportSize({ width: 560, height: 680 });
      await booted(page, "firstrun");
      const boxes = async () =>
        page.evaluate(() =>
          ["h1, h2", "[data-destination]"].map((selector) => {
            const r = document.querySelector(selector).getBoundingClientRect();
            return [r.left, r.top, r.width, r.height].map(Math.round).join(",");
          }),
        );
      const seen = new Set();
      for (const name of ["Discord", "GitHub", "Mail", "Slack"]) {
        await page.locator("[data-destination] button", { hasText: name }).click();
        await page.waitForSelector(`[data-destination="${name}"]`);
        seen.add(JSON.stringify(await boxes()));
      }
      equal(seen.size, 1, `the column moved: ${[...seen].join(" / ")}`);
    } finally {
      await close();
    }
  });
}
