// The Smart Paste popup and the Paste Stack panel in Chromium: their flows on
// the standalone host, and the exact commands each key and button sends to a
// fake shell.
import { join } from "node:path";

const ITEM = {
  id: "it-1",
  kind: "text",
  text: "hello <b>world</b>\u202e",
  formats: [],
  entities: [],
  manualSecret: false,
  capturedAt: 0,
  updatedAt: 0,
  pinned: false,
  collectionId: null,
  source: { appName: "Editor", appKey: "editor" },
};
const UPPER = { id: "engine:upper", label: "Upper case", kind: "transform", outputDestroys: "none" };
const TRIM = { id: "engine:trim", label: "Trim", kind: "transform", outputDestroys: "none" };
const TARGET = { appName: "Notes", appKey: "notes" };

function showPayload(seq, extra = {}) {
  return {
    item: { ...ITEM, capturedAt: Date.now() },
    result: { itemKind: "text", formats: [], entities: [], actions: [UPPER, TRIM] },
    target: TARGET,
    accessibilityGranted: true,
    summonSeq: seq,
    ...extra,
  };
}

const STACK = {
  open: true,
  collecting: true,
  entries: [
    { slotId: "s1", itemId: "a", pasted: false },
    { slotId: "s2", itemId: "b", pasted: false },
    { slotId: "s3", itemId: "c", pasted: false },
  ],
  nextSlotId: "s1",
  cap: 100,
  openOnSlotId: null,
  version: 1,
};

