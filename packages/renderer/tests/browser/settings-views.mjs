// The Settings window and the first-run wizard over the fake shell: every
// control writes its key with the exact value, conflicts and refusals show,
// the collections' order is written one request at a time, and the wizard
// records the end of onboarding once.

const DEFAULTS = {
  "shortcuts.smartPaste": "CommandOrControl+Shift+V",
  "shortcuts.openHistory": "CommandOrControl+Shift+H",
  "shortcuts.pauseToggle": null,
  "shortcuts.pasteStack": "Control+CommandOrControl+C",
  "shortcuts.pasteNext": "Control+CommandOrControl+V",
  "popup.placement": "window",
  "pasteStack.separator": "newline",
  "privacy.blocklist": [],
  "privacy.autoPurgeDays": null,
  "privacy.purgeSensitiveOnQuit": false,
  "privacy.skipConfidential": true,
  "privacy.skipTransient": true,
  "startup.runAtLogin": false,
  "tray.showCopiedIndicator": true,
  "updates.checkEnabled": true,
  "updates.autoInstall": true,
  "onboarding.completedAt": null,
  "theme.mode": "system",
  "actions.disabled": [],
  "ui.animateTransforms": true,
  "ui.pasteAppNoticeDismissed": false,
};

// The core's settings in the page: reads, writes that announce
// "settings:changed", and refusals for the keys in `window.__refuse`.
function installSettingsStore(initial) {
  const store = Object.assign({}, initial);
  window.__store = store;
  window.__refuse = {};
  const answers = window.__fake.answers;
  answers.settings_get = (args) => JSON.parse(JSON.stringify(args.key in store ? store[args.key] : null));
  answers.settings_set = (args) => {
    if (args.key in window.__refuse) return Promise.reject({ code: "invalid-argument", message: window.__refuse[args.key] });
    store[args.key] = args.value;
    setTimeout(() => window.__fake.emit("settings:changed", { key: args.key, value: args.value }));
    return null;
  };
}

