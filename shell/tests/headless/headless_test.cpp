/*
 * Exercises the headless application through the same interfaces that the program uses, with the
 * test thread as the main thread. A test puts its handlers on a builder, builds the application,
 * triggers something and then calls pump to run the queued work. Results are read from logs that
 * the handlers fill and from the records and snapshots that the application keeps. Checks made
 * before a pump show what is deferred; checks after it show the outcome and its order.
 */
#include "shell/headless/headless.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/patience.h"

namespace tervo::shell::headless {
namespace {

using namespace std::chrono_literals;

struct Counter {
  int value = 0;
};

// Holds the application that a test builds and shuts it down afterwards. A test calls build before
// it uses `app` or opens a window.
class HeadlessTest : public ::testing::Test {
 protected:
  void build(HeadlessBuilder& builder) {
    builder.build(AppConfig{.version = "1.10.0"});
    app = builder.app();
  }
  void TearDown() override {
    // Null when the test ended before it called build.
    if (app) app->shutdown();
  }
  // Windows open unfocused here, although WindowConfig defaults to focused, so a test chooses
  // which window starts with the focus. When creation fails the test is marked as failed but goes
  // on, with a null window.
  std::shared_ptr<Window> open(std::string label, bool focused = false) {
    WindowConfig config;
    config.label = std::move(label);
    config.focused = focused;
    auto w = app->create_window(config);
    EXPECT_TRUE(w.has_value());
    return w.value_or(nullptr);
  }
  std::shared_ptr<HeadlessApp> app;
};

TEST_F(HeadlessTest, BuilderKeepsRegistrationsInOrderAndRunsSetupOnce) {
  HeadlessBuilder builder;
  int setups = 0;
  // The empty handlers are enough, since the log of registrations notes the call and not what was
  // passed.
  builder.plugin(Plugin::single_instance({}))
      .plugin(Plugin::dialog())
      .plugin(Plugin::opener())
      .plugin(Plugin::global_shortcut())
      .plugin(Plugin::updater())
      .plugin(Plugin::panel())
      .on_menu_event({})
      .setup([&](App&) -> std::expected<void, std::string> {
        ++setups;
        return {};
      })
      .on_window_event({})
      .on_page_load({})
      .register_asynchronous_uri_scheme_protocol("tervo", {})
      .invoke_handler({});
  EXPECT_EQ(builder.registrations(),
            (std::vector<std::string>{"plugin:single-instance", "plugin:dialog", "plugin:opener",
                                      "plugin:global-shortcut", "plugin:updater", "plugin:panel", "menu-event", "setup",
                                      "window-event", "page-load", "uri-scheme:tervo", "invoke-handler"}));
  build(builder);
  std::vector<RunEvent::Kind> runs;
  ASSERT_TRUE(app->run([&](App&, const RunEvent& e) { runs.push_back(e.kind); }));
  EXPECT_EQ(setups, 1);
  // Ready is the only event: nothing has asked the application to exit.
  EXPECT_EQ(runs, std::vector<RunEvent::Kind>{RunEvent::Kind::Ready});
  EXPECT_EQ(app->config().version, "1.10.0");
}

TEST_F(HeadlessTest, FailedSetupAbandonsTheStart) {
  HeadlessBuilder builder;
  builder.setup([](App&) -> std::expected<void, std::string> { return std::unexpected("no data folder"); });
  build(builder);
  // The setup's error comes out of run, with a prefix added to its text.
  auto ran = app->run({});
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message, "Failed to setup app: no data folder");
}

TEST_F(HeadlessTest, StateRegistryKeepsTheFirstObjectPerType) {
  HeadlessBuilder builder;
  build(builder);
  EXPECT_EQ(app->try_state<Counter>(), nullptr);
  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(app->manage(first));
  EXPECT_FALSE(app->manage(std::make_shared<Counter>(Counter{2})));
  // Compares pointers, so it shows that the first object itself is still registered and not an
  // equal copy.
  EXPECT_EQ(app->try_state<Counter>(), first);
  EXPECT_EQ(app->try_state<int>(), nullptr);
}

TEST_F(HeadlessTest, MainThreadDispatchIsPumpedByTheTestThread) {
  HeadlessBuilder builder;
  build(builder);
  EXPECT_TRUE(app->is_main_thread());
  // On the main thread the task runs at once.
  EXPECT_EQ(run_on_main_sync(
                *app, [] { return 7; }, 1s),
            7);

  // From another thread it waits for the pump.
  std::promise<std::optional<bool>> seen;
  // The worker blocks until its task has run on the main thread, which is the thread of this test.
  std::thread worker([&] {
    seen.set_value(run_on_main_sync(
        *app, [this] { return app->is_main_thread(); }, ::tervo::test::kPatience));
  });
  auto future = seen.get_future();
  // The pump must come before the join. Joining first would leave nobody to run the task, and the
  // worker would wait until its patience ran out.
  ASSERT_TRUE(app->pump_until([&] { return future.wait_for(0ms) == std::future_status::ready; }));
  worker.join();
  EXPECT_EQ(future.get(), std::optional<bool>(true));

  // Nobody pumps: the wait is bounded and the caller sees none.
  std::optional<int> late = 1;
  std::thread waiter([&] {
    late = run_on_main_sync(
        *app, [] { return 3; }, 20ms);
  });
  // Joining without a pump lets the 20 ms run out while the task is still queued.
  waiter.join();
  EXPECT_EQ(late, std::nullopt);
  // The count is the number of tasks run: the one whose caller had given up.
  EXPECT_EQ(app->pump(), 1u);  // the task still runs later
}

TEST_F(HeadlessTest, InvokeReachesTheHandlerAndUnknownNamesAreRejected) {
  HeadlessBuilder builder;
  std::vector<std::string> seen;
  builder.invoke_handler([&](App&, Invocation&& inv) {
    seen.push_back(inv.label + ":" + inv.command + ":" + (inv.window ? "window" : "none"));
    // Returning false means that the command is not known here, and the caller gets the "not
    // found" rejection.
    if (inv.command != "known") return false;
    inv.resolver.resolve(json::Value("done"));
    // The second answer has no effect: the call below still succeeds with "done".
    inv.resolver.reject(json::Value("ignored: answered once"));
    return true;
  });
  build(builder);
  open("history");
  EXPECT_EQ(app->call("history", "known", json::Value(json::Object{})), (Answer{true, json::Value("done")}));
  // No window "popup" was opened, yet the call reaches the handler, with a null window.
  EXPECT_EQ(app->call("popup", "other", json::Value(json::Object{})),
            (Answer{false, json::Value("Command other not found")}));
  EXPECT_EQ(seen, (std::vector<std::string>{"history:known:window", "popup:other:none"}));
}

TEST_F(HeadlessTest, EventsAreRecordedInOrderWithTheirTarget) {
  HeadlessBuilder builder;
  build(builder);
  std::vector<std::string> observed;
  app->set_event_observer([&](const EmittedEvent& e) { observed.push_back(e.event); });
  app->emit("storage:item-added", json::Value("a"));
  // Joined at once, so this event is recorded before the next one is emitted and the order is
  // fixed. No pump is needed for an event to be recorded, whichever thread emits it.
  std::thread([&] { app->emit("clipboard:capture", json::Value("a")); }).join();
  app->emit_to("settings", "settings:navigate", json::Value("about"));
  EXPECT_EQ(app->events(), (std::vector<EmittedEvent>{{"storage:item-added", std::nullopt, json::Value("a")},
                                                      {"clipboard:capture", std::nullopt, json::Value("a")},
                                                      {"settings:navigate", "settings", json::Value("about")}}));
  EXPECT_EQ(observed.size(), 3u);
  // Taking the events empties the record, whereas events() above left it as it was.
  EXPECT_EQ(app->take_events().size(), 3u);
  EXPECT_TRUE(app->events().empty());
}

TEST_F(HeadlessTest, WindowsKeepTheirStateAndReportEvents) {
  HeadlessBuilder builder;
  std::vector<std::string> events;
  builder.on_window_event([&](App&, Window& w, const WindowEvent& e) {
    // The kind is logged as its number in the enumeration: 0 is Focused, 1 is Unfocused and 2 is
    // Destroyed.
    events.push_back(w.label() + ":" + std::to_string(static_cast<int>(e.kind)));
  });
  build(builder);
  app->set_monitors({Monitor{"main", {0, 0}, {2880, 1800}, {{0, 50}, {2880, 1700}}, 2.0}});
  auto history = open("history", true);
  auto settings = open("settings");
  WindowConfig again;
  again.label = "history";
  // A label belongs to one window at a time, so a second "history" is refused.
  EXPECT_FALSE(app->create_window(again).has_value());
  app->pump();
  EXPECT_EQ(events, (std::vector<std::string>{"history:0"}));  // created focused
  events.clear();
  int own = 0;
  history->on_window_event([&](Window&, const WindowEvent&) { ++own; });

  ASSERT_TRUE(history->set_size({820, 540}));
  ASSERT_TRUE(history->set_position({310, 192.5}));
  ASSERT_TRUE(history->set_always_on_top(true));
  ASSERT_TRUE(history->hide());
  // The half in 192.5 rounds up to 193. The monitor's scale of 2.0 is not applied to the position.
  EXPECT_EQ(history->outer_position().value(), (PhysicalPosition{310, 193}));
  auto snap = app->headless_window("history")->snapshot();
  EXPECT_FALSE(snap.visible);
  EXPECT_TRUE(snap.always_on_top);
  EXPECT_EQ(snap.size, (LogicalSize{820, 540}));
  auto monitor = history->current_monitor();
  ASSERT_TRUE(monitor && monitor->has_value());
  EXPECT_EQ((*monitor)->name, "main");

  // Focus moves: the loser hears first.
  ASSERT_TRUE(settings->set_focus());
  app->pump();
  // The earlier size, position, always-on-top and hide calls add no entries; only the change of
  // focus does.
  EXPECT_EQ(events, (std::vector<std::string>{"history:1", "settings:0"}));
  // The window's own listener hears its loss of focus but not the gain of "settings". It was added
  // after the first Focused event had been delivered.
  EXPECT_EQ(own, 1);

  // A failing shell operation reports its text.
  app->headless_window("settings")->set_failure("window gone");
  EXPECT_EQ(settings->show().error().message, "window gone");
  app->headless_window("settings")->set_failure(std::nullopt);

  // Closing takes effect on the loop and reports Destroyed.
  events.clear();
  ASSERT_TRUE(settings->close());
  // The window can still be found by its label until the loop has run.
  EXPECT_NE(app->window("settings"), nullptr);
  app->pump();
  EXPECT_EQ(app->window("settings"), nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"settings:2"}));
  // The test's pointer keeps the object alive after the close, but operations on it now fail.
  EXPECT_FALSE(settings->show().has_value());
}

