/*
 * Starts the program on a headless shell and checks what page commands, platform events and menu
 * clicks do to its windows, panels, tray and activation policy. A test sends a command with
 * started.call, naming the window whose page makes it, or injects an event through the headless
 * app. It then settles where the effect is not immediate and compares snapshots or emitted events.
 * Taking events empties their list, so tests clear it before the part they measure. Window handles
 * are compared to tell a window that was kept from one that was built again.
 */
#include "core/src/windows/windows.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/capture/pause.h"
#include "core/src/paste/frontmost.h"
#include "core/src/paste/paste_stack.h"
#include "core/src/services/updates.h"
#include "core/src/settings/settings.h"
#include "core/src/windows/stack_panel.h"
#include "core/src/windows/tray.h"
#include "core/src/windows/window_bounds.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/started_app.h"

namespace tervo::windows {
namespace {

using shell::ActivationPolicy;
using shell::WindowEvent;

// The work area begins 25 below the top and is 875 high, ending at the screen's lower edge (25 +
// 875 = 900). Expected positions in the tests below are worked out from this area, not from the
// full size.
shell::Monitor screen() {
  shell::Monitor m;
  m.name = "main";
  m.size = {1440, 900};
  m.work_area = {{0, 25}, {1440, 875}};
  return m;
}

// The program started with its onboarding done, on one 1440 x 900 screen.
test::StartConfig onboarded(std::filesystem::path data_dir = {}, bool fresh = true) {
  // With fresh set to false no prepare step is installed, so the database and window files of an
  // earlier start in the same directory are kept. The restart test depends on that.
  test::StartConfig config;
  config.data_dir_at = std::move(data_dir);
  if (fresh)
    config.prepare = [](const std::filesystem::path& data) {
      std::filesystem::create_directories(data);
      auto conn = test::fixture_at(data, 10);
      test::exec(conn, "INSERT INTO settings(key, value) VALUES (?, ?)",
                 {sqlite::Value("onboarding.completedAt"), sqlite::Value("1700000000000")});
    };
  return config;
}

// Returns the payloads, not the names, of the events called name. Events with other names are
// thrown away by the same call, so two kinds of event cannot be collected one after the other.
std::vector<std::string> event_names(shell::headless::HeadlessApp& app, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& e : app.take_events()) {
    if (e.event == name) out.push_back(json::dump(e.payload));
  }
  return out;
}

// History opened over the editor from the Settings window; the
// "history:show" payloads it emitted.
constexpr std::string_view kShownOverEditor =
    R"({"target":{"appName":"Editor","appKey":"editor","windowTitle":null,"url":null}})";
// The request leaves out windowTitle and url, which come back as null in the emitted payload. The
// result is empty unless the page has reported ready, and it would also contain an earlier event
// that nobody had taken.
std::vector<std::string> open_over_editor(test::Started& started) {
  EXPECT_EQ(started.call("settings", "windows_open_history", R"({"target":{"appName":"Editor","appKey":"editor"}})"),
            R"({"resolve":null})");
  return event_names(started.app(), "history:show");
}

TEST(HistoryWindow, TheTargetWaitsForThePageAndARecloseResetsTheHandshake) {
  test::Started started(onboarded());
  auto& app = started.app();
  app.set_monitors({screen()});
  app.take_events();
  const std::string target = R"({"target":{"appName":"Editor","appKey":"editor","windowTitle":null,"url":null}})";
  EXPECT_EQ(started.call("settings", "windows_open_history", R"({"target":{"appName":"Editor","appKey":"editor"}})"),
            R"({"resolve":null})");
  auto window = app.headless_window("history");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->snapshot().config.url, "index.html?surface=history");
  EXPECT_EQ(window->snapshot().config.title, "Tervo History");
  EXPECT_TRUE(window->snapshot().visible);
  EXPECT_TRUE(event_names(app, "history:show").empty());  // the page is not ready yet
  // A target given before the page was ready is not lost: it is kept and handed over as the answer
  // to the ready report.
  EXPECT_EQ(started.call("history", "history_notify_ready"), R"({"resolve":)" + target + "}");
  // Ready now: the next opening emits at once, with a null target.
  EXPECT_EQ(started.call("history", "windows_open_history", R"({"target":null})"), R"({"resolve":null})");
  EXPECT_EQ(event_names(app, "history:show"), std::vector<std::string>{R"({"target":null})"});
  // A repeated ready report gets a null target, so the Editor target handed out earlier is not
  // delivered twice.
  EXPECT_EQ(started.call("history", "history_notify_ready"), R"({"resolve":{"target":null}})");
  // Destroying the window resets it.
  ASSERT_TRUE(window->close());
  started.settle();
  EXPECT_FALSE(app.window("history"));
  EXPECT_EQ(started.call("settings", "windows_open_history"), R"({"resolve":null})");
  // The rebuilt window has a new page that has not reported ready, so emitting here would send the
  // event to a page that cannot hear it yet.
  EXPECT_TRUE(event_names(app, "history:show").empty());
  // History is open at this point and the policy is still Accessory, unlike with Settings or the
  // first-run window.
  EXPECT_EQ(app.activation_policy(), ActivationPolicy::Accessory);
}