export function register({ test, open, booted, calls, assert, equal, shots, patience }) {
  const sent = async (page, names) =>
    (await calls(page, (c) => names.includes(c.cmd))).map(({ cmd, args }) => (args === undefined ? { cmd } : { cmd, args }));
  const waitFor = async (page, fn, arg, what) => {
    try {
      await page.waitForFunction(fn, arg, { timeout: patience });
    } catch {
      throw new Error(`timed out waiting for ${what}`);
    }
  };
  const text = (page, selector) => page.locator(selector).first().innerText();
  // The standalone host logs the close it would ask the shell for.
  const closedThroughHost = async (log) => {
    for (let waited = 0; waited < patience; waited += 50) {
      if (log.console.some((l) => l.includes("windows.closeSelf"))) return;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error("the popup did not ask to close");
  };

  // ---- popup on the standalone host ----------------------------------------

  test("A: popup: a show opens a session, keys queue a chain and the preview follows", async () => {
    const { page, log, close } = await open("?surface=popup");
    try {
      await booted(page, "popup");
      await page.waitForSelector('[data-state="idle"] [aria-label="Tervo"]');
      await page.evaluate(() => window.__simulateSmartPasteShow("mock-02"));
      await page.waitForSelector('[data-state="session"][data-surface="popup"]');
      equal(await text(page, '[data-row-index="-1"]'), "Paste as copied");
      equal(await page.locator("[data-mode-label]").textContent(), "original");
      // 1 queues "Prettify JSON"; the preview shows the result 50 ms later.
      await page.keyboard.press("1");
      await page.waitForSelector('[data-action-id="engine:prettify-json"][data-selected] [aria-label="selected, position 1"]');
      await waitFor(page, () => document.querySelector("pre")?.textContent?.includes('\n  "name": "tervo"'), null, "the result");
      equal(await page.locator("[data-mode-label]").textContent(), "result");
      // The first row is dimmed while a chain is queued.
      assert(await page.locator('[data-row-index="-1"] button[aria-disabled="true"]').count() === 1, "first row dimmed");
      // d taps to the diff and back.
      await page.keyboard.press("d");
      await waitFor(page, () => document.querySelector("[data-mode-label]")?.textContent === "diff", null, "diff mode");
      await page.keyboard.press("d");
      await waitFor(page, () => document.querySelector("[data-mode-label]")?.textContent === "result", null, "result mode");
      // Focus moves and stops at both ends.
      for (let i = 0; i < 9; i++) await page.keyboard.press("ArrowDown");
      const rows = await page.locator("[data-action-id]").count();
      equal(await page.locator(`[data-row-index="${rows - 1}"] [data-focused]`).count(), 1, "focus stops at the last row");
      for (let i = 0; i < rows + 3; i++) await page.keyboard.press("ArrowUp");
      equal(await page.locator('[data-row-index="-1"] [data-focused]').count(), 1, "focus stops at the first row");
      await page.screenshot({ path: join(shots, "popup-session.png") });
      // Escape closes the popup through the host.
      await page.keyboard.press("Escape");
      await closedThroughHost(log);
      equal(log.errors, [], "page errors");
    } finally {
      await close();
    }
  });

  test("A: popup: editing saves a new item and re-targets the popup to it", async () => {
    const { page, log, close } = await open("?surface=popup");
    try {
      await booted(page, "popup");
      await page.evaluate(() => window.__simulateSmartPasteShow("mock-03"));
      await page.waitForSelector('[data-state="session"]');
      await page.keyboard.press("Control+e");
      const editor = page.locator("textarea");
      await editor.waitFor();
      equal(await page.evaluate(() => document.activeElement?.tagName), "TEXTAREA");
      await editor.press("End");
      await page.keyboard.type("\n# edited");
      assert((await text(page, "footer")).includes("save & copy"), "editor footer");
      await page.keyboard.press("Control+Enter");
      await waitFor(page, () => !document.querySelector("textarea") && document.querySelector("pre")?.textContent?.endsWith("# edited"), null, "the re-targeted session");
      equal(await text(page, '[data-row-index="-1"]'), "Paste as copied");
      assert((await page.locator("[data-badge]").first().textContent()) === "TEXT", "the new item is plain text");
      equal(log.errors, [], "page errors");
    } finally {
      await close();
    }
  });

  test("A: popup: a detected secret stays masked until revealed", async () => {
    const { page, close } = await open("?surface=popup");
    try {
      await booted(page, "popup");
      await page.evaluate(() => window.__simulateSmartPasteShow("mock-01"));
      const mask = page.getByRole("button", { name: "Reveal hidden content" });
      await mask.waitFor();
      equal(await mask.textContent(), "[AWS-KEY]");
      assert(!(await text(page, '[aria-label="Preview"]')).includes("AKIA"), "the key is not shown");
      await mask.click();
      assert((await page.getByRole("button", { name: "Hide revealed content" }).textContent()).startsWith("AKIA"), "revealed");
    } finally {
      await close();
    }
  });

  test("A: popup: an empty summon says why, and Escape closes", async () => {
    const { page, log, close } = await open("?surface=popup");
    try {
      await booted(page, "popup");
      await page.evaluate(() => window.__simulateSmartPasteEmpty("no-history"));
      await page.waitForSelector('[data-state="empty"]');
      const shown = await text(page, '[data-state="empty"]');
      assert(shown.includes("Nothing copied yet") && shown.includes("Tervo saves what you copy while it’s running."), shown);
      assert(shown.includes("Press Ctrl+C anywhere to start."), shown);
      await page.evaluate(() => window.__simulateSmartPasteEmpty("bogus"));
      await waitFor(page, () => document.body.innerText.includes("Something went wrong"), null, "the failed texts");
      await page.keyboard.press("Escape");
      await closedThroughHost(log);
    } finally {
      await close();
    }
  });

  test("A: popup: copied files preview entry by entry, say why one is missing and load again", async () => {
    const { page, log, close } = await open("?surface=popup");
    try {
      await booted(page, "popup");
      await page.evaluate(() => window.__simulateSmartPasteShow("mock-21"));
      await page.waitForSelector('[aria-label="2 copied files"]');
      await waitFor(page, () => document.body.innerText.includes("2 of these files are on another drive"), null, "the reason line");
      await page.getByRole("button", { name: "Load previews" }).click();
      await waitFor(page, () => !document.body.innerText.includes("on another drive") && document.querySelectorAll('[aria-label="2 copied files"] li').length === 2, null, "the loaded previews");
      // One text file: its contents, and the edit hint.
      await page.evaluate(() => window.__simulateSmartPasteShow("mock-13"));
      await waitFor(page, () => document.querySelector("[data-mode-label]")?.textContent === "file contents", null, "file contents");
      assert((await text(page, '[aria-label="Preview"]')).includes("DATABASE_URL=postgres://localhost/dev"), "the file's text");
      equal(await page.getByRole("button", { name: "Edit the paste text" }).count(), 1, "editable");
      await page.screenshot({ path: join(shots, "popup-file.png") });
      equal(log.errors, [], "page errors");
    } finally {
      await close();
    }
  });

  // ---- popup against the fake shell ------------------------------------------

  // Answers that are functions run inside the page, so they get their data
  // as an argument.
  const withAnswers = (install, data) => ({ setup: (page) => page.addInitScript(install, data) });
  const previewAnswers = withAnswers(
    ({ upper, trim, text }) => {
      const answers = window.__fake.answers;
      answers.actions_preview = (args) => ({
        text: args.actionIds.includes("engine:upper") ? text.toUpperCase() : text,
        perStepNextActions: args.actionIds.map(() => [upper, trim]),
        perStepTexts: args.actionIds.map(() => text.toUpperCase()),
      });
    },
    { upper: UPPER, trim: TRIM, text: ITEM.text },
  );
  const popupShell = (extra = {}) => ({
    smart_paste_notify_ready: showPayload(5),
    actions_apply: { text: "HELLO", altHtml: "<b>HELLO</b>" },
    ...extra,
  });

  test("B: popup: the ready answer opens the session; Enter and alt+Enter paste the item", async () => {
    const { page, close } = await open("?surface=popup", { shell: true, answers: popupShell(), ...previewAnswers });
    try {
      await booted(page, "popup");
      await page.waitForSelector('[data-state="session"]');
      // The listeners are registered before the ready call goes out.
      const all = await calls(page);
      const ready = all.findIndex((c) => c.cmd === "smart_paste_notify_ready");
      const registered = all.flatMap((c, i) => (c.cmd === "listen-registered" && c.args.event.startsWith("smart-paste:") ? [i] : []));
      equal(registered.length, 3, "three listeners");
      assert(ready > Math.max(...registered), "the ready call waits for the listeners");
      // The item's text is shown as text, never as markup.
      equal(await page.locator("pre b").count(), 0, "no markup");
      assert((await text(page, "pre")).includes("<b>world</b>"), "the tags are text");
      await page.keyboard.press("Enter");
      await waitFor(page, () => window.__fake.calls.some((c) => c.cmd === "windows_close_self"), null, "close");
      equal(await sent(page, ["paste_apply_item", "windows_close_self", "smart_paste_notify_chain"]), [
        { cmd: "smart_paste_notify_chain", args: { itemId: "it-1", chain: [] } },
        { cmd: "paste_apply_item", args: { id: "it-1", synthKeystroke: true, plain: false } },
        { cmd: "windows_close_self" },
      ]);
      await page.keyboard.press("Alt+Enter");
      await waitFor(page, () => window.__fake.calls.filter((c) => c.cmd === "windows_close_self").length === 2, null, "second close");
      equal((await sent(page, ["paste_apply_item"]))[1], { cmd: "paste_apply_item", args: { id: "it-1", synthKeystroke: true, plain: true } });
    } finally {
      await close();
    }
  });

  test("B: popup: a queued chain is previewed, applied and pasted with its HTML; h opens History", async () => {
    const { page, close } = await open("?surface=popup", { shell: true, answers: popupShell(), ...previewAnswers });
    try {
      await booted(page, "popup");
      await page.waitForSelector('[data-state="session"]');
      await page.keyboard.press("h");
      await page.keyboard.press("1");
      await waitFor(page, () => window.__fake.calls.some((c) => c.cmd === "actions_preview"), null, "preview");
      await page.keyboard.press("Enter");
      await waitFor(page, () => window.__fake.calls.some((c) => c.cmd === "windows_close_self"), null, "close");
      equal(await sent(page, ["windows_open_history", "actions_preview", "actions_apply", "paste_apply", "windows_close_self"]), [
        { cmd: "windows_open_history", args: { target: TARGET } },
        { cmd: "actions_preview", args: { itemId: "it-1", actionIds: ["engine:upper"], target: TARGET, surface: "smart-paste" } },
        { cmd: "actions_apply", args: { itemId: "it-1", actionIds: ["engine:upper"], target: TARGET, surface: "smart-paste" } },
        { cmd: "paste_apply", args: { text: "HELLO", synthKeystroke: true, html: "<b>HELLO</b>" } },
        { cmd: "windows_close_self" },
      ]);
      equal((await sent(page, ["smart_paste_notify_chain"])).map((c) => c.args.chain), [[], ["engine:upper"]]);
    } finally {
      await close();
    }
  });

  test("B: popup: without Accessibility it says copy, and a failed paste keeps it open", async () => {
    const answers = popupShell({
      smart_paste_notify_ready: showPayload(2, { accessibilityGranted: false }),
      paste_apply_item: { reject: { code: "keystroke-failed", message: "no keystroke" } },
    });
    const { page, close } = await open("?surface=popup", { shell: true, answers, ...previewAnswers });
    try {
      await booted(page, "popup");
      await page.waitForSelector('[data-state="session"]');
      equal(await text(page, '[data-row-index="-1"]'), "Copy unchanged");
      assert((await text(page, "footer")).includes("copy result"), await text(page, "footer"));
      await page.keyboard.press("Enter");
      await waitFor(page, () => window.__fake.calls.some((c) => c.cmd === "log_write"), null, "the log record");
      const logs = (await sent(page, ["log_write"])).map((c) => c.args.msg);
      equal(logs.map((m) => [m.level, m.name, m.payload?.note]), [["warn", "popup.paste-verbatim.keystroke-failed", "clipboard set; ⌘V to paste manually"]]);
      equal((await sent(page, ["paste_apply_item"]))[0].args.synthKeystroke, false);
      equal(await page.locator('[data-state="session"]').count(), 1, "still open");
      equal((await sent(page, ["windows_close_self"])).length, 0);
    } finally {
      await close();
    }
  });

  test("B: popup: an item deleted while shown says so and the popup stays usable", async () => {
    const answers = popupShell({ paste_apply_item: { reject: { code: "not-found", message: "item it-1 not found" } } });
    const { page, close } = await open("?surface=popup", { shell: true, answers, ...previewAnswers });
    try {
      await booted(page, "popup");
      await page.waitForSelector('[data-state="session"]');
      await page.keyboard.press("Enter");
      await waitFor(page, () => document.body.innerText.includes("This copy is no longer in History."), null, "the toast");
      equal((await sent(page, ["log_write"])).map((c) => [c.args.msg.name, c.args.msg.payload?.code]), [["popup.paste-verbatim.failed", "not-found"]]);
      await page.keyboard.press("ArrowDown");
      equal(await page.locator('[data-row-index="0"] [data-focused]').count(), 1, "keys still work");
    } finally {
      await close();
    }
  });

  test("B: popup: a restored chain and draft come back and are stashed again at once", async () => {
    const answers = popupShell({
      smart_paste_notify_ready: showPayload(3, { restoreChain: ["engine:trim"], restoreDraft: "draft text", restoreDraftChain: ["engine:trim"] }),
    });
    const { page, close } = await open("?surface=popup", { shell: true, answers, ...previewAnswers });
    try {
      await booted(page, "popup");
      const editor = page.locator("textarea");
      await editor.waitFor();
      equal(await editor.inputValue(), "draft text");
      equal(await sent(page, ["smart_paste_notify_chain", "smart_paste_notify_draft"]), [
        { cmd: "smart_paste_notify_chain", args: { itemId: "it-1", chain: ["engine:trim"] } },
        { cmd: "smart_paste_notify_draft", args: { itemId: "it-1", draft: "draft text", chain: ["engine:trim"] } },
      ]);
      // Cancelling clears the stash; the restored chain keeps its row focused.
      await page.keyboard.press("Escape");
      await page.waitForSelector('[data-action-id="engine:trim"][data-selected][data-focused]');
      equal((await sent(page, ["smart_paste_notify_draft"])).at(-1).args, { itemId: "it-1", draft: null, chain: [] });
    } finally {
      await close();
    }
  });

  test("B: popup: the unseen session drawn at boot tells the core nothing and leaves only the idle view", async () => {
    const { page, close } = await open("?surface=popup", { shell: true, answers: popupShell({ smart_paste_notify_ready: null }), ...previewAnswers });
    try {
      await booted(page, "popup");
      await page.waitForSelector('[data-state="idle"]');
      await waitFor(page, () => window.__fake.calls.some((c) => c.cmd === "smart_paste_notify_ready"), null, "the ready call");
      if ((await page.locator("[data-rehearsal]").count()) > 0) {
        // Escape closes the idle popup once: the unseen session takes no keys.
        await page.keyboard.press("Escape");
        await waitFor(page, () => window.__fake.calls.some((c) => c.cmd === "windows_close_self"), null, "close");
        equal((await sent(page, ["windows_close_self"])).length, 1, "one close");
      }
      await page.waitForSelector("[data-rehearsal]", { state: "detached", timeout: patience });
      equal(await page.locator('[data-state="session"]').count(), 0, "no session left");
      equal(await sent(page, ["smart_paste_notify_chain", "smart_paste_notify_draft", "actions_preview", "paste_apply_item"]), []);
      // The first summon then opens its session as any other does.
      await page.evaluate((p) => window.__fake.emit("smart-paste:show", p), showPayload(3));
      await page.waitForSelector('[data-state="session"]');
      equal(await sent(page, ["smart_paste_notify_chain"]), [{ cmd: "smart_paste_notify_chain", args: { itemId: "it-1", chain: [] } }]);
    } finally {
      await close();
    }
  });

  test("B: popup: keys pressed before the summon is drawn act on it once it is, in order", async () => {
    const { page, close } = await open("?surface=popup", { shell: true, answers: popupShell({ smart_paste_notify_ready: null }), ...previewAnswers });
    try {
      await booted(page, "popup");
      await page.waitForSelector('[data-state="idle"]');
      await waitFor(page, () => window.__fake.calls.some((c) => c.cmd === "smart_paste_notify_ready"), null, "the ready call");
      // Shown before the payload is drawn: the user queues a step and confirms.
      await page.keyboard.press("1");
      await page.keyboard.press("Enter");
      await page.waitForTimeout(100);
      equal(await sent(page, ["actions_preview", "actions_apply", "paste_apply", "paste_apply_item", "windows_close_self"]), []);
      await page.evaluate((p) => window.__fake.emit("smart-paste:show", p), showPayload(6));
      await waitFor(page, () => window.__fake.calls.some((c) => c.cmd === "windows_close_self"), null, "close");
      equal(await sent(page, ["actions_apply", "paste_apply", "paste_apply_item", "windows_close_self"]), [
        { cmd: "actions_apply", args: { itemId: "it-1", actionIds: ["engine:upper"], target: TARGET, surface: "smart-paste" } },
        { cmd: "paste_apply", args: { text: "HELLO", synthKeystroke: true, html: "<b>HELLO</b>" } },
        { cmd: "windows_close_self" },
      ]);

      // Keys for a popup that was dismissed before it was drawn are not kept for the next one.
      await page.evaluate(() => window.__fake.emit("smart-paste:dismissed", { summonSeq: 6 }));
      await page.waitForSelector('[data-state="idle"]');
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.keyboard.press("Enter");
      await page.evaluate(() => window.__fake.emit("smart-paste:dismissed", { summonSeq: 7 }));
      await page.evaluate((p) => window.__fake.emit("smart-paste:show", p), showPayload(8));
      await page.waitForSelector('[data-state="session"]');
      await page.waitForTimeout(200);
      equal(await sent(page, ["actions_apply", "paste_apply", "paste_apply_item", "windows_close_self"]), []);
      // Once drawn, keys act at once.
      await page.keyboard.press("Enter");
      await waitFor(page, () => window.__fake.calls.some((c) => c.cmd === "paste_apply_item"), null, "paste");

      // The idle page still closes on Escape.
      await page.evaluate(() => window.__fake.emit("smart-paste:dismissed", { summonSeq: 8 }));
      await page.waitForSelector('[data-state="idle"]');
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.keyboard.press("Escape");
      await waitFor(page, () => window.__fake.calls.some((c) => c.cmd === "windows_close_self"), null, "close from idle");
    } finally {
      await close();
    }
  });

  test("B: popup: shows replace the session; older dismissals are ignored", async () => {
    const { page, close } = await open("?surface=popup", { shell: true, answers: popupShell(), ...previewAnswers });
    try {
      await booted(page, "popup");
      await page.waitForSelector('[data-state="session"]');
      await page.keyboard.press("1");
      await page.waitForSelector("[data-selected]");
      // The same payload again starts from fresh state.
      await page.evaluate((p) => window.__fake.emit("smart-paste:show", p), showPayload(5));
      await waitFor(page, () => !document.querySelector("[data-selected]"), null, "a fresh session");
      await page.evaluate(() => window.__fake.emit("smart-paste:dismissed", { summonSeq: 4 }));
      await page.waitForTimeout(50);
      equal(await page.locator('[data-state="session"]').count(), 1, "an older dismissal is ignored");
      await page.evaluate(() => window.__fake.emit("smart-paste:dismissed", { summonSeq: 5 }));
      await page.waitForSelector('[data-state="idle"]');
      await page.evaluate(() => window.__fake.emit("smart-paste:show-empty", { reason: "failed", summonSeq: 6 }));
      await page.waitForSelector('[data-state="empty"]');
      await page.evaluate(() => window.__fake.emit("smart-paste:dismissed", { summonSeq: 7 }));
      await page.waitForSelector('[data-state="idle"]');
    } finally {
      await close();
    }
  });

  // The popup's window is 480 × 428; rows cut by the list's edge read as a
  // fault, so the paste row and five suggestions show whole, more scroll.
  test("B: popup: at its window's size the list shows up to five suggestions whole", async () => {
    const suggestions = (n) =>
      Array.from({ length: n }, (_, i) => ({ id: `engine:s${i}`, label: `Suggestion ${i + 1}`, kind: "transform", outputDestroys: "none" }));
    const heights = {};
    for (const n of [1, 4, 5, 7]) {
      const payload = showPayload(5, { result: { itemKind: "text", formats: [], entities: [], actions: suggestions(n) } });
      const { page, close } = await open("?surface=popup", { shell: true, answers: { smart_paste_notify_ready: payload }, viewport: { width: 480, height: 428 } });
      try {
        await booted(page, "popup");
        await page.waitForSelector(`[data-state="session"] [data-row-index="${n - 1}"]`);
        const box = await page.evaluate(() => {
          const list = document.querySelector("[data-frozen]");
          const scroller = list.querySelector('[role="list"]').parentElement;
          const edge = scroller.getBoundingClientRect();
          const rows = [...list.querySelectorAll("[data-row-index]")].map((r) => {
            const b = r.getBoundingClientRect();
            return { top: b.top, bottom: b.bottom };
          });
          return { top: edge.top, bottom: edge.top + scroller.clientHeight, rows, scrolls: scroller.scrollHeight > scroller.clientHeight };
        });
        heights[n] = Math.round(box.bottom - box.top);
        const whole = box.rows.filter((r) => r.top >= box.top && r.bottom <= box.bottom).length;
        // Only a row past the sixth may peek in, as the sign that the list scrolls.
        const cut = box.rows.slice(0, 6).filter((r) => r.top < box.bottom && r.bottom > box.bottom).length;
        equal({ whole, cut, scrolls: box.scrolls }, { whole: Math.min(n, 5) + 1, cut: 0, scrolls: n > 5 }, `${n} suggestions`);
      } finally {
        await close();
      }
    }
    equal(heights[7], heights[5], "more than five scroll inside the same height");
  });

  test("B: popup: an engine error on a dynamic step drops it with a toast", async () => {
    const rare = withAnswers(
      ({ rare: step }) => {
        window.__fake.answers.actions_preview = (args) => {
          if (args.actionIds.includes("engine:rare")) return Promise.reject({ code: "engine-error", message: "engine:rare" });
          return { text: "X", perStepNextActions: args.actionIds.map(() => [step]), perStepTexts: args.actionIds.map(() => "X") };
        };
      },
      { rare: { id: "engine:rare", label: "Rare step", kind: "transform", outputDestroys: "none" } },
    );
    const { page, close } = await open("?surface=popup", { shell: true, answers: popupShell(), ...rare });
    try {
      await booted(page, "popup");
      await page.waitForSelector('[data-state="session"]');
      await page.keyboard.press("1");
      await page.waitForSelector('[data-action-id="engine:rare"]');
      await page.click('[data-action-id="engine:rare"]');
      await waitFor(page, () => document.body.innerText.includes("Dropped Rare step: incompatible with this chain"), null, "the toast");
      equal(await page.locator('[data-action-id="engine:rare"][data-selected]').count(), 0, "dropped");
      equal((await sent(page, ["smart_paste_notify_chain"])).at(-1).args.chain, ["engine:upper"]);
    } finally {
      await close();
    }
  });

  // ---- stack on the standalone host ----------------------------------------

  test("A: stack: the count label follows copies and pastes", async () => {
    const { page, close } = await open("?surface=stack");
    try {
      await booted(page, "stack");
      await waitFor(page, () => document.querySelector("[data-count]")?.textContent === "5 clips", null, "5 clips");
      await page.evaluate(async () => {
        await window.tervo.pasteStack.clear();
        for (const id of ["mock-02", "mock-03", "mock-04"]) window.__simulateStackCopy(id);
      });
      await waitFor(page, () => document.querySelector("[data-count]")?.textContent === "3 clips", null, "3 clips");
      await page.keyboard.press("Enter");
      await waitFor(page, () => document.querySelector("[data-count]")?.textContent === "2 left", null, "2 left");
      equal(await page.locator("[data-pasted]").count(), 1);
      equal(await page.locator('[data-next] [aria-label="number 2"]').count(), 1, "the next row");
      await page.screenshot({ path: join(shots, "stack-panel.png") });
    } finally {
      await close();
    }
  });

  test("A: stack: a copy over the cap is not added", async () => {
    const { page, close } = await open("?surface=stack");
    try {
      await booted(page, "stack");
      await waitFor(page, () => document.querySelector("[data-count]")?.textContent === "5 clips", null, "5 clips");
      await page.evaluate(() => {
        for (let i = 0; i < 96; i++) window.__simulateStackCopy("mock-02");
      });
      await waitFor(page, () => document.body.innerText.includes("Not added: the stack is full."), null, "the toast");
      equal(await text(page, "[data-count]"), "100 clips, full");
    } finally {
      await close();
    }
  });

  test("A: stack: with Accessibility denied it copies, says so and offers the chip", async () => {
    const { page, close } = await open("?surface=stack");
    try {
      await booted(page, "stack");
      await page.waitForSelector('[role="listbox"][aria-label="Clips"]');
      await page.evaluate(() => window.__simulateAccessibility("denied"));
      await waitFor(page, () => document.body.innerText.includes("Can’t paste for you. Ctrl+Super+V copies the next clip."), null, "the chip");
      const footer = await text(page, "footer");
      assert(footer.includes("copy all") && footer.includes("copy next"), footer);
      await page.keyboard.press("Enter");
      await waitFor(page, () => document.body.innerText.includes("Copied. Press Ctrl+V to paste it."), null, "the toast");
    } finally {
      await close();
    }
  });

  test("A: stack: the save picker tells what saving does and saves", async () => {
    const { page, close } = await open("?surface=stack");
    try {
      await booted(page, "stack");
      await page.waitForSelector('[role="listbox"][aria-label="Clips"]');
      await page.keyboard.press("Control+s");
      const field = page.locator('input[aria-label="Collection name"]');
      await field.waitFor();
      await waitFor(page, () => document.activeElement?.getAttribute("aria-label") === "Collection name", null, "focus in the name");
      await field.fill("Trip");
      await waitFor(page, () => document.body.innerText.includes("A new collection, Trip, of these 5 clips."), null, "the create sentence");
      assert((await text(page, '[role="dialog"]')).includes("Create “Trip”"), "the create option");
      await field.fill("none");
      await waitFor(page, () => document.body.innerText.includes("Reserved name"), null, "reserved");
      await field.fill("Work");
      await waitFor(page, () => document.querySelector('[role="option"][aria-selected="true"]')?.textContent?.startsWith("Update Work"), null, "Work active");
      await field.fill("Trip");
      await page.keyboard.press("Enter");
      await waitFor(page, () => !document.querySelector('[role="dialog"]'), null, "the picker to close");
      await waitFor(page, () => [...document.querySelectorAll('[aria-label="Collections"] button')].some((b) => b.textContent?.includes("Trip")), null, "the new chip");
      await page.screenshot({ path: join(shots, "stack-saved.png") });
    } finally {
      await close();
    }
  });

  // ---- stack against the fake shell ------------------------------------------

  const stackShell = (extra = {}) => ({
    paste_stack_get_state: STACK,
    paste_stack_get_items: ["a", "b", "c"].map((id) => ({ ...ITEM, id, text: `clip ${id}` })),
    pause_get_state: { paused: false, reason: null },
    collections_list: [{ id: "col", name: "Work", itemCount: 1, clipCount: 1, sortOrder: 0 }],
    paste_stack_paste_next: "pasted",
    paste_stack_paste: "pasted",
    paste_stack_paste_all: "copied",
    ...extra,
  });
  const STACK_COMMANDS = [
    "paste_stack_paste_next", "paste_stack_paste", "paste_stack_paste_all", "paste_stack_remove", "paste_stack_move",
    "paste_stack_reverse", "paste_stack_set_open", "paste_stack_set_collecting", "paste_stack_toggle_collection",
    "paste_stack_clear", "paste_stack_start_over",
  ];

  test("B: stack: the done line's two links stand apart and each sends its command", async () => {
    const done = { ...STACK, entries: STACK.entries.map((e) => ({ ...e, pasted: true })), nextSlotId: null };
    const { page, close } = await open("?surface=stack", { shell: true, answers: stackShell({ paste_stack_get_state: done }), viewport: { width: 320, height: 320 } });
    try {
      await booted(page, "stack");
      await page.getByRole("button", { name: "Clear" }).waitFor();
      const [startOver, clear] = await Promise.all(["Start over", "Clear"].map((name) => page.getByRole("button", { name }).boundingBox()));
      // On one line, with a visible space between them (one blank is 3-4 px).
      assert(Math.abs(startOver.y - clear.y) < 2, "the links share the line");
      const gap = clear.x - (startOver.x + startOver.width);
      assert(gap >= 12, `the links are ${gap.toFixed(1)} px apart`);
      await page.getByRole("button", { name: "Start over" }).click();
      await page.getByRole("button", { name: "Clear" }).click();
      equal(await sent(page, ["paste_stack_start_over", "paste_stack_clear"]), [{ cmd: "paste_stack_start_over" }, { cmd: "paste_stack_clear" }]);
      await page.screenshot({ path: join(shots, "stack-done.png") });
    } finally {
      await close();
    }
  });

  test("B: stack: each key sends its command", async () => {
    const { page, close } = await open("?surface=stack", { shell: true, answers: stackShell() });
    try {
      await booted(page, "stack");
      await waitFor(page, () => document.body.innerText.includes("clip c"), null, "the rows");
      await page.keyboard.press("Enter");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await page.keyboard.press("Shift+Enter");
      await page.keyboard.press("Alt+ArrowUp");
      await page.keyboard.press("Home");
      await page.keyboard.press("Alt+ArrowUp");
      await page.keyboard.press("Control+r");
      await page.keyboard.press("End");
      await page.keyboard.press("Backspace");
      await page.keyboard.press("Escape");
      await waitFor(page, () => window.__fake.calls.some((c) => c.cmd === "paste_stack_set_open"), null, "close");
      equal(await sent(page, STACK_COMMANDS), [
        { cmd: "paste_stack_paste_next" },
        { cmd: "paste_stack_paste", args: { slotId: "s2" } },
        { cmd: "paste_stack_paste_all" },
        { cmd: "paste_stack_move", args: { slotId: "s2", index: 0 } },
        { cmd: "paste_stack_reverse" },
        { cmd: "paste_stack_remove", args: { slotId: "s3" } },
        { cmd: "paste_stack_set_open", args: { open: false } },
      ]);
      // "copied" from paste all shows the toast.
      await waitFor(page, () => document.body.innerText.includes("Copied. Press Ctrl+V to paste it."), null, "the toast");
    } finally {
      await close();
    }
  });

  test("B: stack: buttons, chips and a double click send their commands once", async () => {
    const { page, close } = await open("?surface=stack", { shell: true, answers: stackShell({ paste_stack_toggle_collection: { kind: "added", added: 1, wanted: 3, rest: false } }) });
    try {
      await booted(page, "stack");
      await waitFor(page, () => document.body.innerText.includes("clip c"), null, "the rows");
      await page.getByRole("button", { name: "Collecting" }).click();
      await page.getByRole("button", { name: /Work/ }).click();
      await page.locator('[data-slot="s3"] button').first().dblclick();
      await page.locator('[data-slot="s1"] [aria-label="Remove from the stack"]').click();
      await page.getByText("paste next").dblclick();
      await waitFor(page, () => document.body.innerText.includes("Added 1 of 3. Now it’s full."), null, "the load toast");
      equal(await sent(page, STACK_COMMANDS), [
        { cmd: "paste_stack_set_collecting", args: { on: false } },
        { cmd: "paste_stack_toggle_collection", args: { collectionId: "col" } },
        { cmd: "paste_stack_paste", args: { slotId: "s3" } },
        { cmd: "paste_stack_remove", args: { slotId: "s1" } },
        { cmd: "paste_stack_paste_next" },
      ]);
    } finally {
      await close();
    }
  });

  test("B: stack: dragging a row by its grip moves it; Escape cancels a drag", async () => {
    const { page, close } = await open("?surface=stack", { shell: true, answers: stackShell() });
    try {
      await booted(page, "stack");
      await waitFor(page, () => document.body.innerText.includes("clip c"), null, "the rows");
      const grip = async (slot) => {
        const box = await page.locator(`[data-slot="${slot}"] > span`).first().boundingBox();
        return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      };
      const from = await grip("s1");
      const to = await grip("s3");
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x, to.y + 4, { steps: 6 });
      await page.waitForSelector('[data-dragging="lifted"] [data-slot="s1"][data-lifted]');
      await page.mouse.up();
      await waitFor(page, () => window.__fake.calls.some((c) => c.cmd === "paste_stack_move"), null, "the move");
      // A second drag cancelled with Escape sends nothing.
      const again = await grip("s2");
      await page.mouse.move(again.x, again.y);
      await page.mouse.down();
      await page.mouse.move(again.x, again.y + 30, { steps: 3 });
      await page.keyboard.press("Escape");
      await page.mouse.up();
      await page.waitForTimeout(250);
      equal(await sent(page, ["paste_stack_move", "paste_stack_set_open"]), [{ cmd: "paste_stack_move", args: { slotId: "s1", index: 2 } }]);
    } finally {
      await close();
    }
  });

  test("B: stack: an older state is ignored and a move shows at once", async () => {
    const { page, close } = await open("?surface=stack", {
      shell: true,
      answers: stackShell(),
      ...withAnswers(() => {
        window.__fake.answers.paste_stack_move = () => new Promise((resolve) => (window.__settleMove = () => resolve(null)));
      }),
    });
    try {
      await booted(page, "stack");
      await waitFor(page, () => document.body.innerText.includes("clip c"), null, "the rows");
      await page.evaluate((s) => window.__fake.emit("pasteStack:state-changed", { ...s, version: 0, entries: s.entries.slice(0, 1) }), STACK);
      await page.waitForTimeout(50);
      equal(await page.locator("[data-slot]").count(), 3, "older state ignored");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Alt+ArrowDown");
      const order = () => page.evaluate(() => [...document.querySelectorAll("[data-slot]")].map((r) => r.getAttribute("data-slot")));
      equal(await order(), ["s2", "s1", "s3"], "optimistic order");
      await page.evaluate(() => window.__settleMove());
      await waitFor(page, () => document.querySelector("[data-slot]")?.getAttribute("data-slot") === "s1", null, "the core's order");
    } finally {
      await close();
    }
  });
}