TEST_F(HeadlessTest, PageLoadsMenusTrayAndSecondLaunchReachTheirHandlers) {
  HeadlessBuilder builder;
  std::vector<std::string> seen;
  builder.plugin(Plugin::single_instance([&](App& a, const std::vector<std::string>& args, const std::string&) {
    // Posts the entry to the main thread, so `seen` is not written from the launching thread. The
    // count is copied into the task, because `args` is a reference that the task may outlive.
    a.run_on_main_thread([&seen, n = args.size()] { seen.push_back("second:" + std::to_string(n)); });
  }));
  builder.on_menu_event([&](App&, const MenuEvent& e) { seen.push_back("menu:" + e.id); });
  builder.on_page_load([&](App&, const PageLoadEvent& e) {
    seen.push_back("load:" + e.label + (e.kind == PageLoadEvent::Kind::Started ? ":started" : ":finished"));
  });
  build(builder);

  Menu menu = {MenuItem::submenu("Tervo", {MenuItem::item("app:about", "About Tervo"), MenuItem::separator(),
                                           MenuItem::item("app:settings", "Settings…", "CmdOrCtrl+,")})};
  ASSERT_TRUE(app->set_menu(menu));
  EXPECT_EQ(app->app_menu(), menu);

  TrayConfig tray;
  tray.id = "tervo-tray";
  tray.tooltip = "Tervo";
  tray.on_menu_event = [&](App&, const MenuEvent& e) { seen.push_back("tray:" + e.id); };
  tray.on_icon_event = [&](App&, const TrayIconEvent& e) {
    seen.push_back(std::string("icon:") + (e.button == TrayIconEvent::Button::Left ? "left" : "other"));
  };
  auto made = app->create_tray(tray);
  ASSERT_TRUE(made);
  // A tray id can be used once; the first tray stays and is the one used below.
  EXPECT_FALSE(app->create_tray(tray).has_value());
  ASSERT_TRUE((*made)->set_icon("png"));
  ASSERT_TRUE((*made)->set_icon_as_template(true));
  EXPECT_EQ(app->headless_tray("tervo-tray")->snapshot().icon_png, "png");
  EXPECT_TRUE(app->headless_tray("tervo-tray")->snapshot().icon_as_template);

  app->page_load("popup", PageLoadEvent::Kind::Started);
  app->menu_click("app:about");
  app->tray_menu_click("tervo-tray", "quit");
  // A default event stands for the left button, hence "icon:left".
  app->tray_icon_event("tervo-tray", TrayIconEvent{});
  // Reported from another thread, as the handler has to cope with that. Its entry comes last,
  // since it waits for the pump, and the 1 counts the single argument.
  std::thread([&] { app->second_instance({"--flag"}, "/"); }).join();
  app->pump();
  EXPECT_EQ(seen,
            (std::vector<std::string>{"load:popup:started", "menu:app:about", "tray:quit", "icon:left", "second:1"}));
}