TEST(HistoryWindow, PreparedAtTheStartItWaitsHiddenAndTheFirstOpeningOnlyShowsIt) {
  test::StartConfig config = onboarded();
  config.prepare_history = true;
  test::Started started(config);
  auto& app = started.app();
  // Drops what the start itself emitted, so the later checks see only the effect of the ready
  // report and the opening.
  app.take_events();
  auto window = app.headless_window("history");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->snapshot().visible);
  EXPECT_EQ(window->snapshot().config.url, "index.html?surface=history");
  EXPECT_EQ(app.activation_policy(), ActivationPolicy::Accessory);
  // Its page reports ready while hidden, with nothing pending.
  EXPECT_EQ(started.call("history", "history_notify_ready"), R"({"resolve":{"target":null}})");
  EXPECT_TRUE(event_names(app, "history:show").empty());

  // The opening builds nothing: the same window is shown, and the ready page
  // hears the target at once.
  EXPECT_EQ(open_over_editor(started), std::vector<std::string>{std::string(kShownOverEditor)});
  // Equal handles show that the prepared window was reused; a rebuilt one would have lost its
  // ready page.
  EXPECT_EQ(app.headless_window("history"), window);
  EXPECT_TRUE(window->snapshot().visible);

  // Once the window is destroyed, the next opening builds it again, shown.
  ASSERT_TRUE(window->close());
  started.settle();
  EXPECT_FALSE(app.window("history"));
  EXPECT_EQ(started.call("settings", "windows_open_history"), R"({"resolve":null})");
  EXPECT_TRUE(app.headless_window("history")->snapshot().visible);
}

TEST(HistoryWindow, AGivenTargetOutlivesTheOpeningsFocusAndAFocusAfterWorkElsewhereRetargets) {
  test::Started started(onboarded());
  auto& app = started.app();
  // The last frontmost application, as the paste side records it.
  auto last = app.try_state<frontmost::LastFrontmost>();
  // The last frontmost application is deliberately not the Editor that the opening names, so the
  // test can tell which of the two the window ends up with.
  last->set({dto::RawWindowInfo{"Terminal", "term", std::nullopt, std::nullopt}, 4100, std::nullopt});
  started.call("settings", "windows_open_history", R"({"target":{"appName":"Editor","appKey":"editor"}})");
  // Opening a window brings focus changes of its own. This pair imitates them, and they must not
  // replace the given Editor with the recorded Terminal.
  app.window_event("history", WindowEvent::Kind::Unfocused);
  app.window_event("history", WindowEvent::Kind::Focused);
  started.settle();
  EXPECT_EQ(started.call("history", "history_notify_ready"),
            R"({"resolve":{"target":{"appName":"Editor","appKey":"editor","windowTitle":null,"url":null}}})");
  app.take_events();
  // The user worked in another application, then came back.
  last->set({dto::RawWindowInfo{"Browser", "browser", std::string("Docs"), std::nullopt}, 4101, std::nullopt});
  app.window_event("history", WindowEvent::Kind::Unfocused);
  app.window_event("history", WindowEvent::Kind::Focused);
  started.settle();
  EXPECT_EQ(event_names(app, "history:show"),
            std::vector<std::string>{
                R"({"target":{"appName":"Browser","appKey":"browser","windowTitle":"Docs","url":null}})"});
  // Another window of the same application: nothing new.
  last->set({dto::RawWindowInfo{"Browser", "browser", std::string("Mail"), std::nullopt}, 4101, std::nullopt});
  app.window_event("history", WindowEvent::Kind::Unfocused);
  app.window_event("history", WindowEvent::Kind::Focused);
  started.settle();
  EXPECT_TRUE(event_names(app, "history:show").empty());
}

TEST(HistoryWindow, ItsGeometryIsKeptAcrossARestartWhenStillOnAScreen) {
  test::TempDir dir;
  {
    // The braces end the first program before the second one opens the same data directory.
    test::Started started(onboarded(dir / "data"));
    auto& app = started.app();
    app.set_monitors({screen()});
    started.call("settings", "windows_open_history");
    auto window = app.headless_window("history");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->set_position({200, 120}));
    ASSERT_TRUE(window->set_size({900, 600}));
    // A single Moved event follows both setters, yet the file must hold the new size as well as
    // the new position.
    app.window_event("history", WindowEvent::Kind::Moved);
    started.settle();
    ASSERT_TRUE(window->close());
    started.settle();  // destroyed: flushed at once
    EXPECT_EQ(window_bounds::parse(test::read_bytes(dir / "data" / "history-window.json")),
              (window_bounds::Saved{200, 120, 900, 600}));
  }
  {
    // Started without the fixture, so the place is read from the file the first run left behind.
    test::Started started(onboarded(dir / "data", false));
    auto& app = started.app();
    app.set_monitors({screen()});
    started.call("settings", "windows_open_history");
    auto snap = app.headless_window("history")->snapshot();
    EXPECT_EQ(snap.position, (shell::LogicalPosition{200, 120}));
    EXPECT_EQ(snap.size, (shell::LogicalSize{900, 600}));
  }
  {
    // No screen shows it any more: the window opens at its built size.
    test::Started started(onboarded(dir / "data", false));
    auto& app = started.app();
    shell::Monitor small = screen();
    // The saved window spans x from 200 to 1100, while this work area starts at 2000, so the two
    // do not overlap. The saved size is dropped along with the position.
    small.work_area = {{2000, 0}, {800, 600}};
    app.set_monitors({small});
    started.call("settings", "windows_open_history");
    EXPECT_EQ(app.headless_window("history")->snapshot().size, (shell::LogicalSize{820, 540}));
  }
}

