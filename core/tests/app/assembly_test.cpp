/*
 * Starts the whole application on the headless shell and checks how its parts are wired together.
 * A Started runs the start in its constructor, and a StartConfig changes the conditions
 * beforehand. Tests then act as a page, a menu or a window would, through commands, clicks and
 * window events, and look at the registered services, emitted events, log, files or database.
 * Effects that arrive later need settle() before they are read, and take_events() is called first
 * to drop what earlier steps emitted.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/actions/actions_backend.h"
#include "core/src/app/app_menu.h"
#include "core/src/capture/clipboard.h"
#include "core/src/database/db.h"
#include "core/src/history/backend.h"
#include "core/src/history/file_identity.h"
#include "core/src/paste/paste_app.h"
#include "core/src/paste/paste_stack.h"
#include "core/src/paste/smart_paste.h"
#include "core/src/services/permissions.h"
#include "core/src/services/updates.h"
#include "core/src/settings/settings.h"
#include "core/src/util/background.h"
#include "core/src/util/json_encode.h"
#include "core/src/windows/tray.h"
#include "core/src/windows/windows.h"
#include "core/tests/support/started_app.h"
#include "engine/src/create.h"

namespace tervo {
namespace {

using shell::headless::EmittedEvent;
using test::StartConfig;
using test::Started;

TEST(Assembly, RegistersPluginsHooksAndHandlersInOrder) {
  Started started;
  // The list is compared whole, so a registration that is added, dropped or moved has to change
  // here too. The single-instance plugin comes before everything else and the invoke handler comes
  // last.
  EXPECT_EQ(started.builder().registrations(),
            (std::vector<std::string>{"plugin:single-instance", "plugin:dialog", "plugin:opener",
                                      "plugin:global-shortcut", "plugin:updater", "plugin:panel", "menu-event", "setup",
                                      "window-event", "page-load", "uri-scheme:tervo", "invoke-handler"}));
}

TEST(Assembly, StartsLiveAndAnswersCommands) {
  Started started;
  // A start that is given up answers 101 instead, as the tests without a data folder and with a
  // newer database show.
  ASSERT_EQ(started.code(), 0);
  auto& app = started.app();
  EXPECT_EQ(app.config().identifier, "app.tervo.desktop");
  EXPECT_EQ(app.app_menu(), menu::app_menu());
  // Onboarding is not done: the first-run window opens, a regular window.
  EXPECT_TRUE(app.window("firstrun"));
  EXPECT_EQ(app.activation_policy(), shell::ActivationPolicy::Regular);
  EXPECT_EQ(started.watcher_starts(), 1);
  EXPECT_TRUE(std::filesystem::exists(started.data_dir() / "tervo.db"));

  // Every service the commands take is registered once.
  EXPECT_TRUE(app.try_state<db::Db>());
  EXPECT_TRUE(app.try_state<settings::SettingsStore>());
  EXPECT_TRUE(app.try_state<backend::Backend>());
  EXPECT_TRUE(app.try_state<engine::TervoEngine>());
  EXPECT_TRUE(app.try_state<actions::ActionsBackend>());
  EXPECT_TRUE(app.try_state<clipboard::ClipboardWriter>());
  EXPECT_TRUE(app.try_state<paste_stack::PasteStackService>());
  EXPECT_TRUE(app.try_state<updates::UpdatesService>());
  EXPECT_TRUE(app.try_state<smart_paste::PopupReadiness>());
  EXPECT_TRUE(app.try_state<permissions::PermissionsController>());

  EXPECT_EQ(started.call("history", "app_get_version"), R"({"resolve":{"app":"1.10.0","engine":"2.6.0"}})");
  // The 21 characters end right after the "paused" key, so its value and the fields that follow
  // are left open.
  EXPECT_EQ(started.call("history", "pause_get_state").substr(0, 21), R"({"resolve":{"paused":)");
  // An unknown command is answered with a rejection that repeats the name as it was sent.
  EXPECT_EQ(started.call("history", "Storage_list"), R"({"reject":"Command Storage_list not found"})");
}

TEST(Assembly, GoingLiveRunsOnce) {
  Started started;
  // The flag says that the application is already live. go_live then has to succeed without doing
  // its work again, so the watcher count stays at the one start made by the fixture.
  std::atomic<bool> started_flag{true};
  EXPECT_TRUE(go_live(started.app(), started_flag).has_value());
  EXPECT_EQ(started.watcher_starts(), 1);
}

TEST(Assembly, TheTraysFirstMenuShowsTheRegisteredShortcutKeys) {
  Started started;
  ASSERT_EQ(started.code(), 0);
  auto tray = started.app().headless_tray(tray::kTrayId);
  // Kept in a local variable because the lambda below returns pointers into it, which must stay
  // valid until the end of the test.
  ASSERT_TRUE(tray);
  // No pause or other change has rebuilt the menu since going live.
  const shell::Menu menu = tray->snapshot().menu;
  auto item = [&](std::string_view id) -> const shell::MenuItem* {
    for (const auto& entry : menu)
      if (entry.id == id) return &entry;
    return nullptr;
  };
  // item() gives null for an unknown id, so both entries are asserted before they are
  // dereferenced.
  ASSERT_TRUE(item("open-history"));
  ASSERT_TRUE(item("paste-stack"));
  EXPECT_EQ(item("open-history")->accelerator, "CommandOrControl+Shift+H");
  EXPECT_EQ(item("paste-stack")->accelerator, "Control+CommandOrControl+C");
}

// Capture is live before anything that walks the whole history starts, and
// the exit stops the passes still running.
TEST(Assembly, CaptureGoesLiveBeforeThePassesOverTheHistoryAndQuitStopsThem) {
  // Minus one tells a sweep that never ran from one that ran before the watcher had started, which
  // would give 0.
  int watcher_starts_at_sweep = -1;
  // This and the flag below are declared before the application, so they are destroyed after it.
  // The callbacks hold references to locals of this test.
  std::shared_ptr<background::Passes> passes;
  std::atomic<bool> sweep_stopped{false};
  StartConfig config;
  config.on_sweep = [&](std::shared_ptr<backend::Backend>, int watcher_starts) {
    watcher_starts_at_sweep = watcher_starts;
  };
  Started started(config);
  // Read without settle(): the sweep callback has already run when the constructor returns, and it
  // saw one watcher start.
  EXPECT_EQ(watcher_starts_at_sweep, 1);
  passes = started.app().try_state<background::Passes>();
  ASSERT_TRUE(passes);
  // This pass ends only when a stop is requested. The quit command must therefore both ask for the
  // stop and wait for the pass, or the flag would still be false when the answer arrives.
  ASSERT_TRUE(passes->start([&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::yield();
    sweep_stopped = true;
  }));
  EXPECT_EQ(started.call("history", "app_quit"), R"({"resolve":null})");
  EXPECT_TRUE(sweep_stopped.load());
  EXPECT_EQ(passes->running(), 0u);
}

TEST(Assembly, AStartWithoutADataFolderIsAbandoned) {
  StartConfig config;
  config.data_dir = false;
  Started started(config);
  // The start fails with 101, yet no exit code is set, because nothing asked the application to
  // exit. The database service is not registered and capture does not begin.
  EXPECT_EQ(started.code(), 101);
  EXPECT_FALSE(started.exit_code().has_value());
  EXPECT_FALSE(started.app().try_state<db::Db>());
  EXPECT_EQ(started.watcher_starts(), 0);
}

TEST(Assembly, ANewerDatabaseShowsTheAlertAndExitsWithOne) {
  StartConfig config;
  // Runs on the data folder before the start. A fixture made with 10 starts normally in the smart
  // paste test below, so raising user_version to 11 is what makes this database too new.
  config.prepare = [](const std::filesystem::path& data) {
    std::filesystem::create_directories(data);
    auto conn = test::fixture_at(data, 10);
    test::exec(conn, "PRAGMA user_version = 11");
  };
  Started started(config);
  // Two results are kept apart: the exit asked for after the alert is 1, while the start itself
  // still reports 101.
  EXPECT_EQ(started.exit_code(), 1);
  EXPECT_EQ(started.code(), 101);
  const auto alerts = started.app().alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Database is from a newer Tervo.");
  EXPECT_EQ(alerts[0].button, "Quit");
  // A refused start leaves no last-run record behind.
  EXPECT_FALSE(std::filesystem::exists(started.data_dir() / "last-run.json"));
}

TEST(Assembly, WithoutAPasteboardHostWritesAreRefusedAndNothingIsCaptured) {
  // Created before the application, so that it also catches messages logged during the start.
  test::LogRecorder log;
  StartConfig config;
  config.pasteboard = false;
  Started started(config);
  // A missing pasteboard does not stop the start. The writer is still registered, and the refusal
  // comes as an error from the write itself.
  ASSERT_EQ(started.code(), 0);
  EXPECT_EQ(started.watcher_starts(), 0);
  auto writer = started.app().try_state<clipboard::ClipboardWriter>();
  ASSERT_TRUE(writer);
  auto written = writer->write_text("x", std::nullopt, std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "clipboard writer unavailable");
  EXPECT_TRUE(log.has("ERROR tervo_lib clipboard writer init failed; host writes disabled: no display"));
}

TEST(Assembly, SettingsChangesReachThePagesAndTheWindows) {
  Started started;
  started.open_window("history");
  auto& app = started.app();
  // Drops what the start and the new window emitted, so that the count below covers the setting
  // change alone.
  app.take_events();
  auto settings = app.try_state<settings::SettingsStore>();
  ASSERT_TRUE(settings->set("theme.mode", json::Value("dark")));
  started.settle();
  // One change has two effects: a single event with the key and its new value, and the theme
  // applied to the window that is open.
  const auto events = app.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "settings:changed");
  EXPECT_EQ(json::dump(events[0].payload), R"({"key":"theme.mode","value":"dark"})");
  EXPECT_EQ(app.headless_window("history")->snapshot().theme, shell::Theme::Dark);
}

TEST(Assembly, SwitchingPurgeOnQuitOnDeletesTheBackups) {
  Started started;
  const auto bak = started.data_dir() / "tervo.db.bak";
  test::write_bytes(bak, "old", 0600);
  auto settings = started.app().try_state<settings::SettingsStore>();
  // Switching off comes first. It must leave the backup in place, and it makes the next call a
  // real change from off to on.
  ASSERT_TRUE(settings->set("privacy.purgeSensitiveOnQuit", json::Value(false)));
  EXPECT_TRUE(std::filesystem::exists(bak));
  ASSERT_TRUE(settings->set("privacy.purgeSensitiveOnQuit", json::Value(true)));
  // Checked without settle(), so the backup has to be gone by the time set() returns.
  EXPECT_FALSE(std::filesystem::exists(bak));
}

TEST(Assembly, FirstLaunchSeedsTheSmartPasteChordBesideThePasteApp) {
  struct Case {
    bool paste_app;
    std::function<void(const std::filesystem::path&)> prepare;
    json::Value want;
  };
  // Key and value are captured by copy because the returned function runs later, when the
  // arguments of this call no longer exist.
  auto with_row = [](std::string key, std::string value) {
    return [key, value](const std::filesystem::path& data) {
      std::filesystem::create_directories(data);
      auto conn = test::fixture_at(data, 10);
      test::exec(conn, "INSERT INTO settings(key, value) VALUES (?, ?)", {sqlite::Value(key), sqlite::Value(value)});
    };
  };
  const json::Value fallback = json::Value("CommandOrControl+Shift+V");
  // Only a fresh database beside the paste app gets the special chord. A stored onboarding row
  // rules it out even with the value 0, and a stored null shortcut stays null, replaced neither by
  // the chord nor by the default.
  const std::vector<Case> cases{
      {true, nullptr, json::Value("Control+Alt+V")},
      {false, nullptr, fallback},
      {true, with_row("onboarding.completedAt", "0"), fallback},
      {true, with_row("shortcuts.smartPaste", "null"), json::Value()},
  };
  for (const auto& c : cases) {
    StartConfig config;
    config.paste_app = c.paste_app;
    config.prepare = c.prepare;
    Started started(config);
    ASSERT_EQ(started.code(), 0);
    EXPECT_EQ(started.app().try_state<settings::SettingsStore>()->get("shortcuts.smartPaste"), c.want);
  }
}

TEST(Assembly, AskingForSettingsSeedsTheBlocklistWithNewlyInstalledPasswordManagers) {
  Started started;
  ASSERT_EQ(started.code(), 0);
  // The service is registered under its interface. The cast reaches the in-memory implementation,
  // whose list a test can change.
  auto installed = std::dynamic_pointer_cast<platform::memory::MemoryInstalledApps>(
      started.app().try_state<platform::InstalledApps>());
  ASSERT_TRUE(installed);
  // The password manager appears after the start, so the entries expected below must come from
  // opening the settings.
  installed->set({{"Bitwarden", "/usr/share/applications/bitwarden.desktop"}});
  auto store = started.app().try_state<settings::SettingsStore>();
  started.open_window("history");
  EXPECT_EQ(started.call("history", "windows_open_settings", R"({"section":"privacy"})"), R"({"resolve":null})");
  // The command may answer before the seeding is done, so this polls until the list of seeded keys
  // is no longer empty or the patience runs out. The blocklist is read right afterwards, so it
  // must be written no later than the seeded keys.
  for (const auto until = std::chrono::steady_clock::now() + test::kPatience;
       store->get("privacy.seededAppKeys") == json::parse("[]").value() && std::chrono::steady_clock::now() < until;) {
    started.settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(json::dump(store->get("privacy.blocklist")),
            R"([{"match":"appKey","value":"bitwarden*","label":"Bitwarden"}])");
  EXPECT_EQ(json::dump(store->get("privacy.seededAppKeys")), R"(["bitwarden*"])");
}

TEST(PasteApp, TheStatusReadsInstalledThenRunning) {
  // The fields are given in the order installed, running. The two mirrored cases would show a
  // swap.
  EXPECT_EQ(json::dump(paste_app::Status{true, false}.to_json()), R"({"installed":true,"running":false})");
  EXPECT_EQ(json::dump(paste_app::Status{false, true}.to_json()), R"({"installed":false,"running":true})");
}

TEST(Assembly, ThePasteAppCommandAnswersThePlatformsTests) {
  for (bool installed : {true, false}) {
    StartConfig config;
    config.paste_app = installed;
    Started started(config);
    ASSERT_EQ(started.code(), 0);
    EXPECT_EQ(started.call("settings", "shortcuts_paste_app"),
              installed ? R"({"resolve":{"installed":true,"running":false}})"
                        : R"({"resolve":{"installed":false,"running":false}})");
  }
}

TEST(Assembly, AppQuitRunsTheShutdownTailOnce) {
  test::LogRecorder log;
  Started started;
  // A leftover preview copy that the quit has to clear away, folder included.
  const auto staged = started.data_dir() / "tmp.noindex" / "preview-1-1";
  std::filesystem::create_directories(staged);
  test::write_bytes(staged / "copy.png", "png");
  EXPECT_EQ(started.call("history", "app_quit"), R"({"resolve":null})");
  EXPECT_EQ(started.app().exit_code(), 0);
  EXPECT_FALSE(std::filesystem::exists(staged));
  // Exactly one closing line may be logged, with the reason of the command. The terminate reason
  // must not appear as well.
  EXPECT_EQ(log.messages_starting("shutdown.tail reason=requested elapsed_ms=").size(), 1u);
  EXPECT_TRUE(log.messages_starting("shutdown.tail reason=terminate").empty());
}

TEST(Assembly, PurgeOnQuitDeletesSecretItems) {
  // Run with the setting off and on, so that the missing secret item can be put down to the
  // setting. The plain item has to survive both.
  for (const bool purge : {false, true}) {
    Started started;
    auto& app = started.app();
    ASSERT_TRUE(app.try_state<settings::SettingsStore>()->set("privacy.purgeSensitiveOnQuit", json::Value(purge)));
    auto backend = app.try_state<backend::Backend>();
    auto secret = backend->insert_text("hunter2", true);
    auto plain = backend->insert_text("hello", false);
    ASSERT_TRUE(secret && plain);
    started.call("history", "app_quit");
    // Reads the file through a connection of its own after the quit, so the counts show what was
    // really stored on disk.
    auto conn = test::plain_connection(started.data_dir() / "tervo.db");
    EXPECT_EQ(test::rows(conn, "SELECT count(*) FROM items WHERE id = ?", {sqlite::Value(*secret)})[0][0],
              purge ? "0" : "1");
    EXPECT_EQ(test::rows(conn, "SELECT count(*) FROM items WHERE id = ?", {sqlite::Value(*plain)})[0][0], "1");
  }
}

TEST(Assembly, MenuQuitAsksForExitCodeZero) {
  Started started;
  // This click must not count as a request to exit. The list below holds a single request, the one
  // with code 0 from the quit entry.
  started.app().menu_click("app:about");
  started.app().menu_click("app:quit");
  started.settle();
  EXPECT_EQ(started.app().exit_requests(), std::vector<int>{0});
  EXPECT_EQ(started.app().exit_code(), 0);
}

TEST(Assembly, PopupPageLoadStartResetsItsReadiness) {
  Started started;
  auto readiness = started.app().try_state<smart_paste::PopupReadiness>();
  struct Case {
    std::string label;
    shell::PageLoadEvent::Kind kind;
    bool ready_after;
  };
  // Only the start of a load in the popup resets the flag. The end of its load and loads in other
  // windows leave it set.
  const std::vector<Case> cases{
      {"popup", shell::PageLoadEvent::Kind::Finished, true},
      {"history", shell::PageLoadEvent::Kind::Started, true},
      {"stack", shell::PageLoadEvent::Kind::Started, true},
      {"popup", shell::PageLoadEvent::Kind::Started, false},
  };
  for (const auto& c : cases) {
    // One application serves all cases, so the flag is set again before each of them.
    readiness->set_ready(true);
    started.app().page_load(c.label, c.kind);
    started.settle();
    EXPECT_EQ(readiness->ready(), c.ready_after) << c.label;
  }
}

// ---- inline commands ----

TEST(InlineCommands, ActionsCatalogListsEngineThenHostActionsWithProviderPrefixes) {
  Started started;
  auto answer = json::parse(started.call("popup", "actions_catalog"));
  ASSERT_TRUE(answer);
  const json::Value* list = answer->find("resolve");
  ASSERT_TRUE(list && list->is_array());
  const auto engine = engine::create_tervo_engine();
  // A reference into the parsed answer, which has to outlive the reads below.
  const auto& rows = list->as_array();
  // The engine's share is counted from a newly created engine, so only the 18 host entries are
  // fixed here. A new host action has to raise that number.
  ASSERT_EQ(rows.size(), engine.action_providers().size() + 18);
  const auto& first = rows[0];
  EXPECT_EQ(first.find("id")->as_string(), "engine:" + std::string(engine.action_providers()[0]->id()));
  for (const auto& id : first.find("actionIds")->as_array()) EXPECT_TRUE(id.as_string().starts_with("engine:"));
  EXPECT_EQ(rows.back().find("id")->as_string(), "host:open-in-default-app");
  // The keys are gathered in the order in which they were written, so the comparison covers their
  // order as well as their presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "description", "category", "actionIds", "safetyCritical",
                                            "examples"}));
}

TEST(InlineCommands, AnEmptyCatalogueIsAnEmptyArray) {
  // Built with null services and an engine without providers. An empty catalogue must still encode
  // as an array, not as null.
  actions::ActionsBackend empty(nullptr, nullptr, nullptr, nullptr, std::make_shared<const engine::TervoEngine>(), {},
                                "2.6.0", {});
  EXPECT_EQ(json::dump(json_encode::encode(empty.catalog())), "[]");
}

TEST(InlineCommands, CatalogueEntriesWriteTheirCategoryByName) {
  // The category is held as a number and written as a word: the 4 here comes out as "export".
  dto::ActionCatalogEntryDto entry{
      "host:save-as-png", "Save as PNG", "Saves", 4, {"save-as-png"}, false, {{"save-as-png", "Image", "a", "b"}}};
  EXPECT_EQ(json::dump(entry.to_json()),
            R"({"id":"host:save-as-png","label":"Save as PNG","description":"Saves","category":"export",)"
            R"("actionIds":["save-as-png"],"safetyCritical":false,)"
            R"("examples":[{"actionId":"save-as-png","label":"Image","before":"a","after":"b"}]})");
}

TEST(InlineCommands, SetCollectingChangesOnlyAnOpenStack) {
  Started started;
  auto& app = started.app();
  auto stack = app.try_state<paste_stack::PasteStackService>();
  app.take_events();
  // The text "true" is not converted to a boolean. The call is rejected with the name of the
  // argument.
  EXPECT_EQ(
      started.call("stack", "paste_stack_set_collecting", R"({"on":"true"})"),
      R"({"reject":"invalid args `on` for command `paste_stack_set_collecting`: invalid type: string \"true\", expected a boolean"})");
  // With the stack closed the command still resolves, but nothing changes and no event goes out.
  EXPECT_EQ(started.call("stack", "paste_stack_set_collecting", R"({"on":true})"), R"({"resolve":null})");
  EXPECT_TRUE(app.take_events().empty());

  // Opens the stack directly through the service, already collecting, so that the next command
  // asks for the state it is in.
  stack->change([](paste_stack::Stack& s) {
    s.open = true;
    s.collecting = true;
    return true;
  });
  app.take_events();
  // Asking for the present state is no change, so again no event is emitted.
  EXPECT_EQ(started.call("stack", "paste_stack_set_collecting", R"({"on":true})"), R"({"resolve":null})");
  EXPECT_TRUE(app.take_events().empty());
  EXPECT_EQ(started.call("stack", "paste_stack_set_collecting", R"({"on":false})"), R"({"resolve":null})");
  const auto events = app.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "pasteStack:state-changed");
  EXPECT_EQ(
      json::dump(events[0].payload),
      R"({"open":true,"collecting":false,"entries":[],"nextSlotId":null,"cap":100,"openOnSlotId":null,"version":2})");
}

TEST(InlineCommands, InstallAndRestartAnswersNullAtOnce) {
  Started started;
  auto service = started.app().try_state<updates::UpdatesService>();
  EXPECT_EQ(started.call("settings", "updates_install_and_restart"), R"({"resolve":null})");
  // Nothing is ready to install: nothing starts and the state stays.
  EXPECT_EQ(json::dump(service->get_state().to_json()), R"({"kind":"idle"})");
}

TEST(InlineCommands, PermissionSubscriptionsAreCountedPerWindow) {
  Started started;
  // Both windows are opened first because a caller without a window is refused, as the last check
  // shows.
  for (const char* label : {"history", "settings"}) started.open_window(label);
  auto controller = started.app().try_state<permissions::PermissionsController>();
  auto& gate = controller->gate();
  using permissions::PermissionId;
  using permissions::PermissionStatus;
  // The fixture begins untrusted, so the first subscription finds the permission denied.
  const std::map<PermissionId, PermissionStatus> denied{{PermissionId::Accessibility, PermissionStatus::Denied}};

  EXPECT_EQ(started.call("history", "permissions_subscribe"), R"({"resolve":null})");
  EXPECT_EQ(started.call("history", "permissions_subscribe"), R"({"resolve":null})");
  // Two subscriptions from one window count as two, so that window has to unsubscribe twice.
  EXPECT_EQ(gate.subscribers(), (std::map<std::string, std::uint64_t>{{"history", 2}}));
  EXPECT_EQ(gate.last_known(), denied);

  // An unknown window leaves everything alone.
  EXPECT_EQ(started.call("settings", "permissions_unsubscribe"), R"({"resolve":null})");
  EXPECT_EQ(gate.last_known(), denied);

  EXPECT_EQ(started.call("history", "permissions_unsubscribe"), R"({"resolve":null})");
  EXPECT_EQ(gate.subscribers(), (std::map<std::string, std::uint64_t>{{"history", 1}}));
  EXPECT_EQ(gate.last_known(), denied);
  // The last subscription takes the known statuses with it. While one was left they were kept.
  EXPECT_EQ(started.call("history", "permissions_unsubscribe"), R"({"resolve":null})");
  EXPECT_TRUE(gate.subscribers().empty());
  EXPECT_TRUE(gate.last_known().empty());

  // The next first subscription probes again.
  started.set_trusted(true);
  EXPECT_EQ(started.call("settings", "permissions_subscribe"), R"({"resolve":null})");
  EXPECT_EQ(gate.last_known().at(PermissionId::Accessibility), PermissionStatus::Granted);

  // A caller that is no window is refused before the body.
  EXPECT_EQ(started.call("ghost", "permissions_subscribe").substr(0, 11), R"({"reject":")");
}

TEST(WindowEvents, FocusRechecksForListenersAndAClosedWindowStopsListening) {
  Started started;
  auto& app = started.app();
  for (const char* label : {"history", "settings"}) started.open_window(label);
  auto& gate = app.try_state<permissions::PermissionsController>()->gate();
  app.take_events();  // going live announced the shortcuts

  // Nobody listens: no recheck, no event.
  started.set_trusted(true);
  // Trust has just changed, but without a subscriber the focus must not announce it.
  app.window_event("history", shell::WindowEvent::Kind::Focused);
  started.settle();
  EXPECT_TRUE(app.take_events().empty());

  started.set_trusted(false);
  // Subscribing records the denied status as the starting point. Trust is switched on afterwards,
  // so the next recheck has a difference to report.
  started.call("settings", "permissions_subscribe");
  app.take_events();
  started.set_trusted(true);
  app.window_event("history", shell::WindowEvent::Kind::Unfocused);
  started.settle();
  EXPECT_TRUE(app.take_events().empty());
  // The focused window is not the one that subscribed: focus on one window rechecks for the
  // listeners of another.
  app.window_event("history", shell::WindowEvent::Kind::Focused);
  started.settle();
  EXPECT_EQ(app.take_events(),
            (std::vector<EmittedEvent>{{"permissions:state-changed", std::nullopt,
                                        *json::parse(R"({"permission":"accessibility","status":"granted"})")}}));
  // Unchanged: nothing more.
  app.window_event("history", shell::WindowEvent::Kind::Focused);
  started.settle();
  EXPECT_TRUE(app.take_events().empty());

  // Closing the window removes its subscription without an unsubscribe call. It was the last one,
  // so the known statuses are cleared too.
  app.window_event("settings", shell::WindowEvent::Kind::Destroyed);
  started.settle();
  EXPECT_TRUE(gate.subscribers().empty());
  EXPECT_TRUE(gate.last_known().empty());
}

TEST(Assembly, WakingFromSleepForgetsTheDriveGrants) {
  Started started;
  auto grants = started.app().try_state<file_preview::DriveGrants>();
  auto sleepers = started.app().try_state<windows::SleepListeners>();
  ASSERT_TRUE(grants && sleepers);
  // The mark is made with the epoch read just before it, and has to be accepted for the checks
  // below to mean anything.
  ASSERT_TRUE(grants->mark_copy("X", grants->read_epoch()));
  // True announces sleep and keeps the grant. False announces waking, and that is the moment the
  // grant is dropped.
  sleepers->notify(true);
  EXPECT_TRUE(grants->is_marked("X"));
  sleepers->notify(false);
  EXPECT_FALSE(grants->is_marked("X"));
}

TEST(WindowEvents, FocusClearsTheMissingPermissionWarningOnlyOnceTrusted) {
  struct FocusClearCase {
    const char* what;
    bool needs_permission;
    bool trusted;
    shell::WindowEvent::Kind event;
    bool warning_stays;
  };
  // The warning goes away only when three things meet: it is about the permission, trust is there
  // now, and the event is a focus. Each later row breaks one of them.
  const FocusClearCase cases[] = {
      {"granted since, then focus", true, true, shell::WindowEvent::Kind::Focused, false},
      {"still untrusted", true, false, shell::WindowEvent::Kind::Focused, true},
      {"a warning of another kind", false, true, shell::WindowEvent::Kind::Focused, true},
      {"focus lost", true, true, shell::WindowEvent::Kind::Unfocused, true},
      {"a window closing", true, true, shell::WindowEvent::Kind::Destroyed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new application for each case, so a warning cleared or kept by one row cannot affect the
    // next.
    Started started;
    auto& app = started.app();
    started.open_window("settings");
    started.settle();  // what opening the window brings has happened
    auto tray = app.try_state<tray::TrayController>();
    ASSERT_TRUE(tray);
    started.set_trusted(false);
    // The argument has the opposite sense of needs_permission, hence the negation. The assertion
    // below confirms it before the event is sent.
    tray->set_warning(app, true, tray::keystroke_warning(!c.needs_permission));
    ASSERT_EQ(tray->warning()->needs_permission, c.needs_permission);
    // Applied after the warning is set, so the first row shows trust that was granted while the
    // warning was already up.
    started.set_trusted(c.trusted);
    app.window_event("settings", c.event);
    started.settle();
    EXPECT_EQ(tray->warning().has_value(), c.warning_stays);
    // The tray's own state has to agree with the stored warning, so that neither is cleared
    // without the other.
    EXPECT_EQ(tray->state().warning_shown, c.warning_stays);
  }
}

}  // namespace
}  // namespace tervo