TEST_F(HeadlessTest, ExitRequestRunsTheRunEventsThenEndsTheLoop) {
  HeadlessBuilder builder;
  build(builder);
  std::vector<std::string> runs;
  // Here run returns while the loop is still alive; the test drives the rest with pump.
  ASSERT_TRUE(app->run([&](App&, const RunEvent& e) {
    if (e.kind == RunEvent::Kind::ExitRequested) runs.push_back("requested:" + std::to_string(*e.exit_code));
    if (e.kind == RunEvent::Kind::Exit) runs.push_back("exit");
  }));
  app->request_exit(0);
  // The request is only queued, so there is no exit code yet. The pump reports ExitRequested with
  // the code, then Exit, and the code is set.
  EXPECT_EQ(app->exit_code(), std::nullopt);
  app->pump();
  EXPECT_EQ(runs, (std::vector<std::string>{"requested:0", "exit"}));
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_FALSE(app->run_on_main_thread([] {}));  // dropped: the loop has ended
}

TEST_F(HeadlessTest, DialogsAnswerFromTheScriptAndTheOpenerRecords) {
  HeadlessBuilder builder;
  build(builder);
  app->script_save_file(std::filesystem::path("/tmp/out.json"));
  EXPECT_EQ(app->dialogs().save_file({"tervo-history.json", FileFilter{"JSON", {"json"}}, "", std::nullopt}),
            std::filesystem::path("/tmp/out.json"));
  EXPECT_EQ(app->dialogs().save_file({"again.json", std::nullopt, "", std::nullopt}),
            std::nullopt);  // script used up: cancelled
  // Both requests are recorded, including the one that was answered as cancelled.
  ASSERT_EQ(app->save_requests().size(), 2u);
  EXPECT_EQ(app->save_requests()[0].filter->extensions, std::vector<std::string>{"json"});
  app->dialogs().alert({"Database is from a newer Tervo.", "Install the latest Tervo.", "Quit"});
  EXPECT_EQ(app->alerts().at(0).button, "Quit");

  ASSERT_TRUE(app->opener().open_url("mailto:help@example.com"));
  ASSERT_TRUE(app->opener().reveal("/tmp/x.zip"));
  app->set_opener_failure("no handler");
  EXPECT_EQ(app->opener().open_path("/tmp").error().message, "no handler");
  // The failed open_path left no entry; only the two that succeeded are listed.
  EXPECT_EQ(app->opened(), (std::vector<std::string>{"url:mailto:help@example.com", "reveal:/tmp/x.zip"}));

  // The test has set no data folder, and asking for one gives an error instead of an empty path.
  EXPECT_FALSE(app->app_data_dir().has_value());
}

