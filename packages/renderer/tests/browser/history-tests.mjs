// The History window in Chromium against the fake shell: search to pills and
// filters, paging, live item events, the pending verb, lineage, the action
// chain and the notice banner.

// A history of `unpinned` + `pinned` text rows answered by the fake shell the
// way the core answers storage_list, storage_count and storage_get.
export function installHistory({ unpinned = 5, pinned = 0, listDelayMs = 0, extraRows = [], actions = null, heldNotice = null, settings = null, filePreviews = null, prepared = false }) {
  const rows = [];
  const now = Date.now();
  for (let i = 0; i < pinned; i++) rows.push(mk(`p${i}`, `pinned ${i}`, now - i * 1000, true));
  for (let i = 0; i < unpinned; i++) rows.push(mk(`h${i}`, `row ${i}`, now - 60_000 - i * 1000, false));
  rows.push(...extraRows);
  function mk(id, text, capturedAt, isPinned) {
    return { id, kind: "text", text, formats: [], entities: [], manualSecret: false, capturedAt, updatedAt: capturedAt, pinned: isPinned, collectionId: null, source: { appName: "Editor", appKey: "org.editor" } };
  }
  const matches = (q, r) =>
    (q.pinned === undefined || r.pinned === q.pinned) &&
    (!q.search || r.text.toLowerCase().includes(q.search.toLowerCase())) &&
    (!q.derived || !!r.parentId);
  const a = window.__fake.answers;
  window.__rows = rows;
  window.__mk = mk;
  // A window built hidden ahead of its first opening has no show waiting.
  a.history_notify_ready = prepared ? null : { target: { appName: "Editor", appKey: "org.editor", windowTitle: "notes.txt" } };
  a.permissions_query = "granted";
  a.collections_list = [];
  a.paste_stack_get_state = { open: false, collecting: false, entries: [], nextSlotId: null, cap: 100, openOnSlotId: null, version: 1 };
  a.storage_list = async ({ query }) => {
    const delay = typeof window.__listDelayMs === "number" ? window.__listDelayMs : listDelayMs;
    if (delay) await new Promise((r) => setTimeout(r, delay));
    const hits = window.__rows.filter((r) => matches(query, r)).sort((x, y) => y.capturedAt - x.capturedAt);
    const offset = query.offset ?? 0;
    return hits.slice(offset, offset + (query.limit ?? hits.length));
  };
  a.storage_count = ({ query }) => window.__rows.filter((r) => matches(query, r)).length;
  a.storage_get = ({ id, listQuery }) => {
    const row = window.__rows.find((r) => r.id === id) ?? null;
    if (!row || !listQuery) return row;
    return matches(listQuery, row) ? row : null;
  };
  a.actions_process = () => ({ itemKind: "text", formats: [], entities: [], actions: [] });
  if (settings) {
    a.settings_get = ({ key }) => (key in settings ? settings[key] : key === "theme.mode" ? "system" : null);
  }
  if (filePreviews) {
    a.storage_get_file_preview = ({ id }) => filePreviews[id] ?? null;
    // A fresh look finds every changed file as it is now.
    a.storage_load_file_preview = ({ id }) => ({
      total: filePreviews[id].total,
      entries: filePreviews[id].entries.map((e) => (e.kind === "changed" ? { kind: "file", name: e.name, byteSize: e.byteSize } : e)),
    });
  }
  if (heldNotice) {
    // The answer waits until the test releases it.
    a.notice_get_active = () => new Promise((resolve) => (window.__releaseNotice = () => resolve(heldNotice)));
  }
  if (actions) {
    a.actions_process = () => ({ itemKind: "text", formats: [], entities: [], actions });
    a.actions_preview = ({ actionIds }) => {
      if (actionIds.includes("engine:sort-lines")) return Promise.reject({ code: "engine-error", message: "engine:sort-lines" });
      return { text: "B\nA", perStepTexts: [], perStepNextActions: actionIds.map(() => actions) };
    };
    a.actions_apply = () => ({ text: "applied text" });
  }
}