// Every way of closing the History window puts it away as Escape does: the
// window and its ready page stay, so the next opening only shows them; its
// place is written and the application the user came from is brought back.
TEST(HistoryWindow, EveryCloseHidesItAndTheNextOpeningShowsTheSamePageAtOnce) {
  struct Case {
    const char* name;
    std::function<void(test::Started&)> close;
  };
  // Each entry asks for the close by a different route: two page commands, a menu item and a
  // platform event. The loop then holds them all to the same result.
  const Case cases[] = {
      {"Escape", [](test::Started& s) { EXPECT_EQ(s.call("history", "windows_hide_self"), R"({"resolve":null})"); }},
      {"Ctrl+W", [](test::Started& s) { EXPECT_EQ(s.call("history", "windows_close_self"), R"({"resolve":null})"); }},
      {"the application menu's close",
       [](test::Started& s) {
         // The menu item names no window and acts on the focused one, so History has to be given
         // the focus first.
         ASSERT_TRUE(s.app().window("history")->set_focus());
         s.app().menu_click("app:close-window");
       }},
      {"the title bar's button",
       [](test::Started& s) { s.app().window_event("history", WindowEvent::Kind::CloseRequested); }},
  };
  constexpr std::int32_t kTerminal = 4100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Started started(onboarded());
    auto& app = started.app();
    app.set_monitors({screen()});
    // The terminal is registered as a process and recorded as last frontmost under the same
    // number, which is the number the activation check below expects.
    started.focus().add_process(kTerminal);
    app.try_state<frontmost::LastFrontmost>()->set(
        {dto::RawWindowInfo{"Terminal", "term", std::nullopt, std::nullopt}, kTerminal, std::nullopt});
    started.call("settings", "windows_open_history", R"({"target":null})");
    auto window = app.headless_window("history");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->snapshot().config.hides_on_close);
    EXPECT_EQ(started.call("history", "history_notify_ready"), R"({"resolve":{"target":null}})");
    ASSERT_TRUE(window->set_position({200, 120}));
    // Without a reported move there would be no place of the user's to write when the window
    // closes.
    app.window_event("history", WindowEvent::Kind::Moved);
    started.settle();
    // Cleared here so that the list compared after the reopening holds that opening's event alone.
    app.take_events();

    c.close(started);
    started.settle();
    EXPECT_EQ(app.headless_window("history"), window);
    EXPECT_FALSE(window->snapshot().visible);
    // The list must match exactly, so a second activation of the terminal would fail as much as
    // none.
    EXPECT_EQ(started.focus().activations(), std::vector<std::int32_t>{kTerminal});
    // The position is the one set above; 820 x 540 is the built size, as nothing resized the
    // window.
    EXPECT_EQ(window_bounds::parse(test::read_bytes(started.data_dir() / "history-window.json")),
              (window_bounds::Saved{200, 120, 820, 540}));

    // The page still listens: the opening shows the same window and tells
    // it the new target at once.
    EXPECT_EQ(open_over_editor(started), std::vector<std::string>{std::string(kShownOverEditor)});
    EXPECT_EQ(app.headless_window("history"), window);
    EXPECT_TRUE(window->snapshot().visible);
  }
}