export function registerSettingsTests({ test, open, booted, calls, equal, settled, assert }) {
  // A page over the fake shell with the settings store and extra answers
  // (installed by `script`, which runs in the page before it loads).
  async function withPage(query, { settings = {}, script, arg, reducedMotion = false, clock = false } = {}, body) {
    const { page, log, close } = await open(query, {
      shell: true,
      setup: async (p) => {
        if (reducedMotion) await p.emulateMedia({ reducedMotion: "reduce" });
        if (clock) await p.clock.install();
        await p.addInitScript(installSettingsStore, { ...DEFAULTS, ...settings });
        if (script) await p.addInitScript(script, arg ?? null);
      },
    });
    try {
      await body(page, log);
      equal(log.errors, [], "page errors");
    } finally {
      await close();
    }
  }

  test("Settings: the notice banner sits under the title strip and shows its texts as text", async () => {
    const notice = { id: "n-7", severity: "info", title: "<i>Heads up</i>", body: "Body <b>text</b>" };
    await withPage("?surface=settings", { script: (n) => (window.__fake.answers.notice_get_active = n), arg: notice }, async (page) => {
      const banner = await page.waitForSelector('[data-view="settings"] [role="alert"]');
      const text = await banner.textContent();
      assert(text.includes("<i>Heads up</i>") && text.includes("Body <b>text</b>"), text);
      equal(await page.$$eval('[role="alert"] i, [role="alert"] b', (els) => els.length), 0);
      // Between the title strip and the sections.
      const order = await page.evaluate(() => {
        const strip = document.querySelector("[data-shell-drag-region]");
        const alert = document.querySelector('[role="alert"]');
        const nav = document.querySelector('nav[aria-label="Settings sections"]');
        const follows = (a, b) => Boolean(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING);
        return follows(strip, alert) && follows(alert, nav);
      });
      equal(order, true);
    });
  });

  const sets = async (page, key) =>
    (await calls(page, (c) => c.cmd === "settings_set" && (key === undefined || c.args.key === key))).map((c) =>
      key === undefined ? [c.args.key, c.args.value] : c.args.value,
    );
  const emit = async (page, event, payload) => {
    await page.waitForFunction((e) => window.__fake.listening(e) > 0, event);
    await page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  };
  const text = (page, selector) => page.locator(selector).innerText();

  test("Settings: the first section, the sidebar keys and navigation events", async () => {
    for (const [query, label] of [
      ["?surface=settings&section=privacy", "Privacy"],
      ["?surface=settings&section=bogus", "General"],
      ["?surface=settings", "General"],
    ]) {
      await withPage(query, {}, async (page) => {
        await booted(page, "settings");
        await page.waitForSelector(`h2:text-is("${label}")`);
        equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-current")), "page");
        equal(await page.evaluate(() => document.activeElement?.textContent), label);
      });
    }
    await withPage("?surface=settings&section=shortcuts", {}, async (page) => {
      await booted(page, "settings");
      const nav = page.getByRole("navigation", { name: "Settings sections" });
      const current = async () => (await nav.locator('[aria-current="page"]').innerText()).trim();
      equal(await nav.locator('[tabindex="0"]').count(), 1);
      await page.keyboard.press("ArrowUp");
      equal(await current(), "General");
      await page.keyboard.press("ArrowUp");
      equal(await current(), "General", "no wrap at the top");
      await page.keyboard.press("End");
      equal(await current(), "About");
      await page.keyboard.press("ArrowDown");
      equal(await current(), "About", "no wrap at the end");
      await page.keyboard.press("Home");
      equal(await current(), "General");
      await nav.getByRole("button", { name: "Shortcuts" }).click();
      await emit(page, "settings:navigate", "about");
      await page.waitForSelector('h2:text-is("About")');
      equal(await page.evaluate(() => document.activeElement?.textContent), "About");
    });
  });

  test("Settings: every section and the wizard's steps show on the standalone host", async () => {
    const { page, log, close } = await open("?surface=settings");
    try {
      await booted(page, "settings");
      for (const label of ["General", "Shortcuts", "Pasting", "Actions", "Collections", "Privacy", "About"]) {
        await page.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name: label }).click();
        await page.waitForSelector(`h2:text-is("${label}")`);
      }
      await page.getByRole("button", { name: "View" }).click();
      await page.getByRole("heading", { name: "MIT" }).waitFor();
      equal(log.errors, [], "page errors");
      equal(log.console.filter((l) => l.startsWith("error")), [], "console errors");
    } finally {
      await close();
    }
    const wizard = await open("?surface=firstrun&mode=wizard");
    try {
      await booted(wizard.page, "firstrun");
      for (const label of ["Get started", "Continue", "Continue", "Continue"]) await wizard.page.getByRole("button", { name: label }).click();
      await wizard.page.getByRole("heading", { name: "You’re all set." }).waitFor();
      equal(wizard.log.errors, [], "page errors");
    } finally {
      await wizard.close();
    }
  });

  test("Settings: General writes its keys and words the Accessibility row", async () => {
    await withPage(
      "?surface=settings",
      {
        script: () => {
          window.__fake.answers.permissions_query = "denied";
          window.__fake.answers.updates_get_state = { kind: "idle" };
        },
      },
      async (page) => {
        await booted(page, "settings");
        await page.getByRole("switch", { name: "Run Tervo at login" }).click();
        await page.getByRole("radio", { name: "Dark" }).click();
        await page.getByRole("switch", { name: "Show tray pulse on capture" }).click();
        await page.getByRole("switch", { name: "Animate transform previews" }).click();
        const auto = page.getByRole("switch", { name: "Download and install updates automatically" });
        equal(await auto.isDisabled(), false);
        await page.getByRole("switch", { name: "Check for updates automatically" }).click();
        await page.waitForFunction(() =>
          document.querySelector('[role="switch"][aria-label="Download and install updates automatically"]')?.disabled,
        );
        equal(await auto.isChecked(), true, "the value is kept");
        equal(await page.getByRole("radio", { name: "Dark" }).getAttribute("aria-checked"), "true");
        equal(await sets(page), [
          ["startup.runAtLogin", true],
          ["theme.mode", "dark"],
          ["tray.showCopiedIndicator", false],
          ["ui.animateTransforms", false],
          ["updates.checkEnabled", false],
        ]);
        // Without XTEST there is nothing to open: the row says why, with no button.
        await page.getByText("This X server has no XTEST extension", { exact: false }).waitFor();
        await page.getByText("Unavailable", { exact: true }).waitFor();
        equal(await page.getByRole("button", { name: "Open System Settings" }).count(), 0);
      },
    );
    for (const [status, present, control] of [
      ["not-applicable", false, null],
      ["not-determined", true, null],
      ["granted", true, "Available"],
    ]) {
      await withPage("?surface=settings", { script: (s) => (window.__fake.answers.permissions_query = s), arg: status }, async (page) => {
        await booted(page, "settings");
        await page.getByRole("switch", { name: "Run Tervo at login" }).waitFor();
        await page.waitForTimeout(50);  // time for a heading that should not be there to show
        await settled(() => page.getByRole("heading", { name: "Permissions" }).count(), present ? 1 : 0, status);
        if (control) equal(await page.getByRole("button", { name: control, exact: true }).count(), 1, status);
        equal(await page.getByText("no XTEST extension", { exact: false }).count(), 0, status);
      });
    }
  });

  test("Settings: the update row follows the update state", async () => {
    await withPage(
      "?surface=settings",
      {
        script: () => {
          window.__fake.answers.updates_get_state = {
            reject: { code: "unavailable", message: "Updates apply to installed copies only." },
          };
          window.__fake.answers.app_get_release_host = "updates.example.org";
        },
      },
      async (page) => {
        await booted(page, "settings");
        await page.getByRole("button", { name: "Not available in this copy" }).waitFor();
        // The host the installed copy reads, not a fixed one.
        await page.getByText("Checks updates.example.org at launch", { exact: false }).waitFor();
        await page.getByText("Updates apply to installed copies only.").waitFor();
        const status = page.locator("[data-update-state]");
        for (const [state, wanted] of [
          [{ kind: "downloading", version: "2.1.0", progressPercent: 42 }, ["Downloading 2.1.0… 42%"]],
          [{ kind: "available", version: "2.1.0" }, ["Download 2.1.0"]],
          [{ kind: "up-to-date" }, ["Up to date", "Check again"]],
        ]) {
          await emit(page, "updates:state-changed", state);
          for (const name of wanted) await status.getByRole("button", { name, exact: true }).waitFor();
        }
        equal(await status.getByRole("button", { name: "Up to date" }).isDisabled(), true);
        await page.getByRole("button", { name: "Check again" }).click();
        await emit(page, "updates:state-changed", { kind: "available", version: "2.1.0" });
        await page.getByRole("button", { name: "Download 2.1.0" }).click();
        await emit(page, "updates:state-changed", { kind: "error", phase: "download", reason: "timed-out" });
        await page.getByText("The download timed out.").waitFor();
        await emit(page, "updates:state-changed", { kind: "error", phase: "check", reason: "server" });
        await page.getByText("updates.example.org didn’t send back usable update information.").waitFor();
        equal(await status.innerText(), "Try again");
        const sent = (await calls(page)).map((c) => c.cmd).filter((c) => c.startsWith("updates_"));
        equal(sent, ["updates_get_state", "updates_check_now", "updates_download"]);
      },
    );
  });

  test("Settings: shortcuts record, clear, show conflicts and refusals", async () => {
    await withPage(
      "?surface=settings&section=shortcuts",
      {
        script: () => {
          window.__fake.answers.shortcuts_list = [
            { id: "smart-paste", accelerator: "CommandOrControl+Shift+V", status: "registered" },
            { id: "open-history", accelerator: "CommandOrControl+Shift+H", status: "conflict", conflictReason: "" },
            { id: "pause-toggle", accelerator: null, status: "unset" },
            { id: "paste-stack", accelerator: "Control+CommandOrControl+C", status: "conflict", conflictReason: "taken by Files" },
            { id: "paste-next", accelerator: "Control+CommandOrControl+V", status: "standby" },
          ];
        },
      },
      async (page) => {
        await booted(page, "settings");
        await page.getByText("Tervo couldn’t register this shortcut.", { exact: true }).waitFor();
        await page.getByText("Tervo couldn’t register this shortcut (taken by Files).").waitFor();
        await page.getByText("Pastes the next clip while the panel is open.").waitFor();
        equal(await page.getByText("Opens the Smart Paste popup.").count(), 1);

        await page.getByRole("button", { name: "Pause / Resume shortcut" }).click();
        await page.keyboard.press("KeyP");
        equal(await page.getByRole("button", { name: "Pause / Resume shortcut" }).innerText(), "Press shortcut… (Esc)");
        await page.keyboard.press("Control+Alt+KeyP");
        await page.getByRole("button", { name: "Pause / Resume shortcut" }).filter({ hasText: "Ctrl+Alt+P" }).waitFor();
        await page.getByRole("button", { name: "Open History shortcut" }).click();
        await page.keyboard.press("Escape");
        const historyRow = page.locator("div", { has: page.getByRole("button", { name: "Open History shortcut" }) }).last();
        await historyRow.getByRole("button", { name: "Clear shortcut" }).click();
        await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "settings_set").length === 2);
        equal(await sets(page), [
          ["shortcuts.pauseToggle", "Control+Alt+P"],
          ["shortcuts.openHistory", null],
        ]);

        // The core refuses: the message shows and the stored value comes back.
        await page.evaluate(() => (window.__refuse["shortcuts.pasteNext"] = "invalid accelerator: unknown key"));
        await page.getByRole("button", { name: "Paste next shortcut" }).click();
        await page.keyboard.press("Control+Alt+KeyN");
        await page.getByRole("alert").filter({ hasText: "invalid accelerator: unknown key" }).waitFor();
        await page.getByRole("button", { name: "Paste next shortcut" }).filter({ hasText: "Ctrl+Super+V" }).waitFor();

        // A state event replaces its registration.
        await emit(page, "shortcuts:state-changed", { id: "open-history", accelerator: null, status: "unset" });
        await page.getByText("Brings up the History window.").waitFor();
        equal(await page.getByText("Tervo couldn’t register this shortcut.", { exact: true }).count(), 0);
      },
    );
  });

  test("Settings: the Paste-app notice switches or dismisses, and a conflict takes its place", async () => {
    const clash = () => {
      window.__fake.answers.shortcuts_paste_app = { installed: true, running: false };
      window.__fake.answers.shortcuts_list = [{ id: "smart-paste", accelerator: "CommandOrControl+Shift+V", status: "registered" }];
    };
    const notice = "The Paste app you have installed also opens on Super+Shift+V by default, so Smart Paste may paste nothing.";
    await withPage("?surface=settings&section=shortcuts", { script: clash }, async (page) => {
      await booted(page, "settings");
      await page.getByText(notice).waitFor();
      await page.getByRole("button", { name: "Use Ctrl+Alt+V" }).click();
      await page.getByText("Opens the Smart Paste popup.").waitFor();
      equal(await sets(page), [["shortcuts.smartPaste", "Control+Alt+V"]]);
    });
    await withPage("?surface=settings&section=shortcuts", { script: clash, settings: { "shortcuts.smartPaste": "Shift+CmdOrCtrl+V" } }, async (page) => {
      await booted(page, "settings");
      await page.getByRole("button", { name: "Paste uses another shortcut" }).click();
      await page.getByText("Opens the Smart Paste popup.").waitFor();
      equal(await sets(page), [["ui.pasteAppNoticeDismissed", true]]);
    });
    await withPage(
      "?surface=settings&section=shortcuts",
      {
        script: () => {
          window.__fake.answers.shortcuts_paste_app = { installed: true, running: true };
          window.__fake.answers.shortcuts_list = [
            { id: "smart-paste", accelerator: "CommandOrControl+Shift+V", status: "conflict", conflictReason: "in use" },
          ];
        },
      },
      async (page) => {
        await booted(page, "settings");
        await page.getByText("Tervo couldn’t register this shortcut (in use).").waitFor();
        await page.waitForTimeout(100);
        equal(await page.getByText(notice).count(), 0);
      },
    );
  });

  test("Settings: Pasting and Privacy write their keys with the exact values", async () => {
    await withPage("?surface=settings&section=pasting", {}, async (page) => {
      await booted(page, "settings");
      await page.getByRole("combobox", { name: "Popup placement" }).selectOption("screen");
      await page.getByRole("combobox", { name: "Paste all puts between clips" }).selectOption("commaSpace");
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "settings_set").length === 2);
      equal(await sets(page), [
        ["popup.placement", "screen"],
        ["pasteStack.separator", "commaSpace"],
      ]);
    });
    await withPage("?surface=settings&section=privacy", { settings: { "privacy.autoPurgeDays": 45 } }, async (page) => {
      await booted(page, "settings");
      const purge = page.getByRole("combobox", { name: "Auto-purge old items" });
      await purge.waitFor();
      equal(await purge.inputValue(), "45");
      equal(await purge.locator("option").last().innerText(), "After 45 days");
      await purge.selectOption("7");
      await purge.selectOption("never");
      await page.getByRole("switch", { name: "Ignore confidential clipboard content" }).click();
      await page.getByRole("switch", { name: "Ignore transient clipboard content" }).click();
      await page.getByRole("switch", { name: "Purge secret-bearing items on quit" }).click();
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "settings_set").length === 5);
      equal(await sets(page), [
        ["privacy.autoPurgeDays", 7],
        ["privacy.autoPurgeDays", null],
        ["privacy.skipConfidential", false],
        ["privacy.skipTransient", false],
        ["privacy.purgeSensitiveOnQuit", true],
      ]);
      // A refused value shows the core's text and keeps the stored one.
      await page.evaluate(() => (window.__refuse["privacy.autoPurgeDays"] = "value out of range"));
      await purge.selectOption("365");
      await page.getByRole("alert").filter({ hasText: "value out of range" }).waitFor();
      await page.waitForFunction(() => document.querySelector('select[aria-label="Auto-purge old items"]').value === "never");
    });
  });

  test("Settings: the blocklist resolves, adds from the picker and removes", async () => {
    await withPage(
      "?surface=settings&section=privacy",
      {
        settings: {
          "privacy.blocklist": [
            { match: "appKey", value: "proton-pass*" },
            { match: "appKey", value: "slack", label: "Slack" },
            { match: "appName", value: "Terminal" },
          ],
        },
        script: () => {
          const answers = window.__fake.answers;
          answers.blocklist_resolve = (args) =>
            args.entries.map((e) =>
              e.value === "proton-pass*"
                ? { installed: false, iconUrl: null, label: null }
                : { installed: true, iconUrl: null, label: e.value === "Terminal" ? "GNOME Terminal" : "Slack" },
            );
          window.__picks = [{ appKey: "slack", label: "Slack again" }, null, { appKey: "keepassxc", label: "KeePassXC" }];
          answers.blocklist_pick_app = () => window.__picks.shift();
        },
      },
      async (page) => {
        await booted(page, "settings");
        await page.getByText("Not installed").waitFor();
        const rows = page.locator("li", { has: page.getByRole("button", { name: /^Remove / }) });
        equal(await rows.allInnerTexts(), ["Slack\n×", "GNOME Terminal\n×", "Proton Pass\nNot installed\n×"].map((t) => t));
        const add = page.getByRole("button", { name: "+ Add App…" });
        await add.click();
        await add.click();
        await add.click();
        await page.getByText("KeePassXC", { exact: true }).waitFor();
        await page.getByRole("button", { name: "Remove Proton Pass from blocklist" }).click();
        await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "settings_set").length === 2);
        const written = await sets(page, "privacy.blocklist");
        equal(written[0].length, 4, "only the new application is added");
        equal(written[0][3], { match: "appKey", value: "keepassxc", label: "KeePassXC" });
        equal(written[1].map((e) => e.value), ["slack", "Terminal", "keepassxc"]);
      },
    );
    await withPage("?surface=settings&section=privacy", {}, async (page) => {
      await booted(page, "settings");
      await page.getByText("No apps blocked.").waitFor();
    });
  });

  test("Settings: export and clear history", async () => {
    await withPage(
      "?surface=settings&section=privacy",
      {
        script: () => {
          window.__exports = ["/home/me/Documents/tervo-history.json", null, { reject: { code: "internal", message: "disk full" } }];
          window.__fake.answers.storage_export_history = () => {
            const next = window.__exports.shift();
            return next && typeof next === "object" ? Promise.reject(next.reject) : next;
          };
        },
      },
      async (page) => {
        await booted(page, "settings");
        const exportButton = page.getByRole("button", { name: "Export…" });
        await exportButton.click();
        await page.getByText("Saved to tervo-history.json.").waitFor();
        await exportButton.click();
        await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "storage_export_history").length === 2);
        await page.waitForTimeout(50);
        equal(await page.getByText("Saved to", { exact: false }).count(), 0, "a cancelled dialog leaves no status");
        await exportButton.click();
        await page.getByText("Could not export your history.").waitFor();

        await page.getByRole("button", { name: "Clear History…" }).click();
        const dialog = page.getByRole("dialog", { name: "Clear History?" });
        await dialog.waitFor();
        equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel", "a destructive dialog focuses Cancel");
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        await page.getByRole("button", { name: "Clear History…" }).click();
        await dialog.getByRole("button", { name: "Clear History" }).click();
        await dialog.waitFor({ state: "detached" });
        const cleared = await calls(page, (c) => c.cmd === "storage_clear");
        equal(cleared.length, 1);
        equal(cleared[0].args.filter, undefined, "no filter");
      },
    );
  });

  test("Settings: actions switch on and off, with the redaction confirmed", async () => {
    const catalog = [
      {
        id: "engine:prettify-json",
        label: "Prettify JSON",
        description: "Re-indents JSON.",
        category: "format",
        safetyCritical: false,
        examples: [
          { label: "Object", before: '{"a":1}', after: '{\n  "a": 1\n}' },
          { label: "Object", before: "[1]", after: "[\n  1\n]" },
        ],
      },
      {
        id: "engine:strip-ansi",
        label: "Strip colour codes",
        description: "Removes terminal colours.",
        category: "text",
        safetyCritical: false,
        examples: [
          { label: "Red", before: "\u001b[31mred\u001b[0m\tx", after: "red\tx" },
          { label: "Bold", before: "\u001b[1mb", after: "b" },
        ],
      },
      { id: "engine:redact-secrets", label: "Redact secrets", description: "Hides secrets.", category: "privacy", safetyCritical: true, examples: [] },
    ];
    await withPage(
      "?surface=settings&section=actions",
      { settings: { "actions.disabled": ["engine:unknown"] }, script: (c) => (window.__fake.answers.actions_catalog = c), arg: catalog },
      async (page) => {
        await booted(page, "settings");
        equal(await page.locator("h3").allInnerTexts(), ["Format", "Text", "Privacy"]);
        await page.getByRole("switch", { name: "Prettify JSON" }).click();
        await page.getByRole("switch", { name: "Redact secrets" }).click();
        const dialog = page.getByRole("dialog", { name: "Stop offering to redact secrets?" });
        await dialog.waitFor();
        await dialog.getByRole("button", { name: "Cancel" }).click();
        await dialog.waitFor({ state: "detached" });
        equal(await page.getByRole("switch", { name: "Redact secrets" }).isChecked(), true);
        await page.getByRole("switch", { name: "Redact secrets" }).click();
        await dialog.getByRole("button", { name: "Disable" }).click();
        await page.getByRole("switch", { name: "Prettify JSON" }).click();
        await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "settings_set").length === 3);
        equal(await sets(page, "actions.disabled"), [
          ["engine:unknown", "engine:prettify-json"],
          ["engine:unknown", "engine:prettify-json", "engine:redact-secrets"],
          ["engine:unknown", "engine:redact-secrets"],
        ]);

        // Examples: captions only when the labels differ; control pictures.
        const toggle = page.getByRole("button", { name: "Show all examples" });
        await toggle.click();
        await page.getByRole("button", { name: "Hide all examples" }).waitFor();
        equal(await page.locator("#action-examples-engine\\:prettify-json").innerText().then((t) => t.includes("Object")), false);
        const ansi = page.locator("#action-examples-engine\\:strip-ansi");
        // Drawn by name: stock fonts have no control pictures.
        equal(await ansi.locator("mark").allInnerTexts(), ["ESC", "ESC", "ESC"]);
        equal(await ansi.locator("mark").first().getAttribute("aria-label"), "␛");
        assert((await ansi.innerText()).includes("Red") && (await ansi.innerText()).includes("Bold"), "captions shown");
        const button = page.getByRole("button", { name: "Hide example" }).first();
        equal(await button.getAttribute("aria-controls"), "action-examples-engine:prettify-json");
        await button.click();
        await page.getByRole("button", { name: "Show all examples" }).waitFor();
      },
    );
  });

  test("Settings: About shows the version and opens the changelog and licences", async () => {
    await withPage(
      "?surface=settings&section=about",
      {
        script: () => {
          const a = window.__fake.answers;
          a.app_get_version = { app: "1.10.0", engine: "3.2.1" };
          a.app_get_support_email = "support@tervo.app";
          a.app_get_attributions = { licenses: [{ spdx: "MIT", text: "Permission is hereby granted", packages: [{ name: "react", version: "19.1.0" }] }] };
        },
      },
      async (page) => {
        await booted(page, "settings");
        await page.getByText("Tervo 1.10.0").waitFor();
        await page.getByText("3.2.1").waitFor();
        await page.getByRole("button", { name: "tervo.app/changelog" }).click();
        await page.getByRole("button", { name: "support@tervo.app" }).click();
        await page.getByRole("button", { name: "View" }).click();
        await page.getByText("react 19.1.0").waitFor();
        await page.getByRole("button", { name: "‹ About" }).click();
        await page.getByText("Tervo 1.10.0").waitFor();
        equal((await calls(page, (c) => c.cmd === "app_open_external"))[0].args, { url: "https://tervo.app/changelog" });
        equal((await calls(page, (c) => c.cmd === "app_contact_support")).length, 1);
      },
    );
  });

  // ---- collections -----------------------------------------------------------

  const FOUR = [
    { id: "c1", name: "Work", itemCount: 3, clipCount: 3, sortOrder: 0 },
    { id: "c2", name: "Home", itemCount: 0, clipCount: 0, sortOrder: 1 },
    { id: "c3", name: "Code", itemCount: 1, clipCount: 1, sortOrder: 2 },
    { id: "c4", name: "Misc", itemCount: 0, clipCount: 0, sortOrder: 3 },
  ];
  function collectionsHost(list) {
    const answers = window.__fake.answers;
    window.__collections = list;
    answers.collections_list = () => window.__collections;
    // Each reorder waits until the test lets it go.
    window.__reorders = [];
    answers.collections_reorder = (args) =>
      new Promise((resolve, reject) => window.__reorders.push({ ids: args.ids, resolve, reject }));
    answers.collections_create = (args) => ({ id: "c9", name: args.name, itemCount: 0, clipCount: 0, sortOrder: 9 });
    answers.collections_rename = (args) =>
      args.name === "Taken" ? Promise.reject({ code: "invalid-argument", message: "exists" }) : { id: args.id, name: args.name };
    answers.storage_count = () => 3;
  }
  const names = (page) => page.locator('button[aria-label^="Rename "]').allInnerTexts();
  const reorders = (page) => page.evaluate(() => window.__reorders.map((r) => r.ids));

  test("Collections: quick reorders collapse into one request in flight and the latest order", async () => {
    await withPage("?surface=settings&section=collections", { script: collectionsHost, arg: FOUR }, async (page) => {
      await booted(page, "settings");
      await page.getByRole("button", { name: "Reorder Work" }).focus();
      for (let i = 0; i < 3; i++) await page.keyboard.press("Alt+ArrowDown");
      equal(await names(page), ["Home", "Code", "Misc", "Work"]);
      equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Reorder Work");
      equal(await reorders(page), [["c2", "c1", "c3", "c4"]], "one request in flight");
      await page.keyboard.press("Alt+ArrowDown");
      equal(await names(page), ["Home", "Code", "Misc", "Work"], "the end does nothing");
      await page.evaluate(() => window.__reorders[0].resolve(null));
      await page.waitForFunction(() => window.__reorders.length === 2);
      equal((await reorders(page))[1], ["c2", "c3", "c4", "c1"]);
      // The final request fails with nothing queued: the host's order returns.
      await page.evaluate(() => window.__reorders[1].reject({ code: "storage-error", message: "busy" }));
      await page.getByRole("status").filter({ hasText: "Couldn’t save the new order." }).waitFor();
      equal(await names(page), ["Work", "Home", "Code", "Misc"]);
    });
  });

  test("Collections: a pointer drag moves a row and Escape leaves the order", async () => {
    await withPage("?surface=settings&section=collections", { script: collectionsHost, arg: FOUR }, async (page) => {
      await booted(page, "settings");
      const handle = page.getByRole("button", { name: "Reorder Work" });
      const box = await handle.boundingBox();
      const rowHeight = (await page.locator("li", { has: handle }).boundingBox()).height;
      await page.mouse.move(box.x + 4, box.y + 4);
      await page.mouse.down();
      await page.mouse.move(box.x + 4, box.y + 4 + rowHeight * 1.2, { steps: 4 });
      await page.keyboard.press("Escape");
      await page.mouse.up();
      await page.waitForTimeout(250);
      equal(await reorders(page), [], "Escape changes nothing");
      equal(await names(page), ["Work", "Home", "Code", "Misc"]);

      await page.mouse.move(box.x + 4, box.y + 4);
      await page.mouse.down();
      await page.mouse.move(box.x + 4, box.y + 4 + rowHeight * 2.1, { steps: 5 });
      equal(await page.evaluate(() => document.body.style.cursor), "grabbing");
      await page.mouse.up();
      await page.waitForFunction(() => window.__reorders.length === 1);
      equal(await reorders(page), [["c2", "c3", "c1", "c4"]]);
      equal(await names(page), ["Home", "Code", "Work", "Misc"]);
    });
  });

  test("Collections: create, rename and the name checks", async () => {
    await withPage("?surface=settings&section=collections", { script: collectionsHost, arg: FOUR }, async (page) => {
      await booted(page, "settings");
      const field = () => page.getByRole("textbox");
      for (const [typed, problem] of [
        ["HOME", "Already exists"],
        ["None", "Reserved name"],
      ]) {
        await page.getByRole("button", { name: "Rename Work" }).click();
        await field().fill(typed);
        await page.keyboard.press("Enter");
        await page.getByText(problem, { exact: true }).waitFor();
        equal(await field().getAttribute("aria-invalid"), "true");
        await page.keyboard.press("Escape");
      }
      for (const typed of ["Work", "   "]) {
        await page.getByRole("button", { name: "Rename Work" }).click();
        await field().fill(typed);
        await page.keyboard.press("Enter");
        await field().waitFor({ state: "detached" });
      }
      await page.getByRole("button", { name: "Rename Work" }).click();
      await field().fill("Taken");
      await page.keyboard.press("Enter");
      await page.getByText("Already exists", { exact: true }).waitFor();
      await field().fill("  Jobs ");
      await page.keyboard.press("Enter");
      await field().waitFor({ state: "detached" });

      await page.getByRole("button", { name: "+ New Collection…" }).click();
      equal(await field().getAttribute("placeholder"), "Collection name");
      equal(await field().getAttribute("maxlength"), "64");
      await field().fill("Recipes");
      await field().blur();
      await field().waitFor({ state: "detached" });
      const sent = (await calls(page, (c) => c.cmd.startsWith("collections_") && c.cmd !== "collections_list")).map((c) => [c.cmd, c.args]);
      equal(sent, [
        ["collections_rename", { id: "c1", name: "Taken" }],
        ["collections_rename", { id: "c1", name: "Jobs" }],
        ["collections_create", { name: "Recipes" }],
      ]);
    });
  });

  test("Collections: deleting asks only for a collection with items, with its purge text", async () => {
    await withPage(
      "?surface=settings&section=collections",
      { script: collectionsHost, arg: FOUR, settings: { "privacy.autoPurgeDays": 30, "privacy.purgeSensitiveOnQuit": false } },
      async (page) => {
        await booted(page, "settings");
        await page.getByRole("button", { name: "Delete Home" }).click();
        await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "collections_remove"));
        equal(await page.getByRole("dialog").count(), 0);
        await page.getByRole("button", { name: "Delete Work" }).click();
        const dialog = page.getByRole("dialog", { name: "Delete “Work”?" });
        await dialog.waitFor();
        equal(
          await dialog.locator("p").innerText(),
          "Its 3 items stay in your history and become uncollected. All of them are older than 30 days, so auto-purge will delete them within the hour.",
        );
        const count = (await calls(page, (c) => c.cmd === "storage_count"))[0].args.query;
        equal([count.collections, count.pinned, typeof count.capturedBefore], [["c1"], false, "number"]);
        await dialog.getByRole("button", { name: "Delete" }).click();
        await dialog.waitFor({ state: "detached" });
        equal((await calls(page, (c) => c.cmd === "collections_remove")).map((c) => c.args.id), ["c2", "c1"]);
      },
    );
  });

  // ---- the first-run wizard ----------------------------------------------------

  const completions = async (page) => (await sets(page, "onboarding.completedAt")).length;

  test("First run: an onboarded user's window closes itself without the wizard", async () => {
    await withPage("?surface=firstrun&mode=wizard", { settings: { "onboarding.completedAt": 1700000000000 } }, async (page) => {
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "windows_close_self"));
      equal(await page.getByRole("button", { name: "Get started" }).count(), 0);
      equal((await calls(page, (c) => c.cmd === "windows_close_self")).length, 1);
    });
  });

  test("First run: a copy that does not update itself says so instead of promising it", async () => {
    const promise = "When a new version is available, Tervo downloads and installs it automatically.";
    for (const [answer, said] of [
      [{ kind: "idle" }, promise],
      [{ reject: { code: "unavailable", message: "This build of Tervo doesn’t update itself." } }, "This build of Tervo doesn’t update itself."],
    ]) {
      await withPage("?surface=firstrun&mode=wizard", { script: (a) => (window.__fake.answers.updates_get_state = a), arg: answer }, async (page) => {
        await booted(page, "firstrun");
        await page.getByRole("button", { name: "Get started" }).click();
        await page.getByRole("button", { name: "Continue" }).click();
        await page.getByRole("heading", { name: "A couple of preferences." }).waitFor();
        await page.getByText(said, { exact: false }).waitFor();
        if (said !== promise) equal(await page.getByText(promise, { exact: false }).count(), 0);
      });
    }
  });

  test("First run: skip and done write onboarding.completedAt once and close", async () => {
    await withPage("?surface=firstrun&mode=wizard", {}, async (page) => {
      await booted(page, "firstrun");
      await page.getByRole("button", { name: "Get started" }).click();
      await page.getByRole("heading", { name: "Let Tervo paste for you." }).waitFor();
      const skip = page.getByRole("button", { name: "Skip for now" });
      await skip.click();
      await skip.click({ force: true }).catch(() => {});
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "windows_close_self"));
      equal(await completions(page), 1);
      const [value] = await sets(page, "onboarding.completedAt");
      assert(typeof value === "number" && Math.abs(value - Date.now()) < 60_000, `a time in ms: ${value}`);
      equal(await page.getByRole("button", { name: "Back" }).isDisabled(), true, "disabled while finishing");
    });
    await withPage("?surface=firstrun&mode=wizard", {}, async (page) => {
      await booted(page, "firstrun");
      for (const label of ["Get started", "Continue", "Continue", "Continue"]) await page.getByRole("button", { name: label }).click();
      await page.getByRole("heading", { name: "You’re all set." }).waitFor();
      await page.getByRole("button", { name: "Back" }).click();
      await page.getByRole("heading", { name: "Try Smart Paste now." }).waitFor();
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByRole("button", { name: "Done" }).click();
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "windows_close_self"));
      equal(await completions(page), 1);
    });
    // A failed write still closes the window.
    await withPage("?surface=firstrun&mode=wizard", {}, async (page) => {
      await booted(page, "firstrun");
      await page.evaluate(() => (window.__refuse["onboarding.completedAt"] = "storage busy"));
      await page.getByRole("button", { name: "Get started" }).click();
      await page.getByRole("button", { name: "Skip for now" }).click();
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "windows_close_self"));
    });
  });

  test("First run: preferences, the permission card and the final shortcuts", async () => {
    await withPage(
      "?surface=firstrun&mode=wizard",
      {
        script: () => {
          const a = window.__fake.answers;
          a.permissions_query = "not-determined";
          a.permissions_request = "granted";
          a.shortcuts_list = [
            { id: "smart-paste", accelerator: "CommandOrControl+Shift+V", status: "registered" },
            { id: "open-history", accelerator: "CommandOrControl+Shift+H", status: "conflict" },
            { id: "paste-stack", accelerator: null, status: "unset" },
          ];
        },
      },
      async (page) => {
        await booted(page, "firstrun");
        await page.getByRole("button", { name: "Get started" }).click();
        await page.getByText("Pasting isn’t set up yet").waitFor();
        await page.getByRole("button", { name: "Check access" }).click();
        await page.getByText("Tervo can paste for you").waitFor();
        await page.getByRole("button", { name: "Continue" }).click();
        await page.getByRole("switch", { name: "Run Tervo at login" }).click();
        await page.getByRole("switch", { name: "Check for updates automatically" }).click();
        await page.getByRole("button", { name: "Continue" }).click();
        await page.getByRole("button", { name: "Continue" }).click();
        await page.locator("kbd", { hasText: "Super+Shift+V" }).waitFor();
        await page.getByText("Super+Shift+H isn’t available").waitFor();
        await page.getByText("No shortcut set yet").waitFor();
        await page.getByRole("button", { name: "Paste Stack shortcut" }).click();
        await page.keyboard.press("Control+Alt+KeyS");
        await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "settings_set").length === 3);
        equal(await sets(page), [
          ["startup.runAtLogin", true],
          ["updates.checkEnabled", false],
          ["shortcuts.pasteStack", "Control+Alt+S"],
        ]);
        await emit(page, "shortcuts:state-changed", { id: "paste-stack", accelerator: "Control+Alt+S", status: "registered" });
        await page.waitForFunction(() => !document.querySelector('[aria-label="Paste Stack shortcut"]'));
        await page.getByRole("button", { name: "Browse everything Tervo can do" }).click();
        await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "windows_close_self"));
        equal((await calls(page, (c) => c.cmd === "windows_open_settings"))[0].args, { section: "actions" });
        equal((await calls(page, (c) => c.cmd === "permissions_request"))[0].args, { permission: "accessibility" });
      },
    );
  });

  const toTry = async (page) => {
    await booted(page, "firstrun");
    for (const label of ["Get started", "Continue", "Continue"]) await page.getByRole("button", { name: label }).click();
    await page.getByRole("heading", { name: "Try Smart Paste now." }).waitFor();
  };
  const textItem = (text) => ({ id: `t-${text.length}`, kind: "text", text, capturedAt: 1, updatedAt: 1, pinned: false, collectionId: null });

  test("First run: the try panel follows copies and the Smart Paste shortcut", async () => {
    const registered = () => {
      window.__fake.answers.shortcuts_list = [
        { id: "smart-paste", accelerator: "CommandOrControl+Shift+V", status: "registered" },
        { id: "open-history", accelerator: "CommandOrControl+Shift+H", status: "registered" },
      ];
    };
    await withPage("?surface=firstrun&mode=wizard", { script: registered, clock: true }, async (page) => {
      await toTry(page);
      equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Sample link to copy");
      await emit(page, "shortcuts:fired", { id: "smart-paste" });
      await page.getByText("Copy the link first, so Smart Paste has something to work with.").waitFor();
      await emit(page, "storage:item-added", textItem("https://shop.example.com/products/desk-lamp?utm_source=email"));
      await page.getByText("You copied", { exact: true }).waitFor();
      await page.getByText("Super+Shift+H", { exact: false }).last().waitFor();
      equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Smart Paste result");
      await emit(page, "storage:item-added", { id: "img", kind: "image", imageUrl: "", capturedAt: 2, updatedAt: 2, pinned: false, collectionId: null });
      await emit(page, "shortcuts:fired", { id: "smart-paste" });
      await page
        .getByText("Smart Paste opened on the image you copied last. Copy the link again with Ctrl+C to try it here.")
        .waitFor();
      equal(await page.getByRole("textbox", { name: "Sample link to copy" }).count(), 1);
      // A derived item is not a copy.
      await emit(page, "storage:item-added", { ...textItem("derived"), parentId: "t-1" });
      await page.getByText("Smart Paste opened on the image", { exact: false }).waitFor();
    });

    await withPage("?surface=firstrun&mode=wizard", { script: registered, clock: true }, async (page) => {
      await toTry(page);
      await emit(page, "storage:item-added", textItem("https://shop.example.com/x?fbclid=1"));
      await page.getByText("You copied", { exact: true }).waitFor();
      equal(await page.getByRole("button", { name: "Smart Paste shortcut" }).count(), 0);
      await page.clock.runFor(3100);
      await page.getByText("Nothing happened? Another app may use Super+Shift+V.").waitFor();
      await page.getByRole("button", { name: "Smart Paste shortcut" }).click();
      await page.keyboard.press("Control+Alt+KeyV");
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "settings_set"));
      equal(await sets(page), [["shortcuts.smartPaste", "Control+Alt+V"]]);
      // Pasting into the result field while the popup is open.
      await emit(page, "shortcuts:fired", { id: "smart-paste" });
      await page.getByText("Smart Paste is open. Pick a suggestion to apply it.").waitFor();
      await page.getByRole("textbox", { name: "Smart Paste result" }).dispatchEvent("input", { inputType: "insertFromPaste" });
      await page.evaluate(() => {
        const field = document.querySelector('[aria-label="Smart Paste result"]');
        field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertFromPaste", data: "x" }));
      });
      await page.getByText("Nice. Tervo pasted the result straight back into the field.").waitFor();
    });

    await withPage(
      "?surface=firstrun&mode=wizard",
      {
        script: () => {
          window.__fake.answers.permissions_query = "denied";
          window.__fake.answers.shortcuts_list = [{ id: "smart-paste", accelerator: "CommandOrControl+Shift+V", status: "conflict" }];
        },
      },
      async (page) => {
        await toTry(page);
        await emit(page, "storage:item-added", textItem("https://shop.example.com/y"));
        await page.getByText("Super+Shift+V isn’t available").waitFor();
        await page.getByRole("button", { name: "Smart Paste shortcut" }).waitFor();
        await page.getByText("Choose a shortcut:").waitFor();
        await page.getByText("Tervo can’t press paste for you: this X server has no XTEST extension. Pick a suggestion, then press Ctrl+V here.").waitFor();
        await page.getByText("Find it in the", { exact: false }).waitFor();
      },
    );
  });

  test("First run: the demonstration rotates unless motion is reduced or a destination is picked", async () => {
    const current = (page) => page.locator("[data-destination]").getAttribute("data-destination");
    await withPage("?surface=firstrun&mode=wizard", { clock: true }, async (page) => {
      await booted(page, "firstrun");
      equal(await current(page), "Discord");
      await page.clock.runFor(2700);
      equal(await current(page), "GitHub");
      await page.locator("[data-destination] button", { hasText: "Slack" }).click();
      await page.clock.runFor(6000);
      equal(await current(page), "Slack");
    });
    await withPage("?surface=firstrun&mode=wizard", { reducedMotion: true, clock: true }, async (page) => {
      await booted(page, "firstrun");
      await page.clock.runFor(8000);
      equal(await current(page), "Discord");
    });
  });
}