TEST_F(HeadlessTest, GlobalShortcutsRegisterPressAndConflict) {
  HeadlessBuilder builder;
  build(builder);
  std::vector<std::string> pressed;
  auto handler = [&](App&, std::string_view accel, ShortcutState state) {
    pressed.push_back(std::string(accel) + (state == ShortcutState::Pressed ? ":down" : ":up"));
  };
  auto& shortcuts = app->global_shortcuts();
  ASSERT_TRUE(shortcuts.register_shortcut("CommandOrControl+Shift+V", handler));
  EXPECT_FALSE(shortcuts.register_shortcut("CommandOrControl+Shift+V", handler).has_value());
  // Marks the keys as held elsewhere, so registering them fails although this application has not
  // used them.
  app->set_shortcut_taken("Control+Alt+V");
  EXPECT_FALSE(shortcuts.register_shortcut("Control+Alt+V", handler).has_value());
  EXPECT_TRUE(shortcuts.is_registered("CommandOrControl+Shift+V"));

  EXPECT_TRUE(app->press_shortcut("CommandOrControl+Shift+V"));
  EXPECT_TRUE(app->press_shortcut("CommandOrControl+Shift+V", ShortcutState::Released));
  // The refused registration left no handler behind, so the press reaches nobody and returns
  // false.
  EXPECT_FALSE(app->press_shortcut("Control+Alt+V"));
  app->pump();
  EXPECT_EQ(pressed, (std::vector<std::string>{"CommandOrControl+Shift+V:down", "CommandOrControl+Shift+V:up"}));

  ASSERT_TRUE(shortcuts.unregister("CommandOrControl+Shift+V"));
  // A shortcut that is no longer registered cannot be removed again; that is an error, not a
  // silent success.
  EXPECT_FALSE(shortcuts.unregister("CommandOrControl+Shift+V").has_value());
  EXPECT_TRUE(app->registered_shortcuts().empty());
}

