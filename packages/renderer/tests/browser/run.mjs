// The page in Chromium: A) every surface on the standalone host, B) the host
// bridge against a fake shell that records every call, C) the page served
// with the production security policy. Prints "N passed, M failed".
import { readFileSync, readdirSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serve } from "./server.mjs";
import { registerSettingsTests } from "./settings-views.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(process.env.TERVO_PAGE_DIST ?? join(here, "../../dist"));
const shots = resolve(process.env.TERVO_SCREENSHOTS ?? join(here, "../../test-results"));
const chromiumPath = process.env.TERVO_CHROMIUM ?? "/usr/bin/chromium";
const fakeShell = readFileSync(join(here, "fake-shell.js"), "utf8");
const only = process.argv[2] ? new RegExp(process.argv[2]) : null;

// The production policy of the program, as its shell sends it with the page.
export const PRODUCTION_CSP = [
  "base-uri 'none'",
  "connect-src 'self' tervo: ipc: http://ipc.localhost",
  "default-src 'none'",
  "font-src 'self'",
  "form-action 'none'",
  "frame-ancestors 'none'",
  "img-src 'self' tervo: data:",
  "object-src 'none'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
].join("; ");

// How long a test waits for the page: only a page that hangs runs into it,
// never a busy machine.
const PATIENCE = 60_000;

const SURFACES = ["popup", "history", "settings", "firstrun", "stack"];
const tests = [];
const test = (name, fn) => tests.push({ name, fn });

