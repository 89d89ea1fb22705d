// The keys of our own windows on Linux: on Ctrl, never on Super (the
// desktop's: Super+L locks GNOME and Plasma), named as they work, and a text
// field keeps its own editing keys.
import { installHistory } from "./history-tests.mjs";

export function register({ test, open, booted, calls, assert, equal, patience }) {
  const actions = [
    { id: "engine:prettify-json", label: "Prettify JSON", kind: "transform" },
    { id: "host:paste-as-txt-file", label: "Paste as .txt file", kind: "export", pastes: true, reads: "text" },
    { id: "host:save-as-txt", label: "Save as .txt", kind: "export", pastes: false, reads: "text" },
  ];
  const sent = async (page, cmd) => (await calls(page, (c) => c.cmd === cmd)).map((c) => c.args);
  const clear = (page) => page.evaluate(() => (window.__fake.calls.length = 0));
  const history = () =>
    open("?surface=history", { shell: true, setup: (p) => p.addInitScript(installHistory, { unpinned: 3, actions }) });
  // Time for a key that should do nothing to have done something.
  const quiet = (page) => page.waitForTimeout(250);

  test("Keys: History's keys are on Ctrl, Super+<key> does nothing, and the hints name Ctrl", async () => {
    const { page, close } = await history();
    try {
      await booted(page, "history");
      await page.click('[data-row-id="h0"]');
      await page.waitForSelector('[data-action-id="host:save-as-txt"]');
      const queued = (id) => page.$(`[data-action-id="${id}"][data-queued="true"]`).then(Boolean);

      // Super+1, Super+E, Super+L, Super+D, Super+T, Super+, and Super+W are the desktop's.
      await clear(page);
      for (const key of ["1", "e", "l", "d", "t", ",", "w", "Enter", "Backspace"]) await page.keyboard.press(`Meta+${key}`);
      await quiet(page);
      assert(!(await queued("host:paste-as-txt-file")), "Super+1 queued an export");
      assert(!(await page.$('[aria-label="Edit text"]')), "Super+E started an edit");
      assert(!(await page.$('input[placeholder="Name a collection"]')), "Super+L opened the collection picker");
      equal((await calls(page)).map((c) => c.cmd).filter((c) => !/^(log_write|storage_|actions_process|history_)/.test(c)), [], "Super keys");

      // Ctrl+1 and Ctrl+2 run the exports, one at a time.
      await page.keyboard.press("Control+1");
      await page.waitForSelector('[data-action-id="host:paste-as-txt-file"][data-queued="true"]');
      await page.keyboard.press("Control+2");
      await page.waitForSelector('[data-action-id="host:save-as-txt"][data-queued="true"]');
      await page.keyboard.press("Control+2");
      await page.waitForFunction(() => !document.querySelector('[data-queued="true"]'));
      // Alt+A folds the action panel and opens it again.
      await page.keyboard.press("Alt+a");
      await page.waitForSelector('[data-action-id="host:save-as-txt"]', { state: "detached" });
      await page.keyboard.press("Alt+a");
      await page.waitForSelector('[data-action-id="host:save-as-txt"]');
      // Ctrl+E edits; Ctrl+L files into a collection.
      await page.keyboard.press("Control+e");
      await page.waitForSelector('[aria-label="Edit text"]');
      await page.keyboard.press("Escape");
      await page.waitForSelector('[aria-label="Edit text"]', { state: "detached" });
      await page.keyboard.press("Control+l");
      await page.waitForSelector('input[placeholder="Name a collection"]');
      await page.keyboard.press("Escape");
      await page.waitForSelector('input[placeholder="Name a collection"]', { state: "detached" });
      // Ctrl+D adds to the stack, Ctrl+T keeps the window on top, Ctrl+, opens Settings, Ctrl+W closes.
      await clear(page);
      for (const key of ["d", "t", ",", "w"]) await page.keyboard.press(`Control+${key}`);
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "windows_close_self"));
      equal(await sent(page, "paste_stack_add"), [{ itemId: "h0" }], "Ctrl+D");
      equal(await sent(page, "windows_set_always_on_top"), [{ on: true }], "Ctrl+T");
      equal(await sent(page, "windows_open_settings"), [{ section: null }], "Ctrl+,");

      // The hints and tooltips name the keys that work.
      const footer = await page.$eval("footer", (e) => e.textContent);
      assert(footer.includes("Ctrl+Enter") && !footer.includes("Super"), footer);
      const exportKeys = await page.$$eval('[data-action-column="export"] kbd', (els) => els.map((e) => e.textContent));
      equal(exportKeys, ["Ctrl+1", "Ctrl+2"], "export keys");
      for (const [button, tip] of [
        ["Keep window on top", "Keep on top · Ctrl+T"],
        ["Settings", "Settings · Ctrl+,"],
      ]) {
        await page.hover(`button[aria-label="${button}"]`);
        await page.waitForSelector(`[role="tooltip"]:text-is("${tip}")`);
        await page.mouse.move(0, 300);
        await page.waitForSelector('[role="tooltip"]', { state: "detached" });
      }
    } finally {
      await close();
    }
  });

  test("Keys: a text field keeps Ctrl+A, C, V, X and Z; the window's keys do nothing there", async () => {
    const { page, close } = await history();
    try {
      await booted(page, "history");
      await page.waitForSelector('[data-action-id="host:save-as-txt"]');
      const field = '[aria-label="Search clipboard history"]';
      await page.click(field);
      await page.keyboard.type("abc def");
      await clear(page);
      const value = () => page.inputValue(field);
      await page.keyboard.press("Control+ArrowLeft");
      await page.keyboard.press("Control+Backspace");
      equal(await value(), "def", "Ctrl+Backspace deletes the word before the caret");
      await page.keyboard.press("Control+a");
      await page.keyboard.press("Control+c");
      await page.keyboard.press("Control+x");
      equal(await value(), "", "Ctrl+X cut the whole text");
      await page.keyboard.press("Control+v");
      await page.keyboard.press("Control+v");
      equal(await value(), "defdef", "Ctrl+V pasted it");
      await page.keyboard.press("Control+z");
      equal(await value(), "def", "Ctrl+Z undid a paste");
      for (const key of ["1", "e", "l", "d", ","]) await page.keyboard.press(`Control+${key}`);
      await quiet(page);
      assert(!(await page.$('[data-queued="true"]')), "Ctrl+1 in the field queued an export");
      assert(!(await page.$('[aria-label="Edit text"]')), "Ctrl+E in the field started an edit");
      equal(await sent(page, "windows_open_settings"), [], "Ctrl+, in the field");
      equal(await sent(page, "paste_stack_add"), [], "Ctrl+D in the field");
      equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Search clipboard history");
    } finally {
      await close();
    }
  });

  test("Keys: Settings names Ctrl+L for collections and closes on Ctrl+W", async () => {
    const { page, close } = await open("?surface=settings&section=collections", { shell: true });
    try {
      await page.waitForSelector('[data-section="collections"]', { timeout: patience });
      await page.getByText("In History, press Ctrl+L or right-click an item to file it.", { exact: false }).waitFor();
      await clear(page);
      await page.keyboard.press("Meta+w");
      await quiet(page);
      equal(await sent(page, "windows_close_self"), [], "Super+W");
      await page.keyboard.press("Control+w");
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "windows_close_self"));
    } finally {
      await close();
    }
  });
}