TEST_F(HeadlessTest, PanelsAreKeptByLabelUntilTurnedBack) {
  HeadlessBuilder builder;
  build(builder);
  auto stack = open("stack");
  auto converted = app->panels().convert(*stack, PanelClass::Stack);
  ASSERT_TRUE(converted);
  auto panel = app->panels().get("stack");
  ASSERT_EQ(panel, *converted);
  ASSERT_TRUE(panel->set_style_mask(136));
  panel->show_and_make_key();
  EXPECT_TRUE(panel->is_key());
  EXPECT_TRUE(panel->is_visible());
  panel->resign_key();
  EXPECT_FALSE(panel->is_key());
  auto recorded = app->panel_snapshot("stack");
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->panel_class, PanelClass::Stack);
  // Only the style mask was set, so the other settings must still equal their defaults.
  EXPECT_EQ(recorded->settings, (common::PanelState{.style_mask = 136}));
  // Giving up the keyboard does not hide the panel.
  EXPECT_TRUE(recorded->visible);
  EXPECT_FALSE(recorded->key);

  // A second conversion of the label replaces the first panel.
  auto again = app->panels().convert(*stack, PanelClass::Popup);
  ASSERT_TRUE(again);
  // `panel` still holds the first panel, so the new one cannot have taken over its address and the
  // comparison is sound.
  EXPECT_NE(*again, panel);
  EXPECT_EQ(app->panels().get("stack"), *again);
  EXPECT_EQ(app->panel_snapshot("stack")->panel_class, PanelClass::Popup);

  EXPECT_EQ(app->panels().to_window("stack"), stack);
  EXPECT_EQ(app->panels().get("stack"), nullptr);
  EXPECT_EQ(app->panel_snapshot("stack"), std::nullopt);
  // The window still exists, but its panel has been forgotten, so there is nothing to turn back.
  EXPECT_EQ(app->panels().to_window("stack"), nullptr);
  WindowConfig gone;
  gone.label = "gone";
  // This window is constructed directly and not through create_window, so the application has no
  // window of that label and the conversion fails.
  EXPECT_FALSE(app->panels().convert(*std::make_shared<HeadlessWindow>(app, gone, 1.0), PanelClass::Stack));
}

}  // namespace
}  // namespace tervo::shell::headless