export function registerHistoryTests({ test, open, booted, calls, assert, equal, settled, patience }) {
  const history = (options = {}, answers = {}) =>
    open("?surface=history", {
      shell: true,
      answers,
      setup: (page) => page.addInitScript(installHistory, options),
    });
  const lists = async (page) => (await calls(page, (c) => c.cmd === "storage_list")).map((c) => c.args.query);
  const rowIds = (page) => page.$$eval('[role="listbox"][aria-label="Clipboard history"] [data-row-id]', (els) => els.map((e) => e.getAttribute("data-row-id")));
  const selected = (page) => page.$eval('[data-selected="true"]', (e) => e.getAttribute("data-row-id")).catch(() => null);
  const waitRows = (page) => page.waitForSelector('[role="listbox"][aria-label="Clipboard history"] [data-row-id]', { timeout: patience });
  const typeSearch = async (page, text) => {
    await page.click('[aria-label="Search clipboard history"]');
    // At a person's pace: a Space that commits a chip rewrites the field.
    await page.keyboard.type(text, { delay: 40 });
  };

  test("D: typed tokens become a filter and pills; bad input never breaks the page", async () => {
    const { page, log, close } = await history({ unpinned: 3 });
    try {
      await booted(page, "history");
      await waitRows(page);
      await page.evaluate(() => (window.__fake.calls.length = 0));
      // Text tokens: pills from the parsed text.
      await page.fill('[aria-label="Search clipboard history"]', 'type:JSON from:Safari "hello world" is:pinned ');
      const expected = { formats: ["json"], sourceAppNames: ["safari"], pinned: true, search: "hello world", limit: 10000, offset: 0 };
      const lastSent = async () => (await lists(page)).at(-1);
      await settled(lastSent, expected);
      const pills = () => page.$$eval("[data-pill]", (els) => els.map((e) => `${e.getAttribute("data-pill-source")}:${e.getAttribute("data-pill")}`));
      equal(await pills(), ["text:is:pinned", "text:type:json", "text:from:safari"]);
      await page.waitForSelector("text=No matches");
      // A text pill's remove button takes its token out of the text.
      await page.click('[aria-label="Remove is:pinned"]');
      equal(await page.inputValue('[aria-label="Search clipboard history"]'), 'type:JSON from:Safari "hello world"');

      // Typed tokens are committed as chips by Space; the same filter loads nothing new.
      await page.click('[aria-label="Clear search"]');
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await typeSearch(page, 'type:JSON from:Safari "hello world" is:pinned ');
      // The last Space commits its chip once the typing has been handled; a busy machine may take a while.
      await page
        .waitForFunction(() => document.querySelectorAll('[data-pill-source="chip"]').length === 3, null, { timeout: patience })
        .catch(() => {});
      await settled(pills, ["chip:type:JSON", "chip:from:Safari", "chip:is:pinned"]);
      equal(await page.inputValue('[aria-label="Search clipboard history"]'), '"hello world" ');
      await settled(lastSent, expected);
      await page.waitForTimeout(300);  // time for a request the chips should not make
      equal(await lastSent(), expected, "the chips ask for nothing else");
      await page.click('[aria-label="Remove from:Safari"]');
      await settled(lastSent, { formats: ["json"], pinned: true, search: "hello world", limit: 10000, offset: 0 });

      // A word that starts a filter name is offered; Tab completes it and
      // shows that filter's values.
      await page.click('[aria-label="Clear search"]');
      await page.keyboard.type("wh");
      await page.waitForSelector('[role="listbox"][aria-label="filter suggestions"]');
      await page.keyboard.press("Tab");
      equal(await page.inputValue('[aria-label="Search clipboard history"]'), "when:");
      await page.waitForSelector('[role="listbox"][aria-label="when suggestions"]');
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      equal(await page.$$eval("[data-pill]", (els) => els.map((e) => e.getAttribute("data-pill"))), ["when:yesterday"]);
      equal(await page.inputValue('[aria-label="Search clipboard history"]'), "");

      for (const bad of ['"open quote', ":: type: is:", "(a|b)*[\\", "x".repeat(10_000), "\ud800 lone"]) {
        await page.fill('[aria-label="Search clipboard history"]', bad);
        await page.waitForTimeout(300);
        await page.waitForSelector("text=No matches");
      }
      equal(log.errors, [], "page errors");
    } finally {
      await close();
    }
  });

  test("D: typing without pause: a Space that commits a chip loses and reorders no key", async () => {
    const { page, log, close } = await history({ unpinned: 3 });
    try {
      await booted(page, "history");
      await waitRows(page);
      const pills = () => page.$$eval("[data-pill]", (els) => els.map((e) => `${e.getAttribute("data-pill-source")}:${e.getAttribute("data-pill")}`));
      const field = '[aria-label="Search clipboard history"]';
      const cases = [
        // typed text, chips expected, text left in the field
        ["type:JSON from:Safari is:pinned quick brown", ["chip:type:JSON", "chip:from:Safari", "chip:is:pinned"], "quick brown"],
        ['when:today "a b" has:email zz', ["chip:when:today", "chip:has:email"], '"a b" zz'],
      ];
      for (const [typed, chips, rest] of cases) {
        await page.click('[aria-label="Clear search"]').catch(() => {});
        await page.click(field);
        // All keys sent at once, without waiting for each answer: several
        // land within one frame, as with a fast typist on a busy machine.
        await Promise.all([...typed].map((ch) => page.keyboard.press(ch === " " ? "Space" : ch)));
        await settled(pills, chips, typed);
        await settled(() => page.inputValue(field), rest, typed);
        // The caret stays at the end of what was typed.
        equal(await page.$eval(field, (e) => [e.selectionStart, e.value.length]), [rest.length, rest.length], typed);
      }
      equal(log.errors, [], "page errors");
    } finally {
      await close();
    }
  });

  test("D: 3 pinned and 5,000 rows: 203 rows first, the scroll bar spans 5,003, the next page is offset 200", async () => {
    const { page, close } = await history({ unpinned: 5000, pinned: 3 });
    try {
      await booted(page, "history");
      await waitRows(page);
      await page.waitForFunction(() => document.querySelector("[data-loaded-rows]")?.style.height === `${5003 * 32}px`);
      equal(await page.$eval("[data-loaded-rows]", (e) => e.getAttribute("data-loaded-rows")), "203");
      equal(await lists(page), [
        { pinned: true, limit: 10000, offset: 0 },
        { pinned: false, limit: 200, offset: 0 },
      ]);
      const drawn = (await rowIds(page)).length;
      assert(drawn < 60, `only the rows in view are drawn (${drawn})`);
      // The unpinned first row is selected.
      equal(await selected(page), "h0");
      await page.$eval('[aria-label="Clipboard history"]', (e) => (e.parentElement.scrollTop = 203 * 32));
      await page.waitForFunction(() => document.querySelector("[data-loaded-rows]")?.getAttribute("data-loaded-rows") === "403");
      const sent = await lists(page);
      equal(sent[2], { pinned: false, limit: 200, offset: 200 });
      // The view never scrolls past the loaded rows.
      const top = await page.$eval('[aria-label="Clipboard history"]', async (e) => {
        e.parentElement.scrollTop = 10_000_000;
        await new Promise((r) => setTimeout(r, 100));
        return e.parentElement.scrollTop;
      });
      assert(top <= 403 * 32, `clamped: ${top}`);
    } finally {
      await close();
    }
  });

  test("D: live events add and remove rows; deleting the selection selects the row at its index", async () => {
    const { page, close } = await history({ unpinned: 4 });
    try {
      await booted(page, "history");
      await waitRows(page);
      equal(await rowIds(page), ["h0", "h1", "h2", "h3"]);
      await page.evaluate(() => {
        const row = window.__mk("n1", "fresh copy", Date.now(), false);
        window.__rows.push(row);
        window.__fake.emit("storage:item-added", row);
      });
      await page.waitForFunction(() => document.querySelector("[data-row-id]")?.getAttribute("data-row-id") === "n1");
      await page.click('[data-row-id="h1"]');
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.keyboard.press("Control+Backspace");
      equal((await calls(page, (c) => c.cmd === "storage_delete")).map((c) => c.args), [{ ids: ["h1"] }]);
      await page.evaluate(() => {
        window.__rows = window.__rows.filter((r) => r.id !== "h1");
        window.__fake.emit("storage:item-removed", "h1");
      });
      await page.waitForFunction(() => !document.querySelector('[data-row-id="h1"]'));
      equal(await rowIds(page), ["n1", "h0", "h2", "h3"]);
      equal(await selected(page), "h2");
      // An update that pins a row moves it first.
      await page.evaluate(() => {
        const row = { ...window.__rows.find((r) => r.id === "h3"), pinned: true };
        window.__fake.emit("storage:item-updated", row);
      });
      await page.waitForFunction(() => document.querySelector("[data-row-id]")?.getAttribute("data-row-id") === "h3");
    } finally {
      await close();
    }
  });

  test("D: a window built before its first opening selects the newest copy until it is shown, then keeps its place", async () => {
    const { page, close } = await history({ unpinned: 3, prepared: true });
    const add = (id) =>
      page.evaluate((id) => {
        const row = window.__mk(id, `copy ${id}`, Date.now(), false);
        window.__rows.push(row);
        window.__fake.emit("storage:item-added", row);
      }, id);
    try {
      await booted(page, "history");
      await waitRows(page);
      equal(await selected(page), "h0");
      await add("n1");
      await page.waitForFunction(() => document.querySelector('[data-selected="true"]')?.getAttribute("data-row-id") === "n1");
      await page.evaluate(() => window.__fake.emit("history:show", { target: null }));
      await add("n2");
      await page.waitForFunction(() => document.querySelector("[data-row-id]")?.getAttribute("data-row-id") === "n2");
      equal(await selected(page), "n1");
    } finally {
      await close();
    }
  });

  test("D: History shown again opens on the row its list highlights, and the detail pane shows that row", async () => {
    const { page, close } = await history({ unpinned: 3 });
    const detail = () => page.$eval("[data-detail-id]", (e) => e.getAttribute("data-detail-id")).catch(() => null);
    const highlighted = () =>
      page.$$eval('[data-selected="true"]', (els) =>
        els
          .filter((e) => {
            let scroller = e.parentElement;
            while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
            // A row the list is taking out while it redraws is in no list.
            if (!scroller) return false;
            const row = e.getBoundingClientRect();
            const list = scroller.getBoundingClientRect();
            return row.top >= list.top && row.bottom <= list.bottom;
          })
          .map((e) => e.getAttribute("data-row-id")),
      );
    const showAgain = () => page.evaluate(() => window.__fake.emit("history:show", { target: null }));
    try {
      await booted(page, "history");
      await waitRows(page);
      await page.evaluate(() => window.__fake.emit("history:show", { target: null }));
      await page.click('[data-row-id="h2"]');
      await page.waitForSelector('[data-detail-id="h2"]');
      // Copies made while the window was away push the selected row out of the list's view.
      await page.evaluate(() => {
        for (let i = 0; i < 40; i++) {
          const row = window.__mk(`n${i}`, `copy ${i}`, Date.now() + i, false);
          window.__rows.push(row);
          window.__fake.emit("storage:item-added", row);
        }
      });
      await page.waitForFunction(() => document.querySelector("[data-row-id]")?.getAttribute("data-row-id") === "n39");
      await showAgain();
      await settled(highlighted, ["n39"], "the newest copy is highlighted");
      await settled(detail, "n39", "the detail pane shows the highlighted row");
      // A selection the list shows stays where it is.
      await page.click('[data-row-id="n37"]');
      await page.waitForSelector('[data-detail-id="n37"]');
      await showAgain();
      await page.waitForTimeout(100);
      equal([await highlighted(), await detail()], [["n37"], "n37"], "a selection in view stays");
    } finally {
      await close();
    }
  });

  test("D: a verb pressed before the results waits for them, and gives up after 2 s", async () => {
    const { page, close } = await history({ unpinned: 5, listDelayMs: 0 });
    try {
      await booted(page, "history");
      await waitRows(page);
      await page.evaluate(() => {
        window.__fake.calls.length = 0;
        window.__listDelayMs = 300;
      });
      await typeSearch(page, "row 3");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "paste_apply_item"), null, { timeout: patience });
      equal((await calls(page, (c) => c.cmd === "paste_apply_item")).map((c) => c.args), [
        { id: "h3", synthKeystroke: true, plain: false },
      ]);

      await page.evaluate(() => {
        window.__fake.calls.length = 0;
        window.__listDelayMs = 4000;
      });
      await page.keyboard.press("Backspace");
      await page.keyboard.type("4");
      await page.keyboard.press("Enter");
      await page.waitForSelector("text=Still searching, try again when results appear", { timeout: patience });
      const logged = (await calls(page, (c) => c.cmd === "log_write")).map((c) => c.args.msg);
      assert(
        logged.some((m) => m.name === "history.verb-queue.expired" && m.payload.verb === "paste" && m.payload.waitedFor === "list"),
        JSON.stringify(logged),
      );
      equal((await calls(page, (c) => c.cmd === "paste_apply_item")).length, 0);
    } finally {
      await close();
    }
  });

  test("D: walking to a parent hidden by the search shows it outside the results; Back returns", async () => {
    const { page, close } = await history({
      unpinned: 3,
      extraRows: [
        { id: "child", kind: "text", text: "row child", formats: [], entities: [], manualSecret: false, capturedAt: Date.now(), updatedAt: 1, pinned: false, collectionId: null, parentId: "parent" },
        { id: "parent", kind: "text", text: "the original", formats: [], entities: [], manualSecret: false, capturedAt: Date.now() - 5_000_000, updatedAt: 1, pinned: false, collectionId: null },
      ],
    });
    try {
      await booted(page, "history");
      await waitRows(page);
      await typeSearch(page, "row ");
      await page.waitForFunction(() => !document.querySelector('[data-row-id="parent"]'));
      await page.click('[data-row-id="child"]');
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.keyboard.press("Control+Alt+ArrowUp");
      await page.waitForSelector('[role="group"][aria-label="Outside current results"] [data-row-id="parent"]');
      equal(await selected(page), "parent");
      equal((await calls(page, (c) => c.cmd === "storage_get")).map((c) => c.args), [
        { id: "parent", listQuery: { search: "row" } },
        { id: "parent", listQuery: {} },
      ]);
      await page.keyboard.press("Control+Alt+ArrowDown");
      await page.waitForFunction(() => !document.querySelector('[aria-label="Outside current results"]'));
      equal(await selected(page), "child");
    } finally {
      await close();
    }
  });

  test("D: the detail pane queues a chain, previews it and pastes its result", async () => {
    const actions = [
      { id: "engine:prettify-json", label: "Prettify JSON", kind: "transform" },
      { id: "engine:sort-lines", label: "Sort lines", kind: "transform" },
      { id: "host:paste-as-txt-file", label: "Paste as .txt file", kind: "export", pastes: true, reads: "text" },
      { id: "host:save-as-txt", label: "Save as .txt", kind: "export", pastes: false, reads: "text" },
    ];
    const { page, close } = await history({ unpinned: 2, actions });
    try {
      await booted(page, "history");
      await waitRows(page);
      await page.waitForSelector('[data-action-id="engine:prettify-json"]');
      await page.keyboard.press("1");
      await page.waitForSelector('[data-action-id="engine:prettify-json"][data-queued="true"]');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "actions_preview"));
      await page.waitForSelector("text=B");
      // d: a tap switches to the diff, a hold shows the original until released.
      await page.keyboard.press("d");
      await page.waitForSelector('[data-diff] [data-diff-line="added"]');
      await page.keyboard.down("d");
      // Held past the press time, the view shows the original.
      await settled(() => page.$eval("[data-viewport]", (e) => e.textContent), "row 0");
      await page.keyboard.up("d");
      await page.waitForSelector("[data-diff]");
      await page.keyboard.press("d");
      await page.waitForFunction(() => !document.querySelector("[data-diff]"));
      // A step the engine rejects leaves the chain; the others stay.
      await page.keyboard.press("2");
      await page.waitForFunction(() => !document.querySelector('[data-action-id="engine:sort-lines"][data-queued="true"]'));
      assert(await page.$('[data-action-id="engine:prettify-json"][data-queued="true"]'), "the first step stays");
      // Two exports: only the second stays queued.
      await page.keyboard.press("Control+1");
      await page.keyboard.press("Control+2");
      await page.waitForSelector('[data-action-id="host:save-as-txt"][data-queued="true"]');
      assert(!(await page.$('[data-action-id="host:paste-as-txt-file"][data-queued="true"]')), "one export at a time");
      await page.keyboard.press("Control+2");
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "paste_apply"));
      const sent = (await calls(page, (c) => c.cmd === "actions_apply" || c.cmd === "paste_apply")).map((c) => [c.cmd, c.args]);
      equal(sent, [
        ["actions_apply", { itemId: "h0", actionIds: ["engine:prettify-json"], target: { appName: "Editor", appKey: "org.editor", windowTitle: "notes.txt" }, surface: "history" }],
        ["paste_apply", { text: "applied text", synthKeystroke: true }],
      ]);
      await page.waitForFunction(() => !document.querySelector('[data-queued="true"]'));
    } finally {
      await close();
    }
  });

  test("D: the detail pane colours code, masks secrets, counts entities and names keys as the desktop does", async () => {
    const json = '{"key": "value", "n": 12}';
    const entity = (type, value, at, extra = {}) => ({ type, value, position: [at, at + value.length], ...extra });
    const secretText = "token ghp_abcdefghijklmnop and a@b.io c@d.io 10.0.0.1 #ff0000 uuid";
    const rows = [
      { id: "code", kind: "text", text: json, formats: [{ format: "json", category: "code", language: "json" }], entities: [], manualSecret: false, capturedAt: Date.now(), updatedAt: 1, pinned: false, collectionId: null, source: { appName: "Editor", appKey: "org.editor" } },
      {
        id: "sec", kind: "text", text: secretText, formats: [], manualSecret: false, capturedAt: Date.now() - 5, updatedAt: 1, pinned: false, collectionId: null, source: null,
        entities: [
          entity("secret", "ghp_abcdefghijklmnop", 6, { attributes: { subtype: "github-token" } }),
          entity("email", "a@b.io", 31), entity("email", "c@d.io", 38), entity("ip", "10.0.0.1", 45),
          entity("color", "#ff0000", 54), entity("uuid", "uuid", 62), entity("url", "uuid", 62), entity("phone", "uuid", 62), entity("money", "uuid", 62),
        ],
      },
    ];
    const { page, log, close } = await history({ unpinned: 0, extraRows: rows });
    try {
      await booted(page, "history");
      await waitRows(page);
      // JSON through its grammar: coloured spans inside the text block.
      await page.waitForFunction(() => document.querySelectorAll('[data-content="text"] pre span[style*="--tervo-syntax"]').length > 0, null, { timeout: patience });
      equal(await page.$eval('[data-content="text"] pre', (e) => e.textContent), json);
      // Key hints with the desktop's names (the test browser reports Linux).
      const footer = await page.$eval("footer", (e) => e.textContent);
      assert(footer.includes("Alt+A") && footer.includes("Ctrl+Enter") && !footer.includes("Super") && footer.includes("Alt+Enter") && !/[⌘⌥]/.test(footer), footer);
      assert((await page.$eval('[aria-label="Edit this item’s text"]', (e) => e.textContent)).includes("Ctrl+E"), "edit hint");

      await page.click('[data-row-id="sec"]');
      await page.waitForSelector('[data-detail-id="sec"]');
      // The secret is masked with its subtype and never coloured.
      const masked = await page.waitForSelector('[aria-label="Reveal hidden content"]');
      equal(await masked.textContent(), "[GITHUB-TOKEN]");
      assert(!(await page.$eval("[data-viewport]", (e) => e.textContent)).includes("ghp_"), "secret hidden");
      // Six chips in their order with glyphs and counts, then "+2 more".
      const chips = await page.$$eval("[data-entity]", (els) => els.map((e) => [e.getAttribute("data-entity"), e.getAttribute("aria-label"), !!e.querySelector("[data-glyph]")]));
      equal(chips, [
        ["secret", "1 secret", true],
        ["email", "2 emails", true],
        ["ip", "1 IP", true],
        ["phone", "1 phone", true],
        ["uuid", "1 UUID", true],
        ["url", "1 URL", true],
      ]);
      assert(await page.$("text=+2 more"), "the types beyond six");
      equal(log.errors, [], "page errors");
    } finally {
      await close();
    }
  });

  test("D: a files item shows its file preview, reloads it and opens a cut text file", async () => {
    const filesRow = (id, paths) => ({ id, kind: "files", paths, capturedAt: Date.now() - paths.length, updatedAt: 7, pinned: false, collectionId: null, source: null });
    const rows = [filesRow("three", ["/a/one.txt", "/a/two.png", "/a/gone.txt"]), filesRow("single", ["/b/big.log"])];
    const previews = {
      three: { total: 3, entries: [
        { kind: "file", name: "one.txt", byteSize: 2048 },
        { kind: "changed", name: "two.png", byteSize: 10 },
        { kind: "missing", name: "gone.txt" },
      ] },
      single: { total: 1, entries: [{ kind: "text", name: "big.log", byteSize: 2_097_152, text: "line one\nline two", truncated: true, formats: [], entities: [] }] },
    };
    const actions = [{ id: "host:open-in-default-app", label: "Open", kind: "export", pastes: false }];
    const { page, close } = await history({ unpinned: 0, extraRows: rows, filePreviews: previews, actions });
    try {
      await booted(page, "history");
      await waitRows(page);
      await page.click('[data-row-id="three"]');
      await page.waitForSelector('[aria-label="3 copied files"]');
      equal(await page.$$eval('[aria-label="3 copied files"] li', (els) => els.length), 3);
      // The change comes first among the reasons, with its button.
      await page.waitForSelector("text=One of these files changed since you copied it");
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.click("text=Load previews");
      await page.waitForSelector("text=One of these files is no longer where you copied it from");
      equal((await calls(page, (c) => c.cmd === "storage_load_file_preview")).map((c) => c.args), [{ id: "three" }]);

      await page.click('[data-row-id="single"]');
      await page.waitForSelector("text=Showing the beginning of this 2.0 MB file");
      // One entry: its summary in the strip.
      equal(await page.$eval("[data-file-label]", (e) => e.textContent), "big.log · 2.0 MB");
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "actions_process"));
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.click('[data-viewport] button:has-text("Open")');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "actions_apply"));
      equal((await calls(page, (c) => c.cmd === "actions_apply")).map((c) => c.args), [
        { itemId: "single", actionIds: ["host:open-in-default-app"], target: { appName: "Editor", appKey: "org.editor", windowTitle: "notes.txt" }, surface: "history" },
      ]);
    } finally {
      await close();
    }
  });

  test("D: a press on the diff hint toggles the view and a hold peeks at the original", async () => {
    const actions = [{ id: "engine:prettify-json", label: "Prettify JSON", kind: "transform" }];
    const { page, close } = await history({ unpinned: 1, actions });
    try {
      await booted(page, "history");
      await waitRows(page);
      const hint = '[aria-label="Toggle preview between diff and result; hold to peek original"]';
      // Inert until the chain has a result.
      equal(await page.$eval(hint, (e) => e.getAttribute("data-disabled")), "true");
      await page.keyboard.press("1");
      await page.waitForSelector('[data-content="result"]');
      equal(await page.$eval("[data-view-mode]", (e) => e.textContent), "result");
      await page.click(hint);
      await page.waitForSelector('[data-content="diff"]');
      equal(await page.$eval("[data-view-mode]", (e) => e.textContent), "diff");
      const box = await (await page.$(hint)).boundingBox();
      await page.mouse.move(box.x + 5, box.y + box.height / 2);
      await page.mouse.down();
      // Held past the press time, the view peeks at the original.
      await page.waitForFunction(() => document.querySelector("[data-view-mode]")?.textContent === "original");
      equal(await page.$eval('[data-viewport] [data-content="text"] pre', (e) => e.textContent), "row 0");
      await page.mouse.up();
      await page.waitForSelector('[data-content="diff"]');
    } finally {
      await close();
    }
  });

  test("D: a number key or Return acts only on the item whose actions are shown", async () => {
    // The answers are in place before the page boots: the first row's actions are asked for at once.
    const { page, close } = await open("?surface=history", {
      shell: true,
      setup: (p) =>
        p.addInitScript(installHistory, { unpinned: 2 }).then(() =>
          p.addInitScript(() => {
            const a = window.__fake.answers;
            const urlActions = [{ id: "engine:clean-url", label: "Clean up URL", kind: "transform" }];
            const codeActions = [{ id: "engine:format-code", label: "Format code", kind: "transform" }];
            // The second row's answer waits until the test releases it.
            a.actions_process = ({ itemId }) =>
              itemId === "h0"
                ? { itemKind: "text", formats: [], entities: [], actions: urlActions }
                : new Promise((resolve) => (window.__releaseProcess = () => resolve({ itemKind: "text", formats: [], entities: [], actions: codeActions })));
            a.actions_preview = ({ actionIds }) => ({ text: "previewed", perStepTexts: [], perStepNextActions: actionIds.map(() => []) });
            a.actions_apply = () => ({ text: "applied text" });
          }),
        ),
    });
    try {
      await booted(page, "history");
      await waitRows(page);
      await page.waitForSelector('[data-action-id="engine:clean-url"]');
      await page.keyboard.press("ArrowDown");
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "actions_process" && c.args.itemId === "h1"));
      equal(await selected(page), "h1");
      // The pane still lists the first row's action; neither key may run it on the second row.
      await page.waitForSelector('[data-action-id="engine:clean-url"]');
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.keyboard.press("1");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "paste_apply_item"));
      await page.waitForTimeout(200);
      const ran = await calls(page, (c) => ["actions_apply", "actions_preview", "paste_apply_item"].includes(c.cmd));
      equal(ran.map((c) => [c.cmd, c.args]), [["paste_apply_item", { id: "h1", synthKeystroke: true, plain: false }]]);
      equal(await page.$$eval('[data-action-id][data-queued="true"]', (els) => els.length), 0);

      // Once the second row's actions are in, the keys act on them.
      await page.evaluate(() => window.__releaseProcess());
      await page.waitForSelector('[data-action-id="engine:format-code"]');
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.keyboard.press("1");
      await page.waitForSelector('[data-action-id="engine:format-code"][data-queued="true"]');
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "actions_apply"));
      equal((await calls(page, (c) => c.cmd === "actions_apply")).map((c) => [c.args.itemId, c.args.actionIds]), [["h1", ["engine:format-code"]]]);
    } finally {
      await close();
    }
  });

  test("D: Return with a queued chain waits for the actions of a newly chosen target", async () => {
    const actions = [{ id: "engine:prettify-json", label: "Prettify JSON", kind: "transform" }];
    const { page, close } = await history({ unpinned: 1, actions });
    try {
      await booted(page, "history");
      await waitRows(page);
      await page.waitForSelector('[data-action-id="engine:prettify-json"]');
      await page.keyboard.press("1");
      await page.waitForSelector('[data-action-id="engine:prettify-json"][data-queued="true"]');
      // A new target: the answer for it is held; Return waits for it.
      await page.evaluate(() => {
        window.__fake.answers.actions_process = () =>
          new Promise((resolve) => (window.__releaseProcess = () => resolve({ itemKind: "text", formats: [], entities: [], actions: [] })));
        window.__fake.calls.length = 0;
        window.__fake.emit("history:show", { target: { appName: "Terminal", appKey: "org.terminal", windowTitle: "sh" } });
      });
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "actions_process"));
      await page.keyboard.press("Enter");
      await page.waitForTimeout(200);
      equal((await calls(page, (c) => c.cmd === "actions_apply" || c.cmd === "paste_apply_item")).length, 0);
      // The new target offers nothing: the chain's step is gone and the copy is pasted as it is.
      await page.evaluate(() => window.__releaseProcess());
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "paste_apply_item"));
      equal((await calls(page, (c) => c.cmd === "actions_apply" || c.cmd === "paste_apply_item")).map((c) => c.cmd), ["paste_apply_item"]);
    } finally {
      await close();
    }
  });

  test("D: the strip shows the shortcut clash with a running Paste app and opens its settings", async () => {
    const settings = { "shortcuts.smartPaste": "CmdOrCtrl+Shift+V", "ui.pasteAppNoticeDismissed": false };
    const { page, close } = await history(
      { unpinned: 1, settings },
      { shortcuts_paste_app: { installed: true, running: true }, updates_get_state: { kind: "available", version: "2.0.0", checkedAt: 1 } },
    );
    try {
      await booted(page, "history");
      const chip = await page.waitForSelector("[data-paste-clash]");
      equal(await chip.textContent(), "Shortcut shared with Paste");
      // The clash comes before the update chip.
      assert(!(await page.$("[data-update-chip]")), "one chip at a time");
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await chip.click();
      equal((await calls(page, (c) => c.cmd === "windows_open_settings")).map((c) => c.args), [{ section: "shortcuts" }]);
      // Dismissed for good: the update chip comes back.
      await page.evaluate(() => window.__fake.emit("settings:changed", { key: "ui.pasteAppNoticeDismissed", value: true }));
      await page.waitForSelector("[data-update-chip]");
    } finally {
      await close();
    }
  });

  test("D: the notice banner shows its texts as text, follows its event and dismisses", async () => {
    const notice = { id: "n-1", severity: "weird", title: "<b>Title</b>", body: '<img src=x onerror="window.__pwned=1">', url: "https://example.org/n" };
    const { page, close } = await history(
      { unpinned: 1 },
      { notice_get_active: notice, updates_get_state: { kind: "available", version: "2.0.0", checkedAt: 1 } },
    );
    try {
      await booted(page, "history");
      // The update chip of a updater that does not install by itself.
      await page.click('[data-update-chip="available"]');
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "updates_download"));
      await page.evaluate(() => window.__fake.emit("updates:state-changed", { kind: "ready-to-install", version: "2.0.0" }));
      await page.waitForSelector('[data-update-chip="ready-to-install"]:has-text("Relaunch to update")');
      const banner = await page.waitForSelector('[role="alert"]');
      equal(await banner.getAttribute("data-severity"), "weird");
      equal(await page.$$eval('[role="alert"] b, [role="alert"] img', (els) => els.length), 0);
      const text = await banner.textContent();
      assert(text.includes("<b>Title</b>") && text.includes("<img src=x"), text);
      equal(await page.evaluate(() => window.__pwned), undefined);
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.click("text=Learn more");
      await page.click('[aria-label="Dismiss notice"]');
      equal((await calls(page, (c) => c.cmd === "app_open_external" || c.cmd === "notice_dismiss")).map((c) => [c.cmd, c.args]), [
        ["app_open_external", { url: "https://example.org/n" }],
        ["notice_dismiss", { id: "n-1" }],
      ]);
      // The banner changes only when the core says so.
      assert(await page.$('[role="alert"]'), "still shown until the event");
      await page.evaluate(() => window.__fake.emit("notice:changed", null));
      await page.waitForFunction(() => !document.querySelector('[role="alert"]'));
      await page.evaluate(() => window.__fake.emit("notice:changed", { id: "n-2", severity: "critical", title: "T", body: "B" }));
      await page.waitForSelector('[role="alert"][data-severity="critical"]');
      assert(!(await page.$("text=Learn more")), "no link without url");
    } finally {
      await close();
    }
  });

  test("D: an event before the notice answer wins", async () => {
    const { page, close } = await history({ unpinned: 1, heldNotice: { id: "old", severity: "info", title: "Old", body: "" } });
    try {
      await booted(page, "history");
      await page.waitForFunction(() => window.__fake.listening("notice:changed") > 0 && typeof window.__releaseNotice === "function");
      await page.evaluate(() => window.__fake.emit("notice:changed", { id: "new", severity: "info", title: "New", body: "" }));
      await page.waitForSelector('[role="alert"]:has-text("New")');
      await page.evaluate(() => window.__releaseNotice());
      await page.waitForTimeout(100);
      equal(await page.$$eval('[role="alert"]', (els) => els.map((e) => e.textContent)), ["New×"]);
    } finally {
      await close();
    }
  });
}