TEST(WindowCommands, HistoryOnlyCommandsRefuseOtherWindowsAndTheZoomGoesBackAndForth) {
  test::Started started(onboarded());
  auto& app = started.app();
  app.set_monitors({screen()});
  // Both windows exist so that their pages can make the calls; the refusal is by the caller's
  // label, not because a window is absent.
  started.open_window("settings");
  started.open_window("popup");
  EXPECT_EQ(started.call("settings", "windows_hide_self"),
            R"({"reject":{"code":"invalid-state","message":"hideSelf is History-only, refusing label settings"}})");
  EXPECT_EQ(started.call("popup", "windows_toggle_self_zoom"),
            R"({"reject":{"code":"invalid-state","message":"toggleSelfZoom is History-only, refusing label popup"}})");
  started.call("settings", "windows_open_history");
  auto window = app.headless_window("history");
  // A place and size unlike the zoomed ones, so that the second toggle can be seen to restore
  // them.
  ASSERT_TRUE(window->set_position({40, 60}));
  ASSERT_TRUE(window->set_size({600, 400}));
  EXPECT_EQ(started.call("history", "windows_toggle_self_zoom"), R"({"resolve":null})");
  // The zoom returns to the built size and centres it in the work area: (1440 - 820) / 2 = 310
  // across, and 25 + (875 - 540) / 2 = 192.5 down. The fraction is kept.
  EXPECT_EQ(window->snapshot().position, (shell::LogicalPosition{310, 192.5}));
  EXPECT_EQ(window->snapshot().size, (shell::LogicalSize{820, 540}));
  EXPECT_EQ(started.call("history", "windows_toggle_self_zoom"), R"({"resolve":null})");
  EXPECT_EQ(window->snapshot().position, (shell::LogicalPosition{40, 60}));
  EXPECT_EQ(window->snapshot().size, (shell::LogicalSize{600, 400}));
  EXPECT_EQ(started.call("history", "windows_set_always_on_top", R"({"on":true})"), R"({"resolve":null})");
  EXPECT_TRUE(window->snapshot().always_on_top);
  EXPECT_EQ(started.call("history", "windows_hide_self"), R"({"resolve":null})");
  EXPECT_FALSE(window->snapshot().visible);
  // The window is hidden by now, but the command still resolves and reaches it.
  EXPECT_EQ(started.call("history", "windows_start_drag"), R"({"resolve":null})");
  EXPECT_EQ(window->snapshot().drags, 1);
  // From here the window's operations fail with this text. The command must pass it on as an
  // "internal" rejection and not resolve as if the window had closed.
  window->set_failure("gone");
  EXPECT_EQ(started.call("history", "windows_close_self"), R"({"reject":{"code":"internal","message":"gone"}})");
}

