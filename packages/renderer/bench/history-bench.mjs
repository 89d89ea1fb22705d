// The History window against the real core at 100,000 stored items, in
// Chromium: time to the first page painted, a typed search character to the
// updated list, and the frames while scrolling through 10,000 rows.
//
// The page's shell calls go to tools/tervo-ipc (the core over the headless
// shell), one call at a time, so every figure includes the real storage work.
// They travel over a WebSocket on loopback, one small message each way like
// the desktop shell's message channel (not through the browser's debugging
// protocol, whose round trips cost several times as much). The page's files
// are served from memory by a thread of their own, as the program serves
// them from its asset table.
//
//   node bench/history-bench.mjs <tervo-ipc> [items]   (TERVO_BENCH_RUNS opens, 7 by default)
//
// Needs a built page in dist/ (vite build) and sqlite3 to seed the history.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serveFromMemory } from "./asset-server.mjs";
import { installSocketShell, serveCoreSocket } from "./core-socket.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const tool = resolve(process.argv[2] ?? "");
const itemCount = Number(process.argv[3] ?? 100_000);
const dist = resolve(process.env.TERVO_PAGE_DIST ?? join(here, "../dist"));
const RUNS = Number(process.env.TERVO_BENCH_RUNS ?? 7);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The core in a child process, answering one JSON line per call.
function startCore(dataDir) {
  const child = spawn(tool, ["--data-dir", dataDir], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  let onEvent = () => {};
  lines.on("line", (line) => {
    const msg = JSON.parse(line);
    if (msg.event) onEvent(msg.event, msg.payload);
    else if (msg.call !== undefined) waiting.shift()?.(msg);
  });
  let chain = Promise.resolve();
  const timings = [];
  const call = (cmd, args) => {
    const answer = new Promise((resolveCall) => {
      chain = chain.then(
        () =>
          new Promise((done) => {
            const started = performance.now();
            waiting.push((msg) => {
              timings.push([cmd, performance.now() - started]);
              resolveCall(msg);
              done();
            });
            child.stdin.write(`${JSON.stringify({ label: "history", cmd, args: args ?? {} })}\n`);
          }),
      );
    });
    return answer;
  };
  return {
    call,
    timings,
    events: (h) => (onEvent = h),
    stop: () => new Promise((r) => {
      child.on("exit", r);
      child.stdin.end();
    }),
  };
}

// Seeds `n` text items of about 120 bytes; one in a thousand holds "zephyr".
function seed(dataDir, n) {
  const db = join(dataDir, "tervo.db");
  const sql = `
    WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < ${n - 1})
    INSERT INTO items (id, kind, captured_at, updated_at, text_content, formats_json, entities_json, engine_version)
    SELECT printf('%026d', i), 'text', 1700000000000 + i * 1000, 1700000000000 + i * 1000,
           'Item ' || i || ' lorem ipsum dolor sit amet consectetur ' ||
           CASE WHEN i % 1000 = 7 THEN 'zephyr ' ELSE '' END || hex(randomblob(24)),
           '[]', '[]', '2.6.0'
    FROM seq;`;
  execFileSync("sqlite3", [db, sql]);
}

// Scrolling 10,000 rows, 10 rows a frame, pages loading on the way: the time
// between frames.
function scrollFrames(page) {
  return page.evaluate(
    () =>
      new Promise((resolveFrames) => {
        const list = document.querySelector('[aria-label="Clipboard history"]').parentElement;
        const out = [];
        let last = performance.now();
        const target = 10_000 * 32;
        const step = () => {
          const now = performance.now();
          out.push(now - last);
          last = now;
          list.scrollTop += 320;
          if (list.scrollTop >= target || out.length > 20_000) resolveFrames(out.slice(1));
          else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );
}

async function main() {
  const dataDir = mkdtempSync(join(tmpdir(), "tervo-history-bench-"));
  try {
    // A first start creates the database; the items go in while it is stopped.
    let core = startCore(dataDir);
    await core.call("storage_count", { query: {} });
    await core.stop();
    const dbFile = execFileSync("sh", ["-c", `ls ${dataDir}/*.db ${dataDir}/*/*.db 2>/dev/null | head -1`]).toString().trim();
    seed(dirname(dbFile), itemCount);
    core = startCore(dataDir);
    const counted = await core.call("storage_count", { query: {} });
    console.log(`items: ${counted.resolve}`);

    const server = await serveFromMemory(dist);
    const calls = await serveCoreSocket(core.call);
    core.events((event, payload) => calls.send(event, payload));
    const browser = await chromium.launch({ executablePath: process.env.TERVO_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox"] });
    // Frames paced by the display cannot come faster than its refresh (16.7 ms
    // at 60 Hz); a browser without that limit shows what a frame really costs.
    const unpaced = await chromium.launch({
      executablePath: process.env.TERVO_CHROMIUM ?? "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-frame-rate-limit", "--disable-gpu-vsync"],
    });
    const openTimes = [];
    const openParts = [];
    const searchParts = [];
    const searchTimes = [];
    let frames = [];
    let unpacedFrames = [];
    try {
      // One more open than RUNS: in the unpaced browser, for the scrolling alone.
      for (let run = 0; run <= RUNS; run++) {
        const unpacedRun = run === RUNS;
        const page = await (unpacedRun ? unpaced : browser).newPage({ viewport: { width: 900, height: 600 } });
        await page.addInitScript(installSocketShell, calls.url);
        await page.addInitScript(() => {
          // The time the view mounts and the first row is painted.
          new MutationObserver((_, observer) => {
            if (document.querySelector('[data-view="history"]') && window.__viewMounted === undefined) {
              window.__viewMounted = performance.now();
            }
            if (document.querySelector("[data-row-id]")) {
              observer.disconnect();
              requestAnimationFrame(() => (window.__firstRowPainted = performance.now()));
            }
          }).observe(document, { childList: true, subtree: true });
        });
        await page.goto(`${server.origin}/index.html?surface=history`);
        await page.waitForFunction(() => window.__firstRowPainted !== undefined, null, { timeout: 30_000 });
        const opened = await page.evaluate(() => [window.__firstRowPainted, window.__viewMounted, window.__listAsked, window.__listAnswered]);
        if (!unpacedRun) {
          openTimes.push(opened[0]);
          openParts.push(opened);
        }

        if (unpacedRun) {
          unpacedFrames = await scrollFrames(page);
          await page.close();
          continue;
        }
        // A typed character: from the key to the new list painted, less the
        // 200 ms the field waits after the last keystroke.
        await page.click('[aria-label="Search clipboard history"]');
        await page.keyboard.type("Item 9999");
        await page.waitForFunction(() => document.querySelector("[data-row-id]")?.textContent.includes("Item 99999 "), null, { timeout: 30_000 });
        await page.waitForTimeout(300);
        const elapsed = await page.evaluate(
          () =>
            new Promise((resolveTime) => {
              const input = document.querySelector('[aria-label="Search clipboard history"]');
              const before = document.querySelector('[aria-label="Clipboard history"]')?.getAttribute("data-loaded-rows");
              const list = document.querySelector('[aria-label="Clipboard history"]');
              const start = performance.now();
              window.__listAsked = undefined;
              const observer = new MutationObserver(() => {
                const first = document.querySelector("[data-row-id]");
                if (first && first.textContent.includes("Item 99992 ") && list?.isConnected) {
                  observer.disconnect();
                  requestAnimationFrame(() =>
                    resolveTime({ ms: performance.now() - start, before, asked: window.__listAsked - start, answered: window.__listAnswered - start }),
                  );
                }
              });
              observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
              const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
              setter.call(input, `${input.value}2`);
              input.setSelectionRange(input.value.length, input.value.length);
              input.dispatchEvent(new Event("input", { bubbles: true }));
            }),
        );
        searchTimes.push(elapsed.ms - 200);
        searchParts.push(elapsed);

        if (run === 0) {
          await page.fill('[aria-label="Search clipboard history"]', "");
          await page.waitForTimeout(600);
          frames = await scrollFrames(page);
        }
        await page.close();
      }
    } finally {
      await browser.close();
      await unpaced.close();
      await server.close();
      await calls.close();
      await core.stop();
    }
        const fmt = (v) => `${v.toFixed(1)} ms`;
    console.log("open parts [painted, view mounted, list asked, list answered]:", JSON.stringify(openParts.map((p) => p.map((v) => Math.round(v)))));
    console.log("search parts:", JSON.stringify(searchParts.map((p) => [p.ms, p.asked, p.answered].map((v) => Math.round(v)))));
    const byCommand = new Map();
    for (const [cmd, ms] of core.timings) byCommand.set(cmd, [...(byCommand.get(cmd) ?? []), ms]);
    for (const [cmd, list] of byCommand) console.log(`  core ${cmd}: ${list.length} calls, median ${fmt(median(list))}`);
    console.log(`first page painted: median ${fmt(median(openTimes))} (min ${fmt(Math.min(...openTimes))}, max ${fmt(Math.max(...openTimes))}) over ${RUNS} opens`);
    console.log(`typed character to updated list (after the 200 ms debounce): median ${fmt(median(searchTimes))} (min ${fmt(Math.min(...searchTimes))}, max ${fmt(Math.max(...searchTimes))})`);
    const p95 = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length * 0.95)];
    console.log(`scrolling 10,000 rows at 60 Hz: ${frames.length} frames, median ${fmt(median(frames))}, 95th ${fmt(p95(frames))}`);
    console.log(`scrolling 10,000 rows unpaced: ${unpacedFrames.length} frames, median ${fmt(median(unpacedFrames))}, 95th ${fmt(p95(unpacedFrames))}`);
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
}

await main();