export function registerHistoryOverlayTests({ test, open, booted, calls, assert, equal, patience }) {
  test("D: the Paste Stack strip button names its shortcut and opens the stack", async () => {
    const { page, close } = await open("?surface=history", {
      shell: true,
      setup: (p) =>
        p.addInitScript(() => {
          window.__fake.answers.shortcuts_list = [{ id: "paste-stack", status: "registered", accelerator: "Control+CommandOrControl+C" }];
        }).then(() => p.addInitScript(installHistory, { unpinned: 1 })),
    });
    try {
      await booted(page, "history");
      await page.hover('button[aria-label="Paste Stack"]');
      const tip = await page.waitForSelector('[role="tooltip"]:has-text("Paste Stack ·")');
      assert(/^Paste Stack · \S*C$/.test(await tip.textContent()), "the tooltip ends with the stack's key");
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.click('button[aria-label="Paste Stack"]');
      equal((await calls(page, (c) => c.cmd === "paste_stack_set_open")).map((c) => c.args), [{ open: true }]);
    } finally {
      await close();
    }
  });

  test("D: hovering the detail pane's capture age shows the local time of the copy", async () => {
    const { page, close } = await open("?surface=history", {
      shell: true,
      setup: (p) => p.addInitScript(installHistory, { unpinned: 1 }),
    });
    try {
      await booted(page, "history");
      // h0 was copied a minute before the page opened.
      const age = page.locator('[data-detail-id="h0"]').getByText(/^(1|2)m$/);
      await age.waitFor({ timeout: patience });
      const local = await page.evaluate(() => new Date(window.__rows.find((r) => r.id === "h0").capturedAt).toLocaleString());
      await age.hover();
      await page.waitForSelector(`[role="tooltip"]:text-is("${local}")`, { timeout: patience });
    } finally {
      await close();
    }
  });

  test("D: editing a text item saves it and copies it; a failed save keeps the editor; Escape saves nothing", async () => {
    const { page, close } = await open("?surface=history", {
      shell: true,
      setup: (p) => p.addInitScript(installHistory, { unpinned: 3 }),
    });
    try {
      await booted(page, "history");
      await page.click('[data-row-id="h1"]');
      await page.keyboard.press("Control+e");
      const editor = '[aria-label="Edit text"]';
      await page.waitForSelector(editor);
      assert(await page.$eval(editor, (el) => el === document.activeElement && el.selectionStart === el.value.length), "the editor has the focus, caret at the end");
      await page.evaluate(() => {
        window.__fake.calls.length = 0;
        window.__fake.answers.storage_set_text = () => Promise.reject({ code: "storage-error", message: "disk full" });
      });
      await page.keyboard.type(" edited");
      await page.keyboard.press("Control+Enter");
      await page.waitForSelector("text=Could not save the edit");
      equal(await page.$eval(editor, (el) => el.value), "row 1 edited", "the failed edit is still there");
      equal((await calls(page, (c) => c.cmd === "clipboard_write_item")).length, 0);
      await page.evaluate(() => {
        window.__fake.calls.length = 0;
        window.__fake.answers.storage_set_text = null;
      });
      await page.click('button[aria-label="Save the edit and copy it"]');
      await page.waitForSelector(editor, { state: "detached" });
      equal((await calls(page, (c) => c.cmd === "storage_set_text" || c.cmd === "clipboard_write_item")).map((c) => [c.cmd, c.args]), [
        ["storage_set_text", { id: "h1", text: "row 1 edited" }],
        ["clipboard_write_item", { id: "h1", plain: true }],
      ]);
      await page.keyboard.press("Control+e");
      await page.waitForSelector(editor);
      await page.keyboard.type(" again");
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.keyboard.press("Escape");
      await page.waitForSelector(editor, { state: "detached" });
      equal((await calls(page, (c) => c.cmd === "storage_set_text")).length, 0, "a cancelled edit is not saved");
    } finally {
      await close();
    }
  });

  test("D: on the standalone host the sample history filters by type and by text", async () => {
    const { page, log, close } = await open("?surface=history");
    try {
      await booted(page, "history");
      await page.waitForSelector("[data-row-id]");
      const all = await page.$$eval("[data-row-id]", (els) => els.length);
      await page.fill('[aria-label="Search clipboard history"]', "type:json ");
      await page.waitForFunction(
        (n) => {
          const rows = [...document.querySelectorAll("[data-row-id]")];
          return rows.length > 0 && rows.length < n && rows.every((r) => r.textContent.includes("JSON"));
        },
        all,
      );
      equal(await page.$$eval("[data-pill]", (els) => els.map((e) => e.getAttribute("data-pill"))), ["type:json"]);
      await page.fill('[aria-label="Search clipboard history"]', "no such text anywhere ");
      await page.waitForSelector("text=No matches");
      await page.click('button:has-text("Clear search")');
      await page.waitForFunction((n) => document.querySelectorAll("[data-row-id]").length === n, all);
      equal(log.errors, []);
    } finally {
      await close();
    }
  });

  test("D: the context menu files the selected item in a new collection and deletes all from its app", async () => {
    const { page, close } = await open("?surface=history", {
      shell: true,
      setup: (p) => p.addInitScript(installHistory, { unpinned: 3 }),
    });
    try {
      await page.evaluate(() => {
        window.__fake.answers.collections_create = ({ name }) => ({ id: "c-new", name, itemCount: 0, clipCount: 0, sortOrder: 0 });
      });
      await booted(page, "history");
      await page.waitForSelector('[data-row-id="h1"]');
      await page.click('[data-row-id="h1"]', { button: "right" });
      await page.click('[role="menuitem"]:has-text("Move to Collection…")');
      await page.waitForSelector('[aria-label="Filter collections"][placeholder="Name a collection"]');
      await page.keyboard.type("None");
      await page.waitForSelector('[role="option"][aria-disabled="true"]:has-text("Reserved name")');
      await page.fill('[aria-label="Filter collections"]', "Work");
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "collections_assign"));
      equal((await calls(page, (c) => c.cmd.startsWith("collections_"))).map((c) => [c.cmd, c.args]), [
        ["collections_create", { name: "Work" }],
        ["collections_assign", { itemId: "h1", collectionId: "c-new" }],
      ]);
      assert(!(await page.$("[data-collection-picker]")), "the picker closed");
      await page.click('[data-row-id="h2"]', { button: "right" });
      await page.evaluate(() => (window.__fake.calls.length = 0));
      await page.click('[role="menuitem"]:has-text("Delete all from Editor")');
      equal((await calls(page, (c) => c.cmd === "storage_clear")).map((c) => c.args), [{ filter: { sourceAppKeys: ["org.editor"] } }]);
      assert(!(await page.$('[role="menu"]')), "the menu closed");
    } finally {
      await close();
    }
  });
}