TEST(SettingsWindow, SectionsSteerTheOpenWindowAndTheActivationPolicyFollowsRegularWindows) {
  test::Started started;  // onboarding not done: the first-run window opens
  auto& app = started.app();
  auto firstrun = app.headless_window("firstrun");
  ASSERT_TRUE(firstrun);
  EXPECT_EQ(firstrun->snapshot().config.url, "index.html?surface=firstrun&mode=wizard");
  EXPECT_EQ(app.activation_policy(), ActivationPolicy::Regular);
  app.take_events();
  started.open_window("history");
  // Settings is not open yet, so the section travels in the page address and no event is emitted.
  // Once the window exists, the same command leaves it in place and sends settings:navigate.
  EXPECT_EQ(started.call("history", "windows_open_settings", R"({"section":"privacy"})"), R"({"resolve":null})");
  auto settings = app.headless_window("settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->snapshot().config.url, "index.html?surface=settings&section=privacy");
  EXPECT_TRUE(event_names(app, "settings:navigate").empty());
  EXPECT_EQ(started.call("history", "windows_open_settings", R"({"section":"about"})"), R"({"resolve":null})");
  EXPECT_EQ(event_names(app, "settings:navigate"), std::vector<std::string>{R"("about")"});
  // Without a section the open window stays on the one it shows, so there is nothing to navigate
  // to.
  EXPECT_EQ(started.call("history", "windows_open_settings"), R"({"resolve":null})");
  EXPECT_TRUE(event_names(app, "settings:navigate").empty());
  // Any section is taken and steers the open window; in a page address it
  // can only be a section, never another part of the query.
  EXPECT_EQ(started.call("history", "windows_open_settings", R"({"section":"x&surface=popup"})"),
            R"({"resolve":null})");
  EXPECT_EQ(event_names(app, "settings:navigate"), std::vector<std::string>{R"("x&surface=popup")"});
  // The separators & and = become %26 and %3D, the space becomes %20, and é becomes the two
  // escapes of its UTF-8 bytes, C3 and A9. Left unescaped, the text would add a second surface
  // parameter to the address.
  EXPECT_EQ(windows::query_component("x&surface=popup é"), "x%26surface%3Dpopup%20%C3%A9");
  // Closing Settings while the first-run window is open keeps the policy.
  EXPECT_EQ(started.call("settings", "windows_close_self"), R"({"resolve":null})");
  EXPECT_FALSE(app.window("settings"));
  EXPECT_EQ(app.activation_policy(), ActivationPolicy::Regular);
  EXPECT_EQ(started.call("firstrun", "windows_close_self"), R"({"resolve":null})");
  // The first-run window was the last regular one, so closing it returns the policy to Accessory.
  EXPECT_EQ(app.activation_policy(), ActivationPolicy::Accessory);
}

TEST(ApplicationMenu, ItsItemsOpenSettingsAndCloseTheFocusedWindow) {
  test::Started started(onboarded());
  auto& app = started.app();
  app.menu_click("app:about");
  started.settle();
  auto settings = app.headless_window("settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->snapshot().config.url, "index.html?surface=settings&section=about");
  // The close item acts on the focused window, so without this it might have no window to close.
  ASSERT_TRUE(settings->set_focus());
  app.menu_click("app:close-window");
  started.settle();
  EXPECT_FALSE(app.window("settings"));
  // Both menus have a quit item, and only the prefixed id belongs to this one. If the plain id
  // were handled here as well, one tray click could ask for the exit twice.
  app.menu_click("quit");  // a tray id: ignored here
  started.settle();
  EXPECT_TRUE(app.exit_requests().empty());
  app.menu_click("app:quit");
  started.settle();
  EXPECT_EQ(app.exit_requests(), std::vector<int>{0});
}

TEST(Tray, ThePlainFramesFollowTheDesktopsLookAndComeAsSymbolicIcons) {
  test::Started started(onboarded());
  auto& app = started.app();
  auto icon = app.headless_tray("tervo-tray");
  ASSERT_TRUE(icon);
  auto controller = app.try_state<tray::TrayController>();
  ASSERT_TRUE(controller);
  // The second argument picks the drawing for a dark desktop. The test starts on a light one and
  // returns to it at the end.
  EXPECT_EQ(icon->snapshot().icon_png, tray::frame_png(0, false));
  ASSERT_TRUE(icon->snapshot().icon_named);
  EXPECT_EQ(icon->snapshot().icon_named->name, "tervo-tray-symbolic");
  EXPECT_NE(tray::frame_png(0, true), tray::frame_png(0, false));
  EXPECT_NE(tray::frame_png(1, true), tray::frame_png(1, false));
  EXPECT_EQ(tray::frame_png(3, true), tray::frame_png(3, false));  // the warning frames pick their own variant

  // The desktop turns dark: the frame is drawn light, and the pulse's
  // frames too.
  started.set_desktop_dark(true);
  started.settle();
  EXPECT_EQ(icon->snapshot().icon_png, tray::frame_png(0, true));
  // Pausing after the change to dark shows that later frames keep following the desktop, not just
  // the one on display when it changed.
  app.tray_menu_click("tervo-tray", "pause-indefinite");
  started.settle();
  EXPECT_EQ(icon->snapshot().icon_png, tray::frame_png(1, true));
  ASSERT_TRUE(icon->snapshot().icon_named);
  EXPECT_EQ(icon->snapshot().icon_named->name, "tervo-tray-paused-symbolic");
  // The paused state shows in the symbolic drawing itself, which is half transparent.
  EXPECT_NE(icon->snapshot().icon_named->svg.find("opacity=\"0.5\""), std::string::npos);
  // A coloured frame has no symbolic form: hosts draw its pixels.
  controller->set_warning(app, true, tray::keystroke_warning(true));
  EXPECT_EQ(icon->snapshot().icon_png, tray::frame_png(3, true));
  EXPECT_FALSE(icon->snapshot().icon_named);
  // Warning and pause are both taken back before the pulse, so that the frame it ends on is the
  // plain dark one and not theirs.
  controller->set_warning(app, false, std::nullopt);
  app.tray_menu_click("tervo-tray", "resume");
  started.settle();
  ASSERT_TRUE(controller->pulse_copied(app));
  // The pulse runs on real time, so the loop alternates a short sleep with settle. The time limit
  // makes a pulse that never ends fail the check below instead of hanging the test.
  for (const auto until = std::chrono::steady_clock::now() + test::kPatience;
       controller->state().pulsing && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    started.settle();
  }
  EXPECT_FALSE(controller->state().pulsing);
  EXPECT_EQ(icon->snapshot().icon_png, tray::frame_png(0, true));
  started.set_desktop_dark(false);
  started.settle();
  EXPECT_EQ(icon->snapshot().icon_png, tray::frame_png(0, false));
}

TEST(Tray, ItStartsFreshAndFollowsPauseAndTheWarning) {
  test::Started started(onboarded());
  auto& app = started.app();
  auto icon = app.headless_tray("tervo-tray");
  ASSERT_TRUE(icon);
  auto config = icon->snapshot();
  EXPECT_EQ(config.tooltip, "Tervo");
  EXPECT_TRUE(config.icon_as_template);
  EXPECT_EQ(config.icon_png, tray::frame_png(0));
  std::vector<std::string> ids;
  // Only the submenu is listed by title here; a separator has an empty id and so appears as an
  // empty string.
  for (const auto& item : config.menu)
    ids.push_back(item.kind == shell::MenuItem::Kind::Submenu ? item.title : item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"Pause", "", "open-history", "paste-stack", "", "browse-actions", "about",
                                           "settings", "", "quit"}));
  auto controller = app.try_state<tray::TrayController>();
  ASSERT_TRUE(controller);
  app.tray_menu_click("tervo-tray", "pause-indefinite");
  started.settle();
  EXPECT_TRUE(controller->state().paused);
  EXPECT_EQ(controller->frame(), 1);
  EXPECT_EQ(icon->snapshot().menu.front().id, "resume");
  controller->set_warning(app, true, tray::keystroke_warning(false));
  // The program is still paused, so frame 2 shows that the warning takes precedence. The menu
  // agrees, with the warning entry moving ahead of "resume".
  EXPECT_EQ(controller->frame(), 2);
  EXPECT_EQ(icon->snapshot().menu.front().id, "warning-permission");
  // Dismissing the warning alone would leave the paused frame; both clicks are needed to return to
  // frame 0.
  app.tray_menu_click("tervo-tray", "warning-dismiss");
  app.tray_menu_click("tervo-tray", "resume");
  started.settle();
  EXPECT_EQ(controller->frame(), 0);
  EXPECT_EQ(icon->snapshot().menu.front().title, "Pause");
  // A left click opens the History window; Settings… opens Settings.
  app.tray_icon_event("tervo-tray", {shell::TrayIconEvent::Button::Left, shell::TrayIconEvent::State::Up});
  app.tray_menu_click("tervo-tray", "settings");
  started.settle();
  EXPECT_TRUE(app.window("history"));
  EXPECT_TRUE(app.window("settings"));
  app.tray_menu_click("tervo-tray", "quit");
  started.settle();
  EXPECT_EQ(app.exit_requests(), std::vector<int>{0});
}

