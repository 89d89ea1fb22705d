// On-demand timings of the popup and the stack panel in Chromium (not a test):
//   node bench/page-speed.mjs            (TERVO_PAGE_DIST names the built page)
// 1. popup: from the smart-paste:show event to the first frame painted with the
//    offered item, for a 64 KB code item;
// 2. stack: with 100 clips, from a key press to the frame that shows the new
//    selection.
// Prints min, median and max in milliseconds.
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serve } from "../tests/browser/server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(process.env.TERVO_PAGE_DIST ?? join(here, "../dist"));
const fakeShell = readFileSync(join(here, "../tests/browser/fake-shell.js"), "utf8");
const RUNS = Number(process.env.TERVO_BENCH_RUNS ?? 30);

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return `min ${sorted[0].toFixed(1)}  median ${median.toFixed(1)}  max ${sorted[sorted.length - 1].toFixed(1)} ms (${values.length} runs)`;
}

function codeText(bytes) {
  const line = 'def handler(event, context):\n    value = event.get("key", 0) * 2  # doubles the key\n    return {"status": 200, "body": str(value)}\n\n';
  return line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes);
}

async function page(browser, query, answers) {
  const context = await browser.newContext({ viewport: { width: 560, height: 460 } });
  const p = await context.newPage();
  await p.addInitScript(fakeShell);
  await p.addInitScript((extra) => Object.assign(window.__fake.answers, extra), answers);
  // Runs `fn` in the task after the next frame, once that frame is painted.
  await p.addInitScript(() => {
    window.__afterPaint = (fn) =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = fn;
        channel.port2.postMessage(null);
      });
  });
  const server = await serve(dist);
  await p.goto(`${server.origin}/index.html${query}`);
  return { p, close: async () => (await context.close(), await server.close()) };
}

async function popupBench(browser) {
  const text = codeText(Number(process.env.TERVO_BENCH_BYTES ?? 64 * 1024));
  const { p, close } = await page(browser, "?surface=popup", {});
  await p.waitForSelector('[data-state="idle"]');
  const times = [];
  for (let run = 0; run < RUNS; run++) {
    const ms = await p.evaluate(
      ({ text, run }) =>
        new Promise((done) => {
          const marker = `# run ${run}\n`;
          const payload = {
            item: {
              id: `bench-${run}`,
              kind: "text",
              text: marker + text,
              formats: [{ format: "code", category: "code", language: "python" }],
              entities: [],
              manualSecret: false,
              capturedAt: Date.now(),
              updatedAt: Date.now(),
              pinned: false,
              collectionId: null,
            },
            result: { itemKind: "text", formats: [], entities: [], actions: [] },
            target: { appName: "Editor" },
            accessibilityGranted: true,
            summonSeq: run + 1,
          };
          const observer = new MutationObserver(() => {
            const pre = document.querySelector('[data-state="session"] pre');
            if (!pre || !pre.textContent.startsWith(marker)) return;
            observer.disconnect();
            window.__afterPaint(() => done(performance.now() - start));
          });
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
          const start = performance.now();
          window.__fake.emit("smart-paste:show", payload);
        }),
      { text, run },
    );
    times.push(ms);
  }
  await close();
  return times;
}

async function stackBench(browser) {
  const entries = Array.from({ length: 100 }, (_, i) => ({ slotId: `s${i}`, itemId: `i${i}`, pasted: false }));
  const items = entries.map((e, i) => ({
    id: e.itemId,
    kind: "text",
    text: `clip number ${i} with some text to show`,
    formats: [],
    entities: [],
    manualSecret: false,
    capturedAt: 0,
    updatedAt: 0,
    pinned: false,
    collectionId: null,
    source: { appName: "Editor", appKey: "editor" },
  }));
  const { p, close } = await page(browser, "?surface=stack", {
    paste_stack_get_state: { open: true, collecting: true, entries, nextSlotId: "s0", cap: 100, openOnSlotId: null, version: 1 },
    paste_stack_get_items: items,
    pause_get_state: { paused: false, reason: null },
  });
  await p.waitForFunction(() => document.querySelectorAll("[data-slot]").length === 100 && document.body.innerText.includes("clip number 99"));
  const times = [];
  for (let run = 0; run < RUNS; run++) {
    const ms = await p.evaluate(
      () =>
        new Promise((done) => {
          const before = document.querySelector('[aria-selected="true"]')?.getAttribute("data-slot") ?? null;
          // The commit is seen as soon as it lands; the task after the next
          // frame runs once that frame is painted.
          const observer = new MutationObserver(() => {
            const now = document.querySelector('[aria-selected="true"]')?.getAttribute("data-slot") ?? null;
            if (now === before) return;
            observer.disconnect();
            window.__afterPaint(() => done(performance.now() - start));
          });
          observer.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["aria-selected"] });
          const start = performance.now();
          document.documentElement.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true, cancelable: true }));
        }),
    );
    times.push(ms);
  }
  await close();
  return times;
}

const browser = await chromium.launch({ executablePath: process.env.TERVO_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  console.log(`popup, show to painted (64 KB code item): ${stats(await popupBench(browser))}`);
  console.log(`stack, key to repaint (100 clips):       ${stats(await stackBench(browser))}`);
} finally {
  await browser.close();
}