function assert(condition, message) {
  if (!condition) throw new Error(message);
}
function equal(actual, expected, message = "") {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${message}\n  expected ${e}\n  actual   ${a}`);
}
// Reads `read()` until it equals `expected` (a busy machine may take a
// while to get there), then fails with the last reading after `timeoutMs`.
async function settled(read, expected, message = "", timeoutMs = PATIENCE) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const actual = await read();
    if (JSON.stringify(actual) === JSON.stringify(expected) || Date.now() > deadline) {
      equal(actual, expected, message);
      return;
    }
    await new Promise((r) => setTimeout(r, 25));
  }
}

let browser;
let plain;
let strict;

// A page with its console and errors recorded; `shell` installs the fake shell.
async function open(query, { shell = false, server = plain, answers = {}, setup, viewport = { width: 720, height: 480 } } = {}) {
  const context = await browser.newContext({ viewport });
  context.setDefaultTimeout(PATIENCE);
  const page = await context.newPage();
  const log = { console: [], errors: [] };
  page.on("console", (m) => log.console.push(`${m.type()}: ${m.text()}`));
  page.on("pageerror", (e) => log.errors.push(String(e)));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  if (shell) {
    await page.addInitScript(fakeShell);
    await page.addInitScript((extra) => {
      const answers = window.__fake.answers;
      answers.theme_get_accent = "#0a84ff";
      answers.settings_get = (args) => (args && args.key === "theme.mode" ? "system" : null);
      for (const [key, value] of Object.entries(extra)) answers[key] = value;
    }, answers);
  }
  if (setup) await setup(page);
  await page.goto(`${server.origin}/index.html${query}`);
  return { page, log, close: () => context.close() };
}

async function booted(page, view) {
  await page.waitForSelector(`[data-view="${view}"]`, { timeout: PATIENCE });
}

async function calls(page, filter = () => true) {
  const all = await page.evaluate(() => window.__fake.calls.map(({ cmd, args, argc }) => ({ cmd, args, argc })));
  return all.filter(filter);
}

// ---- A: the standalone host ------------------------------------------------

for (const surface of SURFACES) {
  test(`A: ${surface} boots on the standalone host`, async () => {
    const { page, log, close } = await open(`?surface=${surface}`);
    try {
      await booted(page, surface);
      equal(await page.evaluate(() => document.documentElement.dataset.surface), surface);
      equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--color-accent").trim()), "#0a84ff");
      equal(await page.evaluate(() => document.documentElement.hasAttribute("data-theme")), false);
      await page.screenshot({ path: join(shots, `standalone-${surface}.png`) });
      equal(log.errors, [], "page errors");
      equal(log.console.filter((l) => l.startsWith("error")), [], "console errors");
    } finally {
      await close();
    }
  });
}

for (const query of ["?surface=History", "", "?surface=nope"]) {
  test(`A: the page opened with "${query}" says so and logs the failure`, async () => {
    const { page, log, close } = await open(query);
    try {
      await page.waitForSelector('[role="alert"]', { timeout: PATIENCE });
      await page.waitForTimeout(200);
      const logged = log.console.filter((l) => l.includes("[error] unhandled-rejection"));
      equal(logged.length, 1, `logged once: ${log.console.join(" | ")}`);
      // The failed boot is the one unhandled rejection, reported once.
      equal(log.errors, ["Error: Renderer loaded without a valid ?surface= query — popup/history/settings/firstrun/stack expected."]);
      equal(await page.evaluate(() => document.documentElement.hasAttribute("data-surface")), false);
      equal(await page.evaluate(() => typeof window.tervo), "object");
    } finally {
      await close();
    }
  });
}

test("A: the Settings section and the first-run mode come from the query", async () => {
  for (const [query, selector] of [
    ["?surface=settings&section=privacy", '[data-section="privacy"]'],
    ["?surface=settings&section=bogus", '[data-section="general"]'],
    ["?surface=firstrun&mode=wizard", '[data-mode="wizard"]'],
  ]) {
    const { page, close } = await open(query);
    try {
      await page.waitForSelector(selector, { timeout: PATIENCE });
    } finally {
      await close();
    }
  }
});

test("A: the standalone host keeps its paste stack and collections", async () => {
  const { page, close } = await open("?surface=stack");
  try {
    await booted(page, "stack");
    const out = await page.evaluate(async () => {
      const t = window.tervo;
      const seen = [];
      t.pasteStack.onNotAdded((reason) => seen.push(reason));
      const first = await t.pasteStack.getState();
      await t.pasteStack.clear();
      for (let i = 0; i < 100; i++) await t.pasteStack.add("mock-02");
      const full = await t.pasteStack.add("mock-03");
      window.__simulateStackCopy();
      await t.pasteStack.clear();
      await t.pasteStack.add("mock-01");
      await t.pasteStack.add("mock-02");
      await t.pasteStack.add("mock-03");
      await t.pasteStack.reverse();
      window.__simulateStackCopy("mock-04");
      const reversed = (await t.pasteStack.getState()).entries.map((e) => e.itemId);
      await t.pasteStack.clear();
      window.__simulateStackCopy("mock-05");
      await t.pasteStack.add("mock-06");
      const after = (await t.pasteStack.getState()).entries.map((e) => e.itemId);
      const errors = [];
      for (const name of ["  Work ", "x".repeat(65)]) {
        try {
          await t.collections.create(name);
        } catch (e) {
          errors.push(`${e.code}: ${e.message}`);
        }
      }
      const plan = await t.pasteStack.savePlan();
      const saved = await t.pasteStack.save({ kind: "new", name: "Stack" }, plan.token);
      const plan2 = await t.pasteStack.savePlan();
      await t.pasteStack.add("mock-07");
      let stale = null;
      try {
        await t.pasteStack.save({ kind: "existing", collectionId: saved.id }, plan2.token);
      } catch (e) {
        stale = `${e.code}: ${e.message}`;
      }
      return { first: first.entries.length, full, seen, reversed, after, errors, saved: saved.clipCount, stale };
    });
    equal(out.first, 5, "five sample entries");
    equal(out.full, "full");
    equal(out.seen, ["cap"]);
    equal(out.reversed, ["mock-04", "mock-03", "mock-02", "mock-01"]);
    equal(out.after, ["mock-05", "mock-06"]);
    equal(out.errors, ["invalid-argument: collection Work already exists", "invalid-argument: collection name too long"]);
    equal(out.saved, 2);
    equal(out.stale, "invalid-state: the stack or its collections changed since the save plan");
  } finally {
    await close();
  }
});

test("A: a chain on the replaced file fails with file-changed and its preview shows it", async () => {
  const { page, close } = await open("?surface=history");
  try {
    await booted(page, "history");
    const out = await page.evaluate(async () => {
      const t = window.tervo;
      let error = null;
      try {
        await t.actions.preview("mock-17", ["engine:redact-secrets"], null, "history");
      } catch (e) {
        error = `${e.code}: ${e.message}`;
      }
      const preview = await t.storage.getFilePreview("mock-17");
      const redacted = await t.actions.preview("mock-01", ["engine:redact-secrets"], null, "history");
      const list = await t.storage.list({ kind: ["files"] });
      return { error, entry: preview.entries[0].kind, text: redacted.text, warnings: redacted.warnings, files: list.length };
    });
    equal(out.error, "invalid-state: file-changed");
    equal(out.entry, "changed");
    equal(out.text, "AWS_ACCESS_KEY_ID=[aws-key]");
    equal(out.warnings, ["Redacted 1 secret(s): aws-key"]);
    equal(out.files, 11);
  } finally {
    await close();
  }
});

test("A: the simulate globals fire the views' events", async () => {
  const { page, close } = await open("?surface=popup");
  try {
    await booted(page, "popup");
    const out = await page.evaluate(() => {
      const got = [];
      window.tervo.smartPaste.onShow((p) => got.push(["show", p.item.id, p.target.appName, p.summonSeq]));
      window.tervo.smartPaste.onShowEmpty((p) => got.push(["empty", p.reason, p.summonSeq]));
      window.tervo.history.onShow((p) => got.push(["history", p.target]));
      window.tervo.permissions.onStateChanged((p) => got.push(["perm", p.status]));
      window.__simulateSmartPasteShow();
      window.__simulateSmartPasteShow("mock-08");
      window.__simulateSmartPasteEmpty();
      window.__simulateHistoryShow("Slack");
      window.__simulateAccessibility("denied");
      return got;
    });
    equal(out, [
      ["show", "mock-01", "Slack", 1],
      ["show", "mock-08", "Terminal", 2],
      ["empty", "no-history", 1],
      ["history", { appName: "Slack" }],
      ["perm", "denied"],
    ]);
    equal(await page.evaluate(() => window.tervo.pasteStack.pasteNext()), "copied");
  } finally {
    await close();
  }
});

test("A: a plain browser gets no close-window key", async () => {
  const { page, close } = await open("?surface=history");
  try {
    await booted(page, "history");
    const prevented = await page.evaluate(() => {
      const e = new KeyboardEvent("keydown", { code: "KeyW", key: "w", ctrlKey: true, bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    equal(prevented, false);
  } finally {
    await close();
  }
});

// ---- B: the bridge against a fake shell ------------------------------------

test("B: the History view fades in on its first mount only when no skeleton was painted before it", async () => {
  // Whether the view's outer element ever carried the fade-in mark.
  const watchFade = (page) =>
    page.addInitScript(() => {
      window.__faded = false;
      new MutationObserver(() => {
        if (document.querySelector('[data-view="history"][data-just-shown]')) window.__faded = true;
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-just-shown"] });
    });
  // The view's chunk held back: the skeleton is painted while it loads.
  const slow = await open("?surface=history", {
    shell: true,
    setup: async (page) => {
      await watchFade(page);
      await page.route(/\/assets\/History-[^/]*\.js$/, async (route) => {
        await new Promise((resolve) => setTimeout(resolve, 800));
        await route.continue();
      });
    },
  });
  try {
    await slow.page.waitForSelector('[data-view="history"]', { timeout: PATIENCE });
    await slow.page.waitForTimeout(300);
    equal(await slow.page.evaluate(() => window.__faded), false);
    // A later show fades in.
    await slow.page.evaluate(() => window.__fake.emit("history:show", { target: null }));
    await slow.page.waitForFunction(() => window.__faded === true, null, { timeout: PATIENCE });
  } finally {
    await slow.close();
  }
});

test("B: the boot reads the accent and the theme and follows their events", async () => {
  const { page, close } = await open("?surface=history", { shell: true, answers: { theme_get_accent: "#ff0000" } });
  try {
    await booted(page, "history");
    const boot = await calls(page, (c) => c.cmd !== "listen-registered");
    // The appearance comes first, then the History window's first rows,
    // watched for changes from before they are asked for.
    const listen = (event) => ({ cmd: "plugin:event|listen", args: { event }, argc: 2 });
    equal(boot.slice(0, 10), [
      { cmd: "theme_get_accent", argc: 1 },
      { cmd: "settings_get", args: { key: "theme.mode" }, argc: 2 },
      listen("storage:item-added"),
      listen("storage:item-updated"),
      listen("storage:item-removed"),
      listen("collections:changed"),
      { cmd: "storage_list", args: { query: { pinned: true, limit: 10000, offset: 0 } }, argc: 2 },
      { cmd: "storage_list", args: { query: { pinned: false, limit: 200, offset: 0 } }, argc: 2 },
      listen("theme:accent-changed"),
      listen("settings:changed"),
    ]);
    // The view takes those answers instead of asking again.
    equal(boot.filter((c) => c.cmd === "storage_list").length, 2);
    const accent = () => page.evaluate(() => document.documentElement.style.getPropertyValue("--color-accent"));
    const theme = () => page.evaluate(() => document.documentElement.getAttribute("data-theme"));
    equal(await accent(), "#ff0000");
    await page.evaluate(() => window.__fake.emit("theme:accent-changed", "#00ff00"));
    equal(await accent(), "#00ff00");
    // Payloads of the wrong shape change nothing.
    await page.evaluate(() => window.__fake.emit("theme:accent-changed", 42));
    equal(await accent(), "#00ff00");
    await page.evaluate(() => window.__fake.emit("settings:changed", { key: "theme.mode", value: "dark" }));
    equal(await theme(), "dark");
    equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(30, 30, 32)");
    await page.evaluate(() => window.__fake.emit("settings:changed", { key: "other.key", value: "light" }));
    await page.evaluate(() => window.__fake.emit("settings:changed", "garbage"));
    equal(await theme(), "dark");
    await page.evaluate(() => window.__fake.emit("settings:changed", { key: "theme.mode", value: "system" }));
    equal(await theme(), null);
    await page.screenshot({ path: join(shots, "shell-history.png") });
  } finally {
    await close();
  }
});

test("B: answers of the wrong shape and failed reads leave a usable page", async () => {
  const { page, log, close } = await open("?surface=popup", {
    shell: true,
    answers: { theme_get_accent: { not: "a colour" }, settings_get: { reject: { code: "storage-error", message: "disk" } } },
  });
  try {
    await booted(page, "popup");
    assert(log.console.some((l) => l.includes("[theme] accent read failed")), log.console.join(" | "));
    assert(log.console.some((l) => l.includes("[theme] theme.mode read failed")), log.console.join(" | "));
    equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--color-accent").trim()), "#0a84ff");
    equal(log.errors, []);
  } finally {
    await close();
  }
});

test("B: commands send exactly their arguments", async () => {
  const { page, close } = await open("?surface=settings", { shell: true });
  try {
    await booted(page, "settings");
    await page.evaluate(() => (window.__fake.calls.length = 0));
    await page.evaluate(async () => {
      const t = window.tervo;
      await t.windows.openSettings();
      await t.windows.openSettings("privacy");
      await t.windows.openHistory();
      await t.paste.applyItem("id-1");
      await t.paste.applyItem("id-2", { synthKeystroke: false, plain: true });
      await t.paste.apply("text");
      await t.storage.list({ search: "a", limit: 5 });
      await t.storage.getListItem("id-3", { pinned: true });
      await t.collections.assign("id-4", null);
      await t.pasteStack.move("7", 2);
      await t.app.getVersion();
      await t.clipboard.writeItem("id-5", { plain: true });
      await t.settings.set("theme.mode", "dark");
    });
    equal(await calls(page), [
      { cmd: "windows_open_settings", args: { section: null }, argc: 2 },
      { cmd: "windows_open_settings", args: { section: "privacy" }, argc: 2 },
      { cmd: "windows_open_history", args: { target: null }, argc: 2 },
      { cmd: "paste_apply_item", args: { id: "id-1", synthKeystroke: true, plain: false }, argc: 2 },
      { cmd: "paste_apply_item", args: { id: "id-2", synthKeystroke: false, plain: true }, argc: 2 },
      { cmd: "paste_apply", args: { text: "text", synthKeystroke: true }, argc: 2 },
      { cmd: "storage_list", args: { query: { search: "a", limit: 5 } }, argc: 2 },
      { cmd: "storage_get", args: { id: "id-3", listQuery: { pinned: true } }, argc: 2 },
      { cmd: "collections_assign", args: { itemId: "id-4", collectionId: null }, argc: 2 },
      { cmd: "paste_stack_move", args: { slotId: "7", index: 2 }, argc: 2 },
      { cmd: "app_get_version", argc: 1 },
      { cmd: "clipboard_write_item", args: { id: "id-5", plain: true }, argc: 2 },
      { cmd: "settings_set", args: { key: "theme.mode", value: "dark" }, argc: 2 },
    ]);
  } finally {
    await close();
  }
});

test("B: ready calls wait for every pending subscription", async () => {
  const { page, close } = await open("?surface=stack", { shell: true });
  try {
    await booted(page, "stack");
    const order = await page.evaluate(async () => {
      const fake = window.__fake;
      fake.listenDelayMs = 80;
      fake.calls.length = 0;
      fake.answers.paste_stack_get_state = { version: 3 };
      const got = [];
      window.tervo.pasteStack.onStateChanged((s) => got.push(s.version));
      const state = await window.tervo.pasteStack.getState();
      fake.emit("pasteStack:state-changed", { version: 4 });
      return { calls: fake.calls.map((c) => c.cmd), state: state.version, got };
    });
    equal(order.calls, ["plugin:event|listen", "listen-registered", "paste_stack_get_state"]);
    equal(order.state, 3);
    equal(order.got, [4]);
  } finally {
    await close();
  }
});

test("B: failures reach the caller as HostError", async () => {
  const { page, close } = await open("?surface=history", {
    shell: true,
    answers: {
      storage_get: { reject: { code: "not-found", message: "item x not found" } },
      storage_count: { reject: "Command storage_count not found" },
      storage_list: { reject: 42 },
    },
  });
  try {
    await booted(page, "history");
    const out = await page.evaluate(async () => {
      const t = window.tervo;
      const grab = async (p) => {
        try {
          await p;
          return "resolved";
        } catch (e) {
          return [e.name, e.code, e.message];
        }
      };
      const results = [
        await grab(t.storage.get("x")),
        await grab(t.storage.count({})),
        await grab(t.storage.list({})),
        await grab(t.clipboard.readCurrent()),
        await grab(t.storage.insertDerived()),
      ];
      const shell = window.__SHELL__;
      window.__SHELL__ = undefined;
      results.push(await grab(t.app.getVersion()));
      let thrown = null;
      try {
        t.storage.onItemAdded(() => {});
      } catch (e) {
        thrown = e.code;
      }
      t.log.error("nothing.sent"); // no shell: nothing happens, nothing throws
      window.__SHELL__ = shell;
      return { results, thrown };
    });
    equal(out.results, [
      ["HostError", "not-found", "item x not found"],
      ["HostError", "invalid-state", "Command storage_count not found"],
      ["HostError", "invalid-state", "42"],
      ["HostError", "invalid-state", "clipboard.readCurrent not implemented (M8.1)"],
      ["HostError", "invalid-state", "storage.insertDerived not implemented (M8.1)"],
      ["HostError", "invalid-state", "the shell's global __SHELL__ is missing"],
    ]);
    equal(out.thrown, "invalid-state");
  } finally {
    await close();
  }
});

test("B: log records are filtered, capped and never carry error codes", async () => {
  const { page, close } = await open("?surface=history", { shell: true });
  try {
    await booted(page, "history");
    await page.evaluate(() => (window.__fake.calls.length = 0));
    const msgs = await page.evaluate(async () => {
      const t = window.tervo;
      t.log.error("a.b", {
        payload: { long: "y".repeat(501), exact: "z".repeat(500), nested: { a: 1 }, list: [1], n: 1, ok: true, none: null },
        err: new TypeError("clipboard secret"),
      });
      t.log.warn("c.d", { err: "event.listen not allowed by ACL" });
      t.log.debug("e.f", { err: 7 });
      t.log.event("g.h");
      await new Promise((r) => setTimeout(r, 20));
      return window.__fake.calls.filter((c) => c.cmd === "log_write").map((c) => c.args.msg);
    });
    equal(msgs.length, 4);
    equal(msgs[0].level, "error");
    equal(msgs[0].payload, { long: "<truncated, len=501>", exact: "z".repeat(500), n: 1, ok: true, none: null });
    equal(msgs[0].err.class, "TypeError");
    assert(!("message" in msgs[0].err), "a TypeError's message is not sent");
    assert(msgs[0].err.stack.split("\n").length <= 5 && /^\s+at /.test(msgs[0].err.stack), msgs[0].err.stack);
    equal(msgs[1], { level: "warn", name: "c.d", err: { class: "IpcDenied", message: "event.listen" } });
    equal(msgs[2], { level: "debug", name: "e.f", err: { class: "number" } });
    equal(msgs[3], { level: "info", name: "g.h" });
  } finally {
    await close();
  }
});

test("B: a HostError is logged with its message and without its code", async () => {
  const { page, close } = await open("?surface=history", {
    shell: true,
    answers: { storage_get: { reject: { code: "not-found", message: "item x not found" } } },
  });
  try {
    await booted(page, "history");
    const msg = await page.evaluate(async () => {
      window.__fake.calls.length = 0;
      try {
        await window.tervo.storage.get("x");
      } catch (err) {
        window.tervo.log.error("history.get.failed", { err });
      }
      return window.__fake.calls.find((c) => c.cmd === "log_write").args.msg;
    });
    equal(msg.err.class, "HostError");
    equal(msg.err.message, "item x not found");
    assert(!("code" in msg.err), "no code");
    assert(msg.err.stack.split("\n").length <= 6, msg.err.stack);
  } finally {
    await close();
  }
});

test("B: the close-window key and its look-alikes", async () => {
  const { page, close } = await open("?surface=history", { shell: true });
  try {
    await booted(page, "history");
    const closes = async (init) => {
      await page.evaluate(() => (window.__fake.calls.length = 0));
      const prevented = await page.evaluate((i) => {
        const e = new KeyboardEvent("keydown", { code: "KeyW", key: "w", bubbles: true, cancelable: true, ...i });
        document.body.dispatchEvent(e);
        return e.defaultPrevented;
      }, init);
      const sent = (await calls(page)).filter((c) => c.cmd === "windows_close_self").length;
      return [prevented, sent];
    };
    // On Linux the window's keys are on Ctrl; Super+<key> is the desktop's.
    equal(await closes({ ctrlKey: true }), [true, 1], "Ctrl+W");
    equal(await closes({ metaKey: true }), [false, 0], "Super+W");
    equal(await closes({ ctrlKey: true, shiftKey: true }), [false, 0], "Ctrl+Shift+W");
    equal(await closes({ ctrlKey: true, altKey: true }), [false, 0], "Ctrl+Alt+W");
    equal(await closes({ ctrlKey: true, metaKey: true }), [false, 0], "Ctrl+Super+W");
    equal(await closes({ ctrlKey: true, repeat: true }), [false, 0], "repeated Ctrl+W");
  } finally {
    await close();
  }
});

test("B: drag strips start a native drag; permissions subscribe and unsubscribe", async () => {
  const { page, close } = await open("?surface=settings", { shell: true });
  try {
    await booted(page, "settings");
    await page.evaluate(() => (window.__fake.calls.length = 0));
    const strip = await page.$("[data-shell-drag-region]");
    const box = await strip.boundingBox();
    await page.mouse.move(box.x + 5, box.y + 5);
    await page.mouse.down();
    await page.mouse.up();
    await page.evaluate(async () => {
      const end = window.tervo.permissions.onStateChanged(() => {});
      await new Promise((r) => setTimeout(r, 10));
      end();
      await new Promise((r) => setTimeout(r, 10));
    });
    const sent = (await calls(page)).map((c) => c.cmd).filter((c) => !c.startsWith("listen-"));
    equal(sent, [
      "windows_start_drag",
      "permissions_subscribe",
      "plugin:event|listen",
      "permissions_unsubscribe",
      "plugin:event|unlisten",
    ]);
  } finally {
    await close();
  }
});

// ---- C: the production security policy --------------------------------------

for (const shell of [false, true]) {
  test(`C: every surface runs under the production policy (${shell ? "fake shell" : "standalone"})`, async () => {
    for (const surface of SURFACES) {
      const { page, log, close } = await open(`?surface=${surface}`, { server: strict, shell });
      try {
        await booted(page, surface);
        await page.waitForTimeout(100);
        equal(await page.evaluate(() => window.__violations), [], `${surface}: violations`);
        equal(
          log.console.filter((l) => /Content Security Policy|Refused to/i.test(l)),
          [],
          `${surface}: console`,
        );
        equal(log.errors, [], `${surface}: page errors`);
      } finally {
        await close();
      }
    }
  });
}

test("C: the policy is in force (an inline script is refused)", async () => {
  const { page, close } = await open("?surface=popup", { server: strict });
  try {
    await booted(page, "popup");
    const ran = await page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.__inline = true";
      document.head.appendChild(s);
      return new Promise((r) => setTimeout(() => r({ inline: window.__inline === true, violations: window.__violations }), 50));
    });
    equal(ran.inline, false);
    assert(ran.violations.some((v) => v.startsWith("script-src")), JSON.stringify(ran.violations));
  } finally {
    await close();
  }
});

// ---- the views' own suites (tests/browser/*.suite.mjs) ------------------------

for (const file of readdirSync(here).filter((name) => name.endsWith(".suite.mjs")).sort()) {
  const suite = await import(join(here, file));
  suite.register({ test, open, booted, calls, assert, equal, settled, shots, patience: PATIENCE });
}
registerSettingsTests({ test, open, booted, calls, equal, settled, assert, patience: PATIENCE });

// ---- D: the History window ---------------------------------------------------

const { registerHistoryTests, registerHistoryOverlayTests } = await import("./history-tests.mjs");
registerHistoryTests({ test, open, booted, calls, assert, equal, settled, patience: PATIENCE });
registerHistoryOverlayTests({ test, open, booted, calls, assert, equal, patience: PATIENCE });

// ---- the run ------------------------------------------------------------------

async function main() {
  mkdirSync(shots, { recursive: true });
  plain = await serve(dist);
  strict = await serve(dist, { csp: PRODUCTION_CSP });
  browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox"] });
  let passed = 0;
  let failed = 0;
  try {
    for (const { name, fn } of tests) {
      if (only && !only.test(name)) continue;
      try {
        await fn();
        passed += 1;
        console.log(`ok   ${name}`);
      } catch (error) {
        failed += 1;
        console.log(`FAIL ${name}\n     ${String(error?.stack ?? error).split("\n").join("\n     ")}`);
      }
    }
  } finally {
    await browser.close();
    await plain.close();
    await strict.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}

await main();