TEST(Tray, TheUpdateServiceSetsTheBadgeAndTheUpdateItem) {
  test::Started started(onboarded());
  auto& app = started.app();
  auto icon = app.headless_tray("tervo-tray");
  ASSERT_TRUE(icon);
  auto link = app.try_state<updates::UpdateTray>();
  ASSERT_TRUE(link);
  auto controller = app.try_state<tray::TrayController>();
  ASSERT_TRUE(controller);
  // Takes a new snapshot on each call, as the menu changes between checks, and looks at top-level
  // items only.
  const auto has_item = [&](std::string_view id) {
    for (const auto& item : icon->snapshot().menu)
      if (item.id == id) return true;
    return false;
  };
  // The pending flag and the offer arrive through separate calls, for the badge and the menu item.
  // The checks follow without settle, so the tray must be up to date when these calls return.
  link->set_update_pending(true);
  link->set_update_offer(updates::UpdateOffer::Download);
  EXPECT_TRUE(controller->state().update_badge);
  EXPECT_EQ(controller->frame(), 4);
  EXPECT_TRUE(has_item("update-download"));
  link->set_update_offer(updates::UpdateOffer::Install);
  EXPECT_TRUE(has_item("update-install"));
  // A new offer replaces the previous item; the two must not stand in the menu together.
  EXPECT_FALSE(has_item("update-download"));
  link->set_update_pending(false);
  link->set_update_offer(updates::UpdateOffer::None);
  EXPECT_FALSE(controller->state().update_badge);
  EXPECT_EQ(controller->frame(), 0);
  EXPECT_FALSE(has_item("update-install"));
}

TEST(Popup, ItIsAHiddenNonActivatingPanelFromTheStart) {
  test::Started started(onboarded());
  auto& app = started.app();
  auto popup = app.headless_window("popup");
  ASSERT_TRUE(popup);
  EXPECT_FALSE(popup->snapshot().visible);
  auto panel = app.panel_snapshot("popup");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->settings.style_mask, 128u);
  EXPECT_TRUE(panel->settings.rounded_chrome);
  // The page's close request resolves although the window survives, so the popup need not be built
  // again for its next use.
  EXPECT_EQ(started.call("popup", "windows_close_self"), R"({"resolve":null})");
  EXPECT_TRUE(app.window("popup"));  // dismissed, not closed
}

// On a first run the popup and the History window wait until the first-run
// window has drawn (or is gone before it did): their pages would share its
// web process while it comes up. They are made once.
TEST(Popup, OnAFirstRunItAndHistoryWaitUntilTheFirstRunWindowHasDrawn) {
  struct Case {
    const char* name;
    WindowEvent::Kind event;
  };
  for (const Case& c : {Case{"drawn", WindowEvent::Kind::Drawn}, Case{"closed first", WindowEvent::Kind::Destroyed}}) {
    SCOPED_TRACE(c.name);
    test::StartConfig config;
    config.prepare_history = true;
    test::Started started(config);
    auto& app = started.app();
    ASSERT_TRUE(app.window("firstrun"));
    // Focus arrives before anything is drawn and must not be enough to create the waiting windows.
    app.window_event("firstrun", WindowEvent::Kind::Focused);
    started.settle();
    EXPECT_FALSE(app.window("popup"));
    EXPECT_FALSE(app.window("history"));

    // Either event ends the wait. If only drawing did, a first-run window closed early would leave
    // the program without its popup.
    app.window_event("firstrun", c.event);
    started.settle();
    auto popup = app.headless_window("popup");
    ASSERT_TRUE(popup);
    EXPECT_FALSE(popup->snapshot().visible);
    ASSERT_TRUE(app.panel_snapshot("popup"));
    EXPECT_EQ(app.panel_snapshot("popup")->settings.style_mask, 128u);
    auto history = app.headless_window("history");
    ASSERT_TRUE(history);
    EXPECT_FALSE(history->snapshot().visible);

    // A further drawn event must not build the windows again, which the equal handles below
    // confirm.
    app.window_event("firstrun", WindowEvent::Kind::Drawn);
    started.settle();
    EXPECT_EQ(app.headless_window("popup"), popup);
    EXPECT_EQ(app.headless_window("history"), history);
  }
}

TEST(StackWindow, ItOpensAtTheTopRightAsAPanelAndClosesBackToAWindow) {
  test::Started started(onboarded());
  auto& app = started.app();
  shell::Monitor m = screen();
  m.size = {1280, 800};
  m.work_area = {{0, 25}, {1280, 775}};
  app.set_monitors({m});
  // The panel shows while the stack is open.
  ASSERT_TRUE(app.try_state<paste_stack::PasteStackService>()->apply_open(true));
  ASSERT_TRUE(open_stack(app));
  started.settle();
  auto window = app.headless_window("stack");
  ASSERT_TRUE(window);
  // The panel is 320 wide and keeps 16 from the right and top edges of the work area: 1280 - 320 -
  // 16 = 944 and 25 + 16 = 41.
  EXPECT_EQ(window->snapshot().position, (shell::LogicalPosition{944, 41}));
  auto panel = app.panel_snapshot("stack");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->settings.style_mask, 136u);
  EXPECT_EQ(panel->settings.collection_behaviour, 257u);
  EXPECT_FALSE(panel->settings.hides_on_deactivate);
  EXPECT_TRUE(panel->visible);
  // The counter is not tied to this program instance, so the test compares with its value just
  // before the call and not with zero.
  const auto releases = KEY_RELEASES.load();
  // The false result does not mean that nothing happened: the release is still counted.
  EXPECT_FALSE(resign_stack_key(app));
  EXPECT_EQ(KEY_RELEASES.load(), releases + 1);
  close_stack(app);
  started.settle();
  EXPECT_FALSE(app.panel_snapshot("stack"));
  EXPECT_FALSE(app.window("stack"));
}

TEST(StackWindow, ItKeepsOnlyAPlaceTheUserGaveTheShownPanel) {
  test::Started started(onboarded());
  auto& app = started.app();
  app.set_monitors({screen()});
  auto service = app.try_state<paste_stack::PasteStackService>();
  auto geometry = app.try_state<window_bounds::WindowGeometry>();
  // The operands are tested from left to right, so stack is read only when geometry exists.
  ASSERT_TRUE(service && geometry && geometry->stack);
  auto saved = [&] {
    started.settle();
    // Flushing by hand spares the test the saver's quiet period. Settling comes first, so that a
    // move still being handled has reached the saver.
    geometry->stack->write_pending();
    return geometry->stack->saved();
  };
  // A failed ASSERT here leaves only the lambda, not the test around it.
  auto report_at = [&](double x, double y) {
    auto window = app.headless_window("stack");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->set_position({x, y}));
    app.window_event("stack", WindowEvent::Kind::Moved);
  };

  // Built, but closed again before its show: the window never shows, and
  // what the platform reports of it meanwhile is no place.
  ASSERT_TRUE(open_stack(app));
  // The stack's open flag was never set, so this reported place must not become the saved one.
  report_at(0, 0);
  EXPECT_EQ(saved(), std::nullopt);
  close_stack(app);
  started.settle();

  // Opened and shown where the stack goes by default; nothing saved until
  // the user moves it.
  ASSERT_TRUE(service->apply_open(true));
  ASSERT_TRUE(open_stack(app));
  EXPECT_EQ(saved(), std::nullopt);
  EXPECT_TRUE(app.headless_window("stack")->snapshot().visible);
  report_at(300, 200);
  // Only the position was changed by the user; 320 x 320 is the size the panel was built with.
  EXPECT_EQ(saved(), (window_bounds::Saved{300, 200, 320, 320}));

  // Closing by the shortcut: the stack's open flag goes first, and what
  // the window reports while it goes away saves nothing.
  ASSERT_TRUE(service->apply_open(false));
  // The window still exists here but the open flag is already down, so (0, 0) must not overwrite
  // (300, 200).
  report_at(0, 0);
  close_stack(app);
  EXPECT_EQ(saved(), (window_bounds::Saved{300, 200, 320, 320}));
  EXPECT_FALSE(app.window("stack"));

  // Reopened where it was left, then closed by its own ×.
  paste_stack::set_open(app, true);
  started.settle();
  EXPECT_EQ(app.headless_window("stack")->snapshot().position, (shell::LogicalPosition{300, 200}));
  EXPECT_EQ(started.call("stack", "windows_close_self"), R"({"resolve":null})");
  // Closing from the window's own page has to lower the service's flag too, or the stack would
  // count as open with no window to show it.
  EXPECT_FALSE(service->is_open());
  EXPECT_EQ(saved(), (window_bounds::Saved{300, 200, 320, 320}));
  EXPECT_FALSE(app.window("stack"));
}

TEST(Appearance, TheThemeSettingReachesEveryWindowAndTheAccentFallsBack) {
  test::Started started(onboarded());
  auto& app = started.app();
  started.open_window("history");
  ASSERT_TRUE(app.try_state<settings::SettingsStore>()->set("theme.mode", json::Value("dark")));
  started.settle();
  EXPECT_EQ(app.headless_window("history")->snapshot().theme, shell::Theme::Dark);
  // The popup was made hidden at the start, before the setting changed, so the theme must reach
  // windows that already exist and are not on screen.
  EXPECT_EQ(app.headless_window("popup")->snapshot().theme, shell::Theme::Dark);
  EXPECT_EQ(started.call("history", "theme_get_accent"), R"({"resolve":"#0a84ff"})");
  // The scheme must match and the host must be exactly localhost, with or without a port. A longer
  // host that merely begins with it, another scheme, or an address without a host does not count.
  EXPECT_TRUE(is_app_page("tervo-app://localhost/index.html?surface=history"));
  EXPECT_TRUE(is_app_page("tervo-app://localhost:8080/x"));
  EXPECT_FALSE(is_app_page("tervo-app://localhost.evil/x"));
  EXPECT_FALSE(is_app_page("https://localhost/x"));
  EXPECT_FALSE(is_app_page("tervo-app:x"));
}

TEST(Appearance, RegularWindowsAreBuiltOnTheSchemesBackgroundAndPanelsStayClear) {
  struct BackgroundCase {
    const char* mode;
    std::string_view label;
    shell::Rgba colour;
  };
  const BackgroundCase cases[] = {
      {"light", kHistory, {245, 245, 247, 255}},  {"dark", kHistory, {28, 28, 30, 255}},
      {"light", kSettings, {245, 245, 247, 255}}, {"dark", kSettings, {28, 28, 30, 255}},
      {"light", kFirstrun, {239, 234, 225, 255}}, {"dark", kFirstrun, {22, 19, 13, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.mode);
    test::Started started(onboarded());
    auto& app = started.app();
    app.set_monitors({screen()});
    // The theme is set before the window is built, because the colour checked below is the one in
    // its build configuration.
    ASSERT_TRUE(app.try_state<settings::SettingsStore>()->set("theme.mode", json::Value(c.mode)));
    started.settle();
    if (c.label == kHistory) {
      ASSERT_TRUE(ensure_history(app));
    } else if (c.label == kSettings) {
      ASSERT_TRUE(ensure_settings(app, std::nullopt));
    } else {
      // Onboarding is done in this start, so the first-run window does not open by itself and has
      // to be asked for.
      ASSERT_TRUE(ensure_firstrun(app, "wizard"));
    }
    auto window = app.headless_window(std::string(c.label));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->snapshot().config.background_colour, c.colour);
    // The first-run window, the first a new user sees, waits for its page.
    EXPECT_EQ(window->snapshot().config.shows_when_drawn, c.label == kFirstrun);
    // The popup stays see-through; its colour shows only on a screen that
    // cannot blend it.
    const auto popup = app.headless_window("popup")->snapshot();
    EXPECT_TRUE(popup.config.transparent);
    // The popup was built before the theme was set, so this reads its current colour and not the
    // one in its configuration.
    EXPECT_EQ(popup.background_colour, window_background(kPopup, std::string_view(c.mode) == "dark"));
  }
}

TEST(Appearance, SystemFollowsTheDesktopInEveryWindowAndTheTray) {
  test::Started started(onboarded());
  auto& app = started.app();
  app.set_monitors({screen()});
  ASSERT_TRUE(ensure_history(app));
  ASSERT_TRUE(ensure_settings(app, std::nullopt));
  ASSERT_TRUE(app.try_state<settings::SettingsStore>()->set("theme.mode", json::Value("system")));
  started.settle();
  auto tray = app.try_state<tray::TrayController>();
  ASSERT_TRUE(tray);
  tray->set_warning(app, true, tray::keystroke_warning(true));
  // Frame 2 is the light warning frame, which confirms that the desktop starts light. The first
  // case below is then a real change to dark, and the second a change back.
  ASSERT_EQ(tray->frame(), 2);

  struct DesktopCase {
    bool dark;
    shell::Rgba history;
    shell::Rgba panel;
    int warning_frame;
  };
  const DesktopCase cases[] = {
      {true, {28, 28, 30, 255}, {28, 28, 30, 255}, 3},
      {false, {245, 245, 247, 255}, {245, 245, 247, 255}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dark ? "dark desktop" : "light desktop");
    started.set_desktop_dark(c.dark);
    started.settle();
    for (std::string_view label : {kHistory, kSettings, kPopup}) {
      SCOPED_TRACE(label);
      const auto shot = app.headless_window(std::string(label))->snapshot();
      // The windows keep the System theme throughout; only the background colour resolved from it
      // changes.
      EXPECT_EQ(shot.theme, shell::Theme::System);
      EXPECT_EQ(shot.background_colour, label == kPopup ? c.panel : c.history);
    }
    EXPECT_EQ(tray->frame(), c.warning_frame);
  }

  // A theme of the user's own is kept when the desktop changes.
  ASSERT_TRUE(app.try_state<settings::SettingsStore>()->set("theme.mode", json::Value("light")));
  started.settle();
  // The loop above ended on a light desktop, so this is a real change, and the chosen light theme
  // has to withstand it.
  started.set_desktop_dark(true);
  started.settle();
  const auto history = app.headless_window("history")->snapshot();
  EXPECT_EQ(history.theme, shell::Theme::Light);
  EXPECT_EQ(history.background_colour, (shell::Rgba{245, 245, 247, 255}));
}

}  // namespace
}  // namespace tervo::windows
