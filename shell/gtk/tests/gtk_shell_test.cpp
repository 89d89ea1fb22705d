// The GTK shell on a private X server: the page from the asset table, IPC,
// events, the tervo: scheme, the security policy, the navigation filter and
// a screenshot.
#include "shell/gtk/gtk_shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "core/src/app/embedded_assets.h"
#include "shell/common/labels.h"
#include "shell/gtk/internal.h"
#include "shell/gtk/tests/bus_stand_ins.h"
#include "shell/gtk/tests/gtk_shell_fixture.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tervo::shell::gtk {
namespace {

using namespace std::chrono_literals;
using namespace fixture;
namespace fs = std::filesystem;

TEST_F(GtkShellTest, ThePageAsksForTheVersionAndGetsTheCoresAnswer) {
  ASSERT_TRUE(open("history"));
  // wait_js compares JSON text, so an object has to match with its keys in this order, and a
  // string is expected with its quotes.
  EXPECT_EQ(wait_js("history", "probe.version", R"({"app":"1.10.0","engine":"2.6.0"})"),
            R"({"app":"1.10.0","engine":"2.6.0"})");
  // The core's error record reaches the page whole; an unknown name is the shell's text.
  EXPECT_EQ(wait_js("history", "probe.failed", R"({"code":"not-found","message":"no such item"})"),
            R"({"code":"not-found","message":"no such item"})");
  // The fixture's handler returns false for "nope", which leaves the refusal to the shell.
  EXPECT_EQ(wait_js("history", "probe.unknown", R"("Command nope not found")"), R"("Command nope not found")");
  // The configured address was the relative "index.html?surface=history"; the load event shows it
  // resolved against the shell's own origin. The count below checks that one page load made the
  // call once.
  EXPECT_EQ(loads.front(), "history tervo-app://localhost/index.html?surface=history");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "history:app_get_version"), 1);
}

TEST_F(GtkShellTest, EventsReachListeningPagesInEmissionOrder) {
  ASSERT_TRUE(open("history"));
  // The probe sets this flag when its listen call has succeeded. An event emitted earlier could
  // run ahead of the subscription.
  ASSERT_EQ(wait_js("history", "probe.listening", "true"), "true");
  app->emit("probe:ping", json::Value(json::Object{{"n", 1}}));
  // Two events this page must not see, one of another name and one for another window. Their
  // numbers -1 and -2 would show up in the exact list compared below.
  app->emit("other:event", json::Value(json::Object{{"n", -1}}));
  app->emit_to("settings", "probe:ping", json::Value(json::Object{{"n", -2}}));
  app->emit_to("history", "probe:ping", json::Value(json::Object{{"n", 2}}));
  // From another thread, many at once: the order holds.
  std::thread worker([this] {
    // The numbers go on from the 1 and 2 sent on the main thread. The worker is joined before the
    // page is asked, so every event has been emitted by then, though none need have reached the
    // page.
    for (int i = 3; i <= 40; ++i) app->emit("probe:ping", json::Value(json::Object{{"n", i}}));
  });
  worker.join();
  std::string expected = "[";
  // Builds [{"n":1},{"n":2}, and so on to {"n":40}], the payloads in the order they were emitted.
  // A lost, repeated or swapped event makes the text differ.
  for (int i = 1; i <= 40; ++i) expected += (i > 1 ? "," : "") + std::string(R"({"n":)") + std::to_string(i) + "}";
  expected += "]";
  EXPECT_EQ(wait_js("history", "probe.events", expected), expected);
}

TEST_F(GtkShellTest, TervoUrlsAreServedByTheCoresHandler) {
  ASSERT_TRUE(open("history"));
  // The width of 3 comes from the SVG the fixture's handler answers on another thread. An image
  // that was blocked or failed to load would stay at 0.
  EXPECT_EQ(wait_js("history", "document.getElementById('icon').naturalWidth", "3"), "3");
  ASSERT_FALSE(scheme_requests.empty());
  EXPECT_EQ(scheme_requests.front(), "history GET tervo://icon/probe");
}

TEST_F(GtkShellTest, ThePolicyStopsInlineScriptsAndNewWindows) {
  ASSERT_TRUE(open("history"));
  // The probe script has run by now, so a missing inlineRan means the inline script was stopped
  // and not that the page has yet to load.
  ASSERT_EQ(wait_js("history", "probe.listening", "true"), "true");
  EXPECT_EQ(app->evaluate("history", "window.inlineRan === true", kDeadline), "false");
  EXPECT_EQ(app->evaluate("history", "window.open('https://example.invalid/') === null", kDeadline), "true");
  // A navigation away is refused; a later one to our own page goes ahead.
  app->evaluate("history", "location.href = 'https://example.invalid/'; 1", kDeadline);
  // This second navigation also marks the end of the wait: once its address is reached, the
  // refused one before it has had its turn and the loads can be checked.
  app->evaluate("history", "location.href = 'index.html?surface=history&again=1'; 1", kDeadline);
  EXPECT_EQ(wait_js("history", "location.href", R"("tervo-app://localhost/index.html?surface=history&again=1")"),
            R"("tervo-app://localhost/index.html?surface=history&again=1")");
  // The fixture records a load when it starts, so even an attempt that failed later would be in
  // this list.
  for (const auto& load : loads) EXPECT_EQ(load.find("example.invalid"), std::string::npos) << load;
}

TEST_F(GtkShellTest, APageOfAnotherOriginGetsNoAnswer) {
  // The "settings" label passes the access rules, so what is refused below is refused for the
  // page's origin and not for its window.
  ASSERT_TRUE(open("settings"));
  ASSERT_EQ(wait_js("settings", "probe.listening", "true"), "true");
  // The probe page has already made calls of its own under this label. They are dropped so that
  // the final check sees only what the foreign page causes.
  calls.clear();
  // The foreign page finds no __SHELL__ object, so it posts to the message handler directly, as a
  // page that knows the channel's name could. The last argument is the address the page claims as
  // its own.
  ASSERT_TRUE(app->load_foreign_html("settings", R"(<!doctype html><html><body><script>
    window.outcome = typeof __SHELL__ === "undefined" ? "no shell" : "shell";
    window.webkit.messageHandlers.tervoShellIpc.postMessage(JSON.stringify({ cmd: "app_get_version", args: {} }))
      .then(function (r) { window.got = "answered " + r; }, function () { window.got = "refused"; });
  </script></body></html>)",
                                     "https://example.invalid/"));
  EXPECT_EQ(wait_js("settings", "window.got", R"("refused")"), R"("refused")");
  EXPECT_EQ(app->evaluate("settings", "window.outcome", kDeadline), R"("no shell")");
  // The refusal happens before the fixture's handler, which records each call it is given.
  EXPECT_TRUE(calls.empty());
}

TEST_F(GtkShellTest, AnUnlistedWindowCannotSubscribeButTheCoreStillAnswersIt) {
  // The access rules of the test context name only the labels of the program's table. This window
  // gets its page and its commands, but none of the event and drag permissions.
  ASSERT_TRUE(open("intruder"));
  EXPECT_EQ(wait_js("intruder", "probe.listenError", R"("event.listen not allowed by ACL")"),
            R"("event.listen not allowed by ACL")");
  EXPECT_EQ(wait_js("intruder", "probe.version", R"({"app":"1.10.0","engine":"2.6.0"})"),
            R"({"app":"1.10.0","engine":"2.6.0"})");
  // The comma expression hands back 1 at once instead of the promise. The rejection arrives later
  // and is kept in window.dragError, which the next wait reads.
  EXPECT_EQ(
      app->evaluate("intruder", "__SHELL__.window.startDragging().catch(function (e) { window.dragError = e; }), 1",
                    kDeadline),
      "1");
  EXPECT_EQ(wait_js("intruder", "window.dragError", R"("window.start_dragging not allowed by ACL")"),
            R"("window.start_dragging not allowed by ACL")");
}

TEST_F(GtkShellTest, AScreenshotOfThePageIsNotBlank) {
  ASSERT_TRUE(open("history"));
  // Waiting for the icon and the listener means that both the image and the script are done, so
  // later differences in the picture come from painting alone.
  ASSERT_EQ(wait_js("history", "document.getElementById('icon').complete && probe.listening", "true"), "true");
  std::optional<GtkApp::Image> image;
  std::size_t background = 0;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // The first frames may still be empty; wait for the painted page.
  while (std::chrono::steady_clock::now() < deadline) {
    image = app->snapshot("history", kDeadline);
    background = 0;
    if (image) {
      // The mask drops the alpha byte, and the rest is compared with 1f6feb, the background colour
      // in the probe page's style.
      for (auto pixel : image->argb) background += (pixel & 0xffffff) == 0x1f6feb ? 1 : 0;
    }
    // More than half the pixels must have the page's colour. For an image of 320 by 240 that means
    // over 38400 of 76800.
    if (image && background * 2 > image->argb.size()) break;
    app->pump_until([] { return false; }, 50ms);
  }
  ASSERT_TRUE(image.has_value());
  EXPECT_GT(image->width, 100);
  EXPECT_GT(image->height, 100);
  // Checked again because the loop also ends at the deadline, with whatever the last snapshot
  // held.
  EXPECT_GT(background * 2, image->argb.size());
}

// The program's process draws the pages' frames with cairo: no GL driver is
// loaded into it (GDK's visual probe and WebKit's EGL check would each load
// one), while the web process, which needs EGL, still starts and answers.
TEST_F(GtkShellTest, TheProgramsOwnProcessLoadsNoGlDriverWhileItsPagesRun) {
  ASSERT_TRUE(open("history"));
  ASSERT_EQ(wait_js("history", "document.getElementById('icon').complete && probe.listening", "true"), "true");
  // The shell is expected to have set this for its own process. The check below it makes sure that
  // the setting which would also reach the web process has not been left in the environment.
  EXPECT_STREQ(g_getenv("GDK_GL"), "disable");
  EXPECT_EQ(g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr) << "the web process would start without EGL";
  // This lists the files mapped into the test's process alone; the web process has a list of its
  // own. It covers the whole run so far, so a driver loaded by an earlier test in the same program
  // shows here too.
  std::ifstream maps("/proc/self/maps");
  std::string loaded;
  for (std::string line; std::getline(maps, line);) {
    for (const char* driver : {"_dri.so", "libEGL_mesa", "libGLX_mesa", "libLLVM"}) {
      // Keeps the file name after the last slash, so that a failure names the drivers it found.
      if (line.find(driver) != std::string::npos) loaded += " " + line.substr(line.rfind('/') + 1);
    }
  }
  EXPECT_EQ(loaded, "");
}

TEST_F(GtkShellTest, WindowsAreKnownByLabelAndCloseOnTheLoop) {
  auto history = open("history");
  ASSERT_TRUE(history);
  EXPECT_EQ(app->window("history"), history);
  WindowConfig again;
  again.label = "history";
  again.url = "index.html";
  // A label names one window at a time, so a second window with it is refused while the first is
  // open.
  EXPECT_FALSE(app->create_window(again).has_value());
  WindowConfig web;
  web.label = "web";
  web.url = "https://example.invalid/";
  auto foreign = app->create_window(web);
  // A window may start only on the shell's own pages. The refusal must also leave nothing
  // registered under the label.
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(app->window("web"), nullptr);
  std::vector<WindowEvent::Kind> events;
  history->on_window_event([&](Window&, const WindowEvent& e) { events.push_back(e.kind); });
  ASSERT_TRUE(history->close().has_value());
  // close only asks for the end; the window leaves the table when the loop runs, so the test pumps
  // until the lookup finds nothing.
  EXPECT_TRUE(app->pump_until([&] { return app->window("history") == nullptr; }, kDeadline));
  EXPECT_NE(std::find(events.begin(), events.end(), WindowEvent::Kind::Destroyed), events.end());
  // The test still holds the object after its window is gone. Calls on it must give an error and
  // not reach the destroyed widget.
  EXPECT_FALSE(history->show().has_value());
}

// The window manager's close (the title bar's button) destroys a window,
// unless it hides on close: then it is hidden with its page as it was, and
// shows again without loading it.
TEST_F(GtkShellTest, TheWindowManagersCloseHidesAWindowThatHidesOnClose) {
  // Both rounds use the label "history", so each has to end with the window gone from the table
  // before the next can create it.
  for (const bool hides : {true, false}) {
    SCOPED_TRACE(hides ? "hides on close" : "closes");
    WindowConfig config;
    config.label = "history";
    config.url = "index.html?surface=history";
    config.inner_size = {320, 240};
    config.hides_on_close = hides;
    auto created = app->create_window(config);
    ASSERT_TRUE(created.has_value());
    auto window = std::dynamic_pointer_cast<ShellWindow>(*created);
    ASSERT_EQ(wait_js("history", "typeof window.probe", R"("object")"), R"("object")");
    // The mark lives only in this page's script state. Reading 7 again after the window has been
    // hidden and shown proves that the page was kept and not loaded afresh.
    ASSERT_EQ(app->evaluate("history", "(window.mark = 7)", kDeadline), "7");
    const std::size_t loads_before = loads.size();
    std::vector<WindowEvent::Kind> events;
    window->on_window_event([&](Window& w, const WindowEvent& e) {
      events.push_back(e.kind);
      // Hidden before the listeners hear of the close.
      if (e.kind == WindowEvent::Kind::CloseRequested && hides) {
        EXPECT_EQ(w.is_visible(), false);
      }
    });
    // gtk_window_close does nothing on a window that is not realized, and it delivers the close
    // from the loop. So the test waits for the window first and pumps for the event afterwards.
    ASSERT_TRUE(app->pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window())); }, kDeadline));
    gtk_window_close(window->gtk_window());
    ASSERT_TRUE(app->pump_until([&] { return !events.empty(); }, kDeadline));
    EXPECT_EQ(events.front(), WindowEvent::Kind::CloseRequested);
    if (!hides) {
      EXPECT_TRUE(app->pump_until([&] { return app->window("history") == nullptr; }, kDeadline));
      EXPECT_EQ(events.back(), WindowEvent::Kind::Destroyed);
      continue;
    }
    // A window that hides stays registered under its label, its object stays alive, and only its
    // widget is invisible.
    EXPECT_EQ(app->window("history"), window);
    EXPECT_TRUE(window->alive());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window->gtk_window())));
    ASSERT_TRUE(window->show().has_value());
    EXPECT_TRUE(app->pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window())); }, kDeadline));
    EXPECT_EQ(app->evaluate("history", "window.mark", kDeadline), "7");
    EXPECT_EQ(loads.size(), loads_before);
    EXPECT_EQ(std::count(events.begin(), events.end(), WindowEvent::Kind::Destroyed), 0);
    // Closing through the program's own call destroys the window even with hides_on_close set;
    // that option applies to the window manager's close only.
    ASSERT_TRUE(window->close().has_value());
    ASSERT_TRUE(app->pump_until([&] { return app->window("history") == nullptr; }, kDeadline));
  }
}

// The table of surfaces in the GTK shell, as the headless shell's tests check
// it there: a window built from a label's entry loads its surface, and a
// panel label converts into a floating panel of its class.
TEST_F(GtkShellTest, EachLabelOpensAsItsKindWithItsSurface) {
  std::map<std::string, std::shared_ptr<Window>> windows;
  for (const labels::Label& entry : labels::all()) {
    auto window = app->create_window(labels::window_config(entry));
    ASSERT_TRUE(window.has_value()) << window.error().message;
    windows.emplace(entry.label, *window);
  }
  // Hidden windows load their pages too, so one load is awaited for every window and not just for
  // the visible ones.
  ASSERT_TRUE(app->pump_until([&] { return loads.size() >= windows.size(); }, kDeadline));
  std::map<std::string, std::string> surfaces;  // by label, from the page each one loaded
  for (const std::string& load : loads) {
    const auto space = load.find(' ');
    surfaces[load.substr(0, space)] = labels::surface_of(load.substr(space + 1)).value_or("<none>");
  }

  for (const labels::Label& entry : labels::all()) {
    SCOPED_TRACE(entry.label);
    const std::string label(entry.label);
    const std::shared_ptr<Window>& window = windows.at(label);
    EXPECT_EQ(surfaces[label], std::string(entry.surface));
    EXPECT_EQ(window->is_visible(), entry.visible);

    auto panel = labels::convert_to_panel(app->panels(), *window);
    // Asserted in both directions: an entry of the panel kind must convert, and any other must be
    // left as it is. The checks below rely on `panel` matching the kind.
    ASSERT_EQ(panel.has_value(), entry.kind == labels::Kind::Panel);
    EXPECT_EQ(app->panels().get(label) != nullptr, entry.kind == labels::Kind::Panel);
    auto shell_window = std::dynamic_pointer_cast<ShellWindow>(window);
    ASSERT_TRUE(shell_window);
    GtkWindow* gtk_window = shell_window->gtk_window();
    if (panel) {
      // A converted window takes the panel's class, the utility type hint and no decorations.
      EXPECT_EQ((*panel)->panel_class(), entry.panel->panel_class);
      EXPECT_EQ(gtk_window_get_type_hint(gtk_window), GDK_WINDOW_TYPE_HINT_UTILITY);
      EXPECT_FALSE(gtk_window_get_decorated(gtk_window));
      // The resizable bit of the style mask.
      EXPECT_EQ(static_cast<bool>(gtk_window_get_resizable(gtk_window)), (entry.panel->style_mask & 8) != 0);
      // to_window gives back the same window object and undoes the conversion, which the type hint
      // shows by returning to normal.
      EXPECT_EQ(app->panels().to_window(label), window);
      EXPECT_EQ(gtk_window_get_type_hint(gtk_window), GDK_WINDOW_TYPE_HINT_NORMAL);
    } else {
      EXPECT_EQ(gtk_window_get_type_hint(gtk_window), GDK_WINDOW_TYPE_HINT_NORMAL);
      EXPECT_TRUE(gtk_window_get_decorated(gtk_window));
    }
  }
}

// A window built with a background colour shows it in its web view (and
// its own background) before the page paints; a transparent one stays clear.
TEST_F(GtkShellTest, TheBackgroundColourReachesTheWebView) {
  struct BackgroundColourCase {
    const char* label;
    bool transparent;
    std::optional<Rgba> colour;
    const char* expected;  // as GDK writes it
  };
  const BackgroundColourCase cases[] = {
      {"history", false, Rgba{28, 28, 30, 255}, "rgb(28,28,30)"},
      {"firstrun", false, Rgba{239, 234, 225, 255}, "rgb(239,234,225)"},
      {"popup", true, std::nullopt, "rgba(0,0,0,0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WindowConfig config;
    config.label = c.label;
    config.url = "index.html";
    // The window stays hidden and the loop is not run before the colour is read, so the value
    // comes from creating the window and not from a page that painted.
    config.visible = false;
    config.transparent = c.transparent;
    config.background_colour = c.colour;
    auto window = app->create_window(config);
    ASSERT_TRUE(window.has_value()) << window.error().message;
    auto shell_window = std::dynamic_pointer_cast<ShellWindow>(*window);
    ASSERT_TRUE(shell_window);
    // GDK writes an opaque colour as rgb(...) and one with transparency as rgba(...). That is why
    // the clear window is expected as "rgba(0,0,0,0)" while the others have three numbers.
    GdkRGBA shown{};
    webkit_web_view_get_background_color(shell_window->view(), &shown);
    gchar* text = gdk_rgba_to_string(&shown);
    EXPECT_STREQ(text, c.expected);
    g_free(text);
  }
}

// A key press given to a window's web view as the toolkit gives one.
void press_key(GtkWidget* view, guint keyval, guint state) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free releases the event's window, so the event needs a reference of its own. The
  // view has to be realized, or there is no window to refer to.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = state;
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // Looks up a hardware key that produces this symbol and takes the first one. When the keymap has
  // none, the code stays 0 and the event carries only the symbol.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  // An event made by hand has no device until one is set; the default seat's keyboard is named as
  // its source.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  // Handed straight to the widget, without the X server or the window manager, so no real keyboard
  // focus is needed. Only a press is sent, never a release.
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

// The page reads Super as the Meta flag of its key events.
TEST_F(GtkShellTest, KeysPressedWithSuperReachThePageWithMeta) {
  auto history = open("history");
  ASSERT_TRUE(history);
  ASSERT_EQ(wait_js("history", "probe.version !== null", "true"), "true");
  auto shell_window = std::dynamic_pointer_cast<ShellWindow>(history);
  ASSERT_TRUE(shell_window);
  GtkWidget* view = GTK_WIDGET(shell_window->view());
  gtk_widget_grab_focus(view);
  auto press = [&](guint keyval, guint state) { press_key(view, keyval, state); };
  // The probe adds "+meta" to a key when the event's Meta flag is set. Super with 1 gives
  // "1+meta", while Alt with a and a plain b give just "a" and "b".
  press(GDK_KEY_1, GDK_SUPER_MASK | GDK_MOD4_MASK);
  press(GDK_KEY_a, GDK_MOD1_MASK);
  press(GDK_KEY_b, 0);
  EXPECT_EQ(wait_js("history", "probe.keys.join(' ')", "\"1+meta a b\""), "\"1+meta a b\"");
}

// A window shown before its page is ready: the keys typed into it while the
// page loads reach the page, in order, once it listens; later keys follow.
TEST_F(GtkShellTest, KeysTypedWhileThePageLoadsWaitForItWhenTheWindowAsksForIt) {
  WindowConfig config;
  config.label = "popup";
  config.url = "index.html?surface=popup";
  config.inner_size = {320, 240};
  config.keys_wait_for_page = true;
  auto window = app->create_window(config);
  ASSERT_TRUE(window.has_value()) << window.error().message;
  auto shell_window = std::dynamic_pointer_cast<ShellWindow>(*window);
  ASSERT_TRUE(shell_window);
  GtkWidget* view = GTK_WIDGET(shell_window->view());
  gtk_widget_grab_focus(view);
  // Straight after the window is made: the page has not run a line yet.
  press_key(view, GDK_KEY_a, 0);
  press_key(view, GDK_KEY_Return, 0);
  press_key(view, GDK_KEY_1, GDK_SUPER_MASK | GDK_MOD4_MASK);
  // All three presses are held by the window, since the page cannot have a listener yet.
  EXPECT_EQ(shell_window->held_key_count(), 3u);
  ASSERT_EQ(wait_js("popup", "probe.listening", "true"), "true");
  // The page reports that it listens only after its script has added the key listener. By then the
  // held keys must have been handed over and the store emptied.
  EXPECT_EQ(shell_window->held_key_count(), 0u);
  press_key(view, GDK_KEY_b, 0);
  // The later b has to come after the three held keys. Return appears under its DOM name "Enter",
  // and the Super state of the held 1 is kept.
  EXPECT_EQ(wait_js("popup", "probe.keys.join(' ')", "\"a Enter 1+meta b\""), "\"a Enter 1+meta b\"");

  // A page that loads again waits for its keys again.
  app->evaluate("popup", "location.reload(); 1", kDeadline);
  // The second start of the same address means that the reload is under way. A key pressed now
  // belongs to the new page, which has not announced its listener.
  ASSERT_TRUE(app->pump_until(
      [&] {
        return std::count(loads.begin(), loads.end(), "popup tervo-app://localhost/index.html?surface=popup") == 2;
      },
      kDeadline));
  press_key(view, GDK_KEY_c, 0);
  // The new page starts with an empty key list, so "c" alone shows that the old keys were not sent
  // again. Until the page listens the expression gives something other than the text, and wait_js
  // keeps asking.
  EXPECT_EQ(wait_js("popup", "probe.listening && probe.keys.join(' ')", "\"c\""), "\"c\"");
}

// A hidden window's page starts loading once the caller is back on the
// loop, so making it costs no web process start; showing it first starts
// the load at once.
TEST_F(GtkShellTest, AHiddenWindowLoadsItsPageOnTheLoopOrWhenShown) {
  // Makes a hidden window and returns its web view, or null when that failed. The view is
  // borrowed: the application keeps the window alive after the local pointers are gone.
  const auto hidden_view = [&](const char* label) -> WebKitWebView* {
    WindowConfig config;
    config.label = label;
    config.url = "index.html";
    config.visible = false;
    auto window = app->create_window(config);
    if (!window) return nullptr;
    auto shell_window = std::dynamic_pointer_cast<ShellWindow>(*window);
    return shell_window ? shell_window->view() : nullptr;
  };
  WebKitWebView* waiting = hidden_view("popup");
  ASSERT_NE(waiting, nullptr);
  // Without an address the view has not been told to load anything. The loop has not run since the
  // window was made, so the load is still waiting.
  EXPECT_EQ(webkit_web_view_get_uri(waiting), nullptr);
  EXPECT_TRUE(app->pump_until([&] { return webkit_web_view_get_uri(waiting) != nullptr; }, kDeadline));

  WebKitWebView* shown = hidden_view("history");
  ASSERT_NE(shown, nullptr);
  // No pump between show and the check: showing has to start the load itself and not leave it to
  // the loop.
  ASSERT_TRUE(app->window("history")->show().has_value());
  EXPECT_NE(webkit_web_view_get_uri(shown), nullptr);
}

TEST_F(GtkShellTest, ExitRunsTheRunEventsOnceAndEndsTheQueue) {
  std::vector<RunEvent::Kind> runs;
  // An ASSERT inside a helper returns only from the helper. This wrapper makes the test stop as
  // well when the new app could not be built or started.
  ASSERT_NO_FATAL_FAILURE(restart_recording(runs));
  app->request_exit(3);
  // The second request must change nothing: the code stays 3, and ExitRequested and Exit each
  // appear once.
  app->request_exit(4);
  EXPECT_TRUE(app->pump_until([&] { return app->exit_code().has_value(); }, kDeadline));
  EXPECT_EQ(app->exit_code(), 3);
  EXPECT_EQ(runs,
            (std::vector<RunEvent::Kind>{RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested, RunEvent::Kind::Exit}));
  // Once the app has ended nothing would run a posted task, so posting has to report failure
  // instead of taking it.
  EXPECT_FALSE(app->run_on_main_thread([] {}));
}

TEST_F(GtkShellTest, TheSystemsRequestsToEndAreExitRequests) {
  // A signal (logout, shutdown, a stopped service, a closed terminal) or the
  // display's loss asks the program to end as Quit does: the exit request
  // runs (and with it the installation of a downloaded update), then Exit.
  const std::pair<std::string, std::function<void()>> requests[] = {
      {"SIGTERM", [] { ::kill(::getpid(), SIGTERM); }},
      {"SIGHUP", [] { ::kill(::getpid(), SIGHUP); }},
      {"SIGINT", [] { ::kill(::getpid(), SIGINT); }},
      {"display lost", [this] { std::dynamic_pointer_cast<GtkAppImpl>(app)->end_on_request(); }},
  };
  for (const auto& [name, request] : requests) {
    SCOPED_TRACE(name);
    std::vector<RunEvent::Kind> runs;
    // Each round needs a new app, since the one before it has already ended and a finished app
    // accepts no further exit.
    ASSERT_NO_FATAL_FAILURE(restart_recording(runs));
    request();
    EXPECT_TRUE(app->pump_until([&] { return app->exit_code().has_value(); }, kDeadline));
    EXPECT_EQ(app->exit_code(), 0);
    EXPECT_EQ(runs, (std::vector<RunEvent::Kind>{RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested,
                                                 RunEvent::Kind::Exit}));
    // A second request finds the program ending and runs nothing more.
    std::dynamic_pointer_cast<GtkAppImpl>(app)->end_on_request();
    app->request_exit(5);
    // The predicate never holds, so this simply turns the loop for 50 ms. Anything a late request
    // had queued by mistake would run now and add to the three events.
    app->pump_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(runs.size(), 3u);
    // The first request set the code to 0, and the later request_exit(5) must not replace it.
    EXPECT_EQ(app->exit_code(), 0);
  }
}

TEST_F(GtkShellTest, MenuAcceleratorsAnswerInEveryWindow) {
  auto impl = std::dynamic_pointer_cast<GtkAppImpl>(app);
  ASSERT_TRUE(impl);
  const Menu menu{
      MenuItem::submenu("Tervo", {MenuItem::item("app:about", "About Tervo"), MenuItem::separator(),
                                  MenuItem::item("app:settings", "Settings…", "CmdOrCtrl+,"),
                                  MenuItem::standard(PredefinedItem::Hide), MenuItem::item("app:quit", "Quit Tervo")}),
      MenuItem::submenu("Window", {MenuItem::standard(PredefinedItem::Minimize),
                                   MenuItem::item("app:close-window", "Close Window", "CmdOrCtrl+Q")}),
  };
  ASSERT_TRUE(app->set_menu(menu).has_value());
  // Every menu item shares one action named "menu", with the item's id as its target. The name is
  // printed by GLib because an id such as "app:settings" has a colon and needs quoting there. The
  // returned keys are copied before the list is freed.
  auto accels = [&](const char* id) {
    gchar* name = g_action_print_detailed_name("app.menu", g_variant_new_string(id));
    gchar** list = gtk_application_get_accels_for_action(impl->application(), name);
    std::vector<std::string> out;
    for (gchar** it = list; it && *it; ++it) out.emplace_back(*it);
    g_strfreev(list);
    g_free(name);
    return out;
  };
  // Keys inside our windows are on Ctrl: Super+<key> is the desktop's.
  EXPECT_EQ(accels("app:settings"), std::vector<std::string>{"<Primary>comma"});
  EXPECT_EQ(accels("app:close-window"), std::vector<std::string>{"<Primary>q"});
  EXPECT_TRUE(accels("app:about").empty());
  // Activates the shared action as a menu click would. The event is expected at once, without
  // running the loop.
  g_action_group_activate_action(G_ACTION_GROUP(impl->application()), "menu", g_variant_new_string("app:close-window"));
  EXPECT_EQ(menu_events, std::vector<std::string>{"app:close-window"});

  // A new menu replaces the old keys; a key that cannot be read is refused.
  ASSERT_TRUE(app->set_menu({MenuItem::item("app:settings", "Settings…", "Ctrl+P")}).has_value());
  // The close item is not in the new menu, so its key must be released, while the settings item
  // gets its new one.
  EXPECT_TRUE(accels("app:close-window").empty());
  EXPECT_EQ(accels("app:settings"), std::vector<std::string>{"<Primary>p"});
  EXPECT_FALSE(app->set_menu({MenuItem::item("x", "X", "Hyper+Q")}).has_value());
}

TEST_F(GtkShellTest, TheTrayKeepsItsIconAsPrivateFiles) {
  TrayConfig config;
  config.id = "tervo-tray";
  // No tray watcher is on the bus in this test, so the frames are written as files. Their bytes
  // are kept as given, and plain text is enough to tell one frame from another.
  config.icon_png = "first frame";
  config.tooltip = "Tervo";
  config.menu = {MenuItem::item("tray:history", "Open History", "CmdOrCtrl+Shift+V"), MenuItem::separator(),
                 MenuItem::item("tray:quit", "Quit")};
  auto tray = app->create_tray(config);
  ASSERT_TRUE(tray.has_value()) << tray.error().message;
  EXPECT_EQ(app->tray("tervo-tray"), *tray);
  // A tray id can be taken only once, like a window label.
  EXPECT_FALSE(app->create_tray(config).has_value());
  // Returns the contents of the frame files and checks on the way that each can be read and
  // written by its owner alone. The result is sorted because a directory is listed in no fixed
  // order.
  auto icons = [&] {
    std::vector<std::string> contents;
    for (const auto& entry : fs::directory_iterator(runtime / "app.tervo.desktop")) {
      if (!entry.path().filename().string().starts_with("tray-")) continue;
      EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
      std::ifstream in(entry.path());
      contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::sort(contents.begin(), contents.end());
    return contents;
  };
  EXPECT_EQ(icons(), std::vector<std::string>{"first frame"});
  ASSERT_TRUE((*tray)->set_icon("second").has_value());
  ASSERT_TRUE((*tray)->set_icon("third").has_value());
  // After the third frame the first file is gone and the second is still there: the newest frame
  // and the one before it are kept.
  EXPECT_EQ(icons(), (std::vector<std::string>{"second", "third"}));
  EXPECT_TRUE((*tray)->set_menu({MenuItem::item("tray:quit", "Quit")}).has_value());
  EXPECT_TRUE((*tray)->set_tooltip("Tervo (paused)").has_value());
}

TEST_F(GtkShellTest, ANewTrayRemovesTheFramesOfProcessesThatAreGone) {
  const fs::path folder = runtime / "app.tervo.desktop";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  // A process that has ended, and so cannot still show its frames.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  // Waiting for the child also reaps it. Until then its process id would still exist, and its
  // frame would count as one in use.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  // The name holds the process id and a frame number: for process 4242 it would be
  // tray-4242-3.png.
  const std::string gone_frame = "tray-" + std::to_string(gone) + "-3.png";
  // Names that the cleaning must leave. Process 1 is always running, and the others do not have
  // the form of "tray-", a process id, a dash and a frame number.
  const std::vector<std::string> kept = {"tray-1-0.png", "tray-notes.png", "tray-12-x.png", "tray--4.png", "other.png"};
  for (const auto& name : kept) std::ofstream(folder / name) << "x";
  std::ofstream(folder / gone_frame) << "x";

  TrayConfig config;
  config.id = "tervo-tray";
  config.icon_png = "frame";
  ASSERT_TRUE(app->create_tray(config).has_value());
  EXPECT_FALSE(fs::exists(folder / gone_frame));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  // The new tray's own frame is there under this process's id, counted from 0.
  EXPECT_TRUE(fs::exists(folder / ("tray-" + std::to_string(::getpid()) + "-0.png")));
}

TEST_F(GtkShellTest, DialogsRefuseTheWrongThread) {
  // A chooser would block the main thread, and an alert needs it.
  EXPECT_EQ(
      app->dialogs().save_file(SaveFileRequest{"tervo-history.json", FileFilter{"JSON", {"json"}}, "", std::nullopt}),
      std::nullopt);
  EXPECT_EQ(app->dialogs().pick_application(ApplicationRequest{"Add App to Blocklist"}), std::nullopt);
  // The main thread waits in join and turns no loop. If the alert waited for the main thread, this
  // would never finish.
  std::thread worker([this] { app->dialogs().alert(AlertRequest{"Title", "Body", "Quit"}); });
  worker.join();
  // This shell is expected to refuse the global shortcut on the test's display, and a refused one
  // must not be listed as registered.
  EXPECT_FALSE(app->global_shortcuts().register_shortcut("CmdOrCtrl+Shift+V", {}).has_value());
  EXPECT_FALSE(app->global_shortcuts().is_registered("CmdOrCtrl+Shift+V"));
}

// The storage alert is up while the program cannot start: a request to end
// it (logout, kill) answers the alert, so the program can end.
TEST_F(GtkShellTest, ATerminationSignalAnswersAnOpenAlert) {
  // Raised from inside the alert's own loop once its window is shown.
  g_idle_add(
      [](gpointer) -> gboolean {
        // The idle source runs again and again until a message dialog is mapped, then raises the
        // signal once and removes itself. Raising it earlier would end the app before there was an
        // alert to answer.
        GList* windows = gtk_window_list_toplevels();
        bool shown = false;
        for (GList* w = windows; w != nullptr; w = w->next) {
          shown = shown || (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)));
        }
        // Frees the list alone; the windows in it belong to GTK.
        g_list_free(windows);
        if (!shown) return G_SOURCE_CONTINUE;
        ::raise(SIGTERM);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // Blocks here in a loop of its own. If the signal did not answer the dialog, the call would
  // never return, so reaching the next line is the whole check.
  app->dialogs().alert(AlertRequest{"Tervo can't open its clipboard history.", "Body", "Quit"});
  SUCCEED();  // the alert returned
}

// ---- the desktop's look, the tray item, window moves and panels ----

TEST_F(GtkShellTest, TheSystemThemeIsTheDesktopPortalsColourScheme) {
  // Owns the portal's name on the program's private bus, so the shell's reads come here and not to
  // a real desktop.
  test::PortalStandIn portal;
  ASSERT_TRUE(portal.ready());
  auto history = open("history");
  ASSERT_TRUE(history);
  ASSERT_EQ(wait_js("history", "probe.version !== null", "true"), "true");
  const std::string dark_query = "matchMedia('(prefers-color-scheme: dark)').matches";
  struct ThemeCase {
    Theme theme;
    guint32 scheme;  // 0 no preference, 1 dark, 2 light
    bool read_one;
    bool dark;
  };
  // On System the scheme decides, and no preference counts as light. Light and Dark ignore a
  // scheme that says the opposite. In the row with read_one false, ReadOne is refused, so the dark
  // answer can come only through Read.
  const ThemeCase cases[] = {
      {Theme::System, 1, true, true},  {Theme::System, 2, true, false}, {Theme::System, 1, false, true},
      {Theme::System, 0, true, false}, {Theme::Light, 1, true, false},  {Theme::Dark, 2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "theme " << static_cast<int>(c.theme) << " scheme " << c.scheme
                                      << (c.read_one ? "" : " (Read only)"));
    portal.set(c.scheme, c.read_one);
    // The portal is set first because the theme is read during this call: GTK's own setting is
    // checked right after it, with no loop in between.
    ASSERT_TRUE(history->set_theme(c.theme).has_value());
    gboolean prefer = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer, nullptr);
    EXPECT_EQ(prefer != FALSE, c.dark);
    const std::string expected = c.dark ? "true" : "false";
    EXPECT_EQ(wait_js("history", dark_query, expected), expected);
  }

  // The desktop turns dark: its signal reaches the watcher, and the window,
  // on "system", takes the new scheme.
  portal.set(2, true);
  // Starts from light, so that the dark page seen at the end can only come from the signal.
  ASSERT_TRUE(history->set_theme(Theme::System).has_value());
  ASSERT_EQ(wait_js("history", dark_query, "false"), "false");
  int changes = 0;
  ASSERT_TRUE(watch_appearance([&] {
    ++changes;
    (void)history->set_theme(Theme::System);
  }));
  // The watch's match reaches the bus on the loop: the portal says it again
  // until the change is heard.
  auto said = std::chrono::steady_clock::time_point{};
  EXPECT_TRUE(app->pump_until(
      [&] {
        // The signal goes out again every 100 ms at most, and only while nothing has been heard.
        // The first goes out straight away, because `said` starts at the clock's zero.
        if (changes == 0 && std::chrono::steady_clock::now() - said > 100ms) {
          portal.change(1);
          said = std::chrono::steady_clock::now();
        }
        return changes >= 1;
      },
      kDeadline));
  EXPECT_EQ(wait_js("history", dark_query, "true"), "true");
  // The portal stores the new scheme when it signals, so asking it directly gives the same answer
  // as the signal did.
  EXPECT_TRUE(desktop_prefers_dark());
}

// The interface of the watcher that the tray looks for. Both registering methods return nothing,
// and its two properties are answered by the getter in the test below.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// A PNG of the given size, one colour.
std::string png_of(int width, int height) {
  // With alpha, each pixel has four bytes, and the fill colour is written as red, green, blue and
  // alpha.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x102030ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  // PNG data contains zero bytes, so the string is built with its length.
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// Runs `call` on another thread while the shell's loop turns, so that a
// synchronous call can reach an object the shell serves; its answer.
template <class F>
auto off_loop(GtkApp& app, F call) {
  // The shell answers D-Bus calls on the main loop. A synchronous call made from the main thread
  // would wait for an answer that this same thread has to give.
  auto result = std::async(std::launch::async, std::move(call));
  app.pump_until([&] { return result.wait_for(0s) == std::future_status::ready; }, kDeadline);
  // If the deadline passed, get still waits for the call to end; the D-Bus calls made through here
  // have a limit of 5 seconds.
  return result.get();
}

// label -> (dbusmenu id, shortcut as text) of every item of a layout.
void collect_items(GVariant* node, std::map<std::string, std::pair<gint32, std::string>>& out) {
  // Walks the layout depth first. A node without a label, such as the root, adds no entry, but its
  // children are still visited. Items are keyed by label, so of two with the same label the later
  // one stays.
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The `@` formats hand over new references to the properties and children, which are released at
  // the end.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  const gchar* label = nullptr;
  if (g_variant_lookup(props, "label", "&s", &label)) {
    std::string shortcut;
    if (GVariant* keys = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
      // The printed form is one list of keys per shortcut, such as [['Shift', 'Super', 'h']]. An
      // item without a shortcut keeps the empty text.
      gchar* text = g_variant_print(keys, FALSE);
      shortcut = text;
      g_free(text);
      g_variant_unref(keys);
    }
    out[label] = {id, shortcut};
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  while (GVariant* boxed = g_variant_iter_next_value(&iter)) {
    // Each child is wrapped in a variant, so both the wrapper and its content are released after
    // the visit.
    GVariant* child = g_variant_get_variant(boxed);
    collect_items(child, out);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

TEST_F(GtkShellTest, WithATrayWatcherTheIconIsAStatusNotifierItemThatTellsAClickFromItsMenu) {
  // The watcher's handler runs on its own thread while the test reads the list from the main one,
  // so every access goes through this mutex.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> registered;  // sender, service
  test::BusStandIn watcher(
      "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
      [&](const std::string& sender, const std::string& method, GVariant* parameters,
          GDBusMethodInvocation* invocation) {
        if (method == "RegisterStatusNotifierItem") {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          std::lock_guard lock(mutex);
          registered.emplace_back(sender, service);
        }
        // Every method gets an empty reply, the host registration too, so no caller is left
        // waiting.
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      [](const std::string& property) -> GVariant* {
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion") return g_variant_new_int32(0);
        return nullptr;
      });
  ASSERT_TRUE(watcher.ready());

  std::vector<std::string> icon_events;
  TrayConfig config;
  config.id = "tervo-tray";
  config.icon_png = png_of(36, 36);
  config.tooltip = "Tervo";
  // With the menu off the left button, a click has to be reported as an icon event. This is also
  // why ItemIsMenu is expected to be false.
  config.menu_on_left_click = false;
  config.menu = {MenuItem::submenu("Pause", {MenuItem::item("pause-indefinite", "Until I resume", "Super+Shift+P")}),
                 MenuItem::separator(), MenuItem::item("open-history", "Open History", "CommandOrControl+Shift+H"),
                 MenuItem::item("paste-stack", "Paste Stack", "Control+CommandOrControl+C"),
                 MenuItem::item("quit", "Quit Tervo")};
  config.on_menu_event = [this](App&, const MenuEvent& event) { menu_events.push_back(event.id); };
  config.on_icon_event = [&](App&, const TrayIconEvent& event) {
    icon_events.push_back(std::string(event.button == TrayIconEvent::Button::Left ? "left" : "other") +
                          (event.state == TrayIconEvent::State::Up ? " up" : " down"));
  };
  auto tray = app->create_tray(config);
  ASSERT_TRUE(tray.has_value()) << tray.error().message;
  // Copies the list under the lock, so the caller can look at it while the watcher goes on
  // receiving.
  auto registrations = [&] {
    std::lock_guard lock(mutex);
    return registered;
  };
  ASSERT_TRUE(app->pump_until([&] { return !registrations().empty(); }, kDeadline));
  // The sender is the connection's unique name, and the service is the name the item registered.
  // The calls below are addressed to the service name.
  const auto [owner, service] = registrations().front();
  EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-")) << service;
  // The frames go over the bus: no icon file is written.
  EXPECT_FALSE(fs::exists(runtime / "app.tervo.desktop"));

  // The watcher's connection also plays the tray host here. It is separate from the shell's, so
  // the calls really cross the bus.
  GDBusConnection* bus = watcher.bus();
  auto property = [&](const char* name) {
    return off_loop(*app, [&]() -> std::string {
      GVariant* reply =
          g_dbus_connection_call_sync(bus, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                      "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply == nullptr) return "<none>";
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      std::string text;
      if (g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) {
        // The sizes and the length of the pixels.
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        while (g_variant_iter_next(&iter, "(ii@ay)", &w, &h, &bytes)) {
          text += std::to_string(w) + "x" + std::to_string(h) + ":" + std::to_string(g_variant_n_children(bytes));
          g_variant_unref(bytes);
        }
      } else {
        gchar* printed = g_variant_print(value, FALSE);
        text = printed;
        g_free(printed);
      }
      g_variant_unref(value);
      g_variant_unref(reply);
      return text;
    });
  };
  EXPECT_EQ(property("Title"), "'Tervo'");
  EXPECT_EQ(property("ItemIsMenu"), "false");
  EXPECT_EQ(property("Menu"), "'/MenuBar'");
  // Four bytes for each pixel: 36 x 36 x 4 = 5184.
  EXPECT_EQ(property("IconPixmap"), "36x36:5184");

  std::map<std::string, std::pair<gint32, std::string>> items;
  // The menu may be exported a little after the item is registered, so the layout is fetched again
  // until the last item is in it.
  ASSERT_TRUE(app->pump_until(
      [&] {
        items = off_loop(*app, [&] {
          std::map<std::string, std::pair<gint32, std::string>> found;
          GVariant* layout =
              g_dbus_connection_call_sync(bus, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
          if (layout == nullptr) return found;
          // The reply holds the revision first and the root node second, so the tree is child 1.
          GVariant* root = g_variant_get_child_value(layout, 1);
          collect_items(root, found);
          g_variant_unref(root);
          g_variant_unref(layout);
          return found;
        });
        return items.contains("Quit Tervo");
      },
      kDeadline));
  // In the tray menu CommandOrControl becomes Super, unlike the window menus, where it becomes
  // Ctrl. The modifiers have a fixed order, so "Super+Shift+P" comes out as Shift, Super, p.
  EXPECT_EQ(items["Open History"].second, "[['Shift', 'Super', 'h']]");
  EXPECT_EQ(items["Until I resume"].second, "[['Shift', 'Super', 'p']]");
  // Control and CommandOrControl stay two different keys here and do not fold into one.
  EXPECT_EQ(items["Paste Stack"].second, "[['Control', 'Super', 'c']]");
  EXPECT_EQ(items["Quit Tervo"].second, "");

  // A left click is the host's Activate; the menu's items answer its Event.
  auto call_item = [&](const char* path, const char* interface_name, const char* method, GVariant* args) {
    // The arguments are built as a floating value, which the call takes over. Only whether a reply
    // came is returned.
    return off_loop(*app, [&] {
      GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path, interface_name, method, args, nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
      return reply != nullptr;
    });
  };
  ASSERT_TRUE(
      call_item("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(app->pump_until([&] { return icon_events.size() >= 2; }, kDeadline));
  // One Activate gives both halves of a click, down before up, so code that waits for the release
  // works as with a real button. No menu event may come with it.
  EXPECT_EQ(icon_events, (std::vector<std::string>{"left down", "left up"}));
  EXPECT_TRUE(menu_events.empty());
  // Items are addressed by the number found in the layout. The event carries the item's own id,
  // "quit", back to the program.
  ASSERT_TRUE(call_item("/MenuBar", "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", items["Quit Tervo"].first, "clicked", g_variant_new_int32(0), 0u)));
  EXPECT_TRUE(app->pump_until([&] { return !menu_events.empty(); }, kDeadline));
  EXPECT_EQ(menu_events, std::vector<std::string>{"quit"});

  // A new frame is a new icon.
  ASSERT_TRUE((*tray)->set_icon(png_of(24, 24)).has_value());
  // The smaller frame replaces the old one: 24 x 24 x 4 = 2304 bytes.
  EXPECT_EQ(property("IconPixmap"), "24x24:2304");
  // The pixels have to be decoded to be sent over the bus, so bytes that are not a PNG are refused
  // on this path, unlike where the frames are kept as files.
  EXPECT_FALSE((*tray)->set_icon("not a png").has_value());

  // A named icon is offered beside the pixels, from a private icon folder
  // that holds its file; taking it back offers the pixels alone.
  EXPECT_EQ(property("IconName"), "''");
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="2"/></svg>)";
  ASSERT_TRUE((*tray)->set_icon_named(NamedIcon{"probe-symbolic", svg}).has_value());
  EXPECT_EQ(property("IconName"), "'probe-symbolic'");
  const std::string folder = property("IconThemePath");
  // The text is printed with quotes around it, so an empty path has length 2. A longer one is cut
  // by one character at each end.
  ASSERT_GT(folder.size(), 2u);
  const fs::path icons = folder.substr(1, folder.size() - 2);
  EXPECT_EQ(icons.parent_path().parent_path(), runtime);
  // The same picture is expected in two places, directly in the folder and in the layout of the
  // hicolor theme, so that hosts which look in either find it.
  for (const fs::path& file : {icons / "probe-symbolic.svg", icons / "hicolor/scalable/status/probe-symbolic.svg"}) {
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), svg) << file;
  }
  // Frames that go back and forth between names leave the files written
  // for a name as they are (their times, set back here, stay back).
  const fs::path files[] = {icons / "probe-symbolic.svg", icons / "hicolor/scalable/status/probe-symbolic.svg"};
  // A time of 1000 seconds after the epoch is far in the past. Any rewrite of a file would move
  // its time to the present and show up in the check below.
  const timespec old_times[2] = {{1000, 0}, {1000, 0}};
  for (const fs::path& file : files) ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0) << file;
  // Two rounds away and back, so that each name is also offered again after its files exist.
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE((*tray)->set_icon_named(NamedIcon{"probe-busy-symbolic", svg}).has_value());
    EXPECT_EQ(property("IconName"), "'probe-busy-symbolic'");
    ASSERT_TRUE((*tray)->set_icon_named(NamedIcon{"probe-symbolic", svg}).has_value());
    EXPECT_EQ(property("IconName"), "'probe-symbolic'");
  }
  for (const fs::path& file : files) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mtim.tv_sec, 1000) << file;
  }
  // Taking the name back must clear the folder path too, so that a host does not go on looking
  // there.
  ASSERT_TRUE((*tray)->set_icon_named(std::nullopt).has_value());
  EXPECT_EQ(property("IconName"), "''");
  EXPECT_EQ(property("IconThemePath"), "''");
}

// The pointer and its left button as the X server sees them.
struct Pointer {
  // Uses GDK's own connection to the server, so the made-up input goes to the display that the
  // windows are on.
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  void move(int x_root, int y_root) {
    XTestFakeMotionEvent(x, -1, x_root, y_root, 0);
    // Xlib buffers requests that have no reply, so without the flush the motion might not leave
    // until some later call.
    XFlush(x);
  }
  void button(bool down) {
    XTestFakeButtonEvent(x, 1, down ? True : False, 0);
    XFlush(x);
  }
};

// Counts what the page itself sees. It asks for a drag only on the first press of a series, so the
// second press of a double-click starts nothing. The 1 at the end is the value that evaluate
// returns.
constexpr const char* kPointerProbe = R"(
  window.pointer = { downs: 0, moves: 0, doubles: 0 };
  addEventListener("mousedown", function (e) {
    pointer.downs++;
    if (e.detail === 1) __SHELL__.window.startDragging();
  });
  addEventListener("mousemove", function () { pointer.moves++; });
  addEventListener("dblclick", function () { pointer.doubles++; });
  1)";

TEST_F(GtkShellTest, AMoveStartsOnlyOnceTheLeftButtonDrags) {
  auto history = open("history");
  ASSERT_TRUE(history);
  ASSERT_EQ(wait_js("history", "probe.version !== null", "true"), "true");
  ASSERT_EQ(app->evaluate("history", kPointerProbe, kDeadline), "1");
  auto window = std::dynamic_pointer_cast<ShellWindow>(history);
  ASSERT_TRUE(window);
  GtkWidget* view = GTK_WIDGET(window->view());
  ASSERT_TRUE(app->pump_until([&] { return gtk_widget_get_mapped(view); }, kDeadline));
  gint ox = 0, oy = 0;
  // The fake motion takes coordinates of the whole screen, so positions inside the view are added
  // to its origin.
  gdk_window_get_origin(gtk_widget_get_window(view), &ox, &oy);
  Pointer pointer;
  pointer.move(ox + 60, oy + 20);
  // The page has to see the pointer before a press counts, and this also shows that the made-up
  // input arrives.
  ASSERT_EQ(wait_js("history", "pointer.moves > 0", "true"), "true");

  // With the button up there is nothing to move.
  ASSERT_TRUE(history->start_dragging().has_value());
  EXPECT_FALSE(window->drag_pending());

  // A click and a second one: the page sees its double-click, nothing moves.
  const auto before = history->outer_position();
  pointer.button(true);
  // The press goes from the server to the page, whose script then asks the shell for the drag. The
  // wait covers that whole way, and until the pointer moves the drag is only pending.
  ASSERT_TRUE(app->pump_until([&] { return window->drag_pending(); }, kDeadline));
  pointer.button(false);
  pointer.button(true);
  pointer.button(false);
  EXPECT_EQ(wait_js("history", "pointer.doubles", "1"), "1");
  EXPECT_FALSE(window->drag_pending());
  // The pointer did not move between press and release, so the window must be where it was.
  EXPECT_EQ(history->outer_position(), before);

  // A press that drags moves the window, once past the drag threshold.
  const int moves = std::stoi(app->evaluate("history", "pointer.moves", kDeadline).value_or("0"));
  pointer.move(ox + 100, oy + 20);
  ASSERT_EQ(wait_js("history", "pointer.moves > " + std::to_string(moves), "true"), "true");
  pointer.button(true);
  ASSERT_TRUE(app->pump_until([&] { return window->drag_pending(); }, kDeadline));
  // A motion of 2 and 1 pixels from the press stays under the drag threshold, and the drag remains
  // pending. The next one, 60 and 50 pixels away, passes it and starts the move.
  pointer.move(ox + 102, oy + 21);
  ASSERT_EQ(wait_js("history", "pointer.moves > " + std::to_string(moves + 1), "true"), "true");
  EXPECT_TRUE(window->drag_pending());
  pointer.move(ox + 160, oy + 70);
  EXPECT_TRUE(app->pump_until([&] { return !window->drag_pending(); }, kDeadline));
  // The move itself begins with the motion before this one, so another is sent for the window to
  // follow.
  pointer.move(ox + 200, oy + 100);
  EXPECT_TRUE(app->pump_until([&] { return history->outer_position() != before; }, kDeadline));
  pointer.button(false);
}

TEST_F(GtkShellTest, AWindowThatMustNotBeMaximisedSaysSoToTheWindowManager) {
  for (const bool maximizable : {false, true}) {
    SCOPED_TRACE(maximizable ? "maximizable" : "not maximizable");
    WindowConfig config;
    // The windows of both rounds are open together, so each needs a label of its own.
    config.label = maximizable ? "history" : "settings";
    config.url = "index.html";
    config.maximizable = maximizable;
    auto window = app->create_window(config);
    ASSERT_TRUE(window.has_value());
    auto shell_window = std::dynamic_pointer_cast<ShellWindow>(*window);
    // The hints are a property of the X window, which exists only once the widget is realized.
    ASSERT_TRUE(
        app->pump_until([&] { return gtk_widget_get_realized(GTK_WIDGET(shell_window->gtk_window())); }, kDeadline));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(shell_window->gtk_window()));
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to five values of the property. Xlib returns 32-bit items as an array of unsigned
    // long, whatever the size of that type, hence the cast below.
    XGetWindowProperty(x, GDK_WINDOW_XID(gdk_window), XInternAtom(x, "_MOTIF_WM_HINTS", False), 0, 5, False,
                       AnyPropertyType, &type, &format, &count, &after, &data);
    // Motif hints: flags, then functions: resize 2, move 4, minimise 8, close
    // 32, and neither all (1) nor maximise (16).
    const bool refuses_maximise = data != nullptr && count >= 2 &&
                                  (reinterpret_cast<unsigned long*>(data)[0] & 1) != 0 &&
                                  reinterpret_cast<unsigned long*>(data)[1] == (2 | 4 | 8 | 32);
    // The allowed functions must be exactly 2 + 4 + 8 + 32 = 46. A maximizable window fails this
    // test either by having no such property or by other values in it.
    if (data != nullptr) XFree(data);
    EXPECT_EQ(refuses_maximise, !maximizable);
  }
}

TEST_F(GtkShellTest, AWindowThatShowsWhenDrawnMapsOnceItsPageHasDrawnItsView) {
  // Looks at whether GTK has really mapped the window. That can differ from is_visible, which
  // already says true for a window still waiting for its page.
  auto mapped = [](const std::shared_ptr<Window>& window) {
    return gtk_widget_get_mapped(GTK_WIDGET(std::dynamic_pointer_cast<ShellWindow>(window)->gtk_window())) != FALSE;
  };
  // A shell whose windows wait for their pages as long as this.
  auto restart_waiting = [&](std::chrono::milliseconds bound) {
    app->shutdown();
    app.reset();
    Options options{test_context(page), runtime, false, nullptr};
    options.show_when_drawn_bound = bound;
    auto built = make_builder(std::move(options))->build(AppConfig{"app.tervo.desktop", "Tervo", "1.10.0"});
    ASSERT_TRUE(built.has_value());
    app = std::dynamic_pointer_cast<GtkApp>(*built);
    ASSERT_TRUE(app->start({}).has_value());
  };
  // The bound is so long that it cannot run out during the test. If the window maps, it is because
  // the page drew its view.
  restart_waiting(10min);
  WindowConfig config;
  config.label = "firstrun";
  config.url = "index.html?surface=firstrun";
  config.shows_when_drawn = true;
  auto window = app->create_window(config);
  ASSERT_TRUE(window.has_value());
  std::vector<WindowEvent::Kind> events;
  (*window)->on_window_event([&](Window&, const WindowEvent& e) { events.push_back(e.kind); });
  const auto drawn = [&] { return std::count(events.begin(), events.end(), WindowEvent::Kind::Drawn); };
  // The page loads and runs while the window waits unmapped: its root
  // element is still empty.
  ASSERT_EQ(wait_js("firstrun", "typeof window.probe", R"("object")"), R"("object")");
  // Gives a window that would map too early 100 ms to do so before the check.
  app->pump_until([] { return false; }, 100ms);
  EXPECT_FALSE(mapped(*window));
  EXPECT_EQ((*window)->is_visible(), true);
  // Asking for focus must not bring the window up before its page has drawn.
  ASSERT_TRUE((*window)->set_focus().has_value());
  EXPECT_FALSE(mapped(*window));
  EXPECT_EQ(drawn(), 0);
  // The view arrives: the window maps, then reports its page painted, once.
  app->evaluate("firstrun", "document.getElementById('root').appendChild(document.createElement('p')) !== null",
                kDeadline);
  EXPECT_TRUE(app->pump_until([&] { return mapped(*window); }, kDeadline));
  EXPECT_TRUE(app->pump_until([&] { return drawn() == 1; }, kDeadline));
  // Once the view has been drawn, hiding and showing is immediate and does not report it again.
  ASSERT_TRUE((*window)->hide().has_value());
  ASSERT_TRUE((*window)->show().has_value());
  EXPECT_TRUE(app->pump_until([&] { return mapped(*window); }, kDeadline));
  // Another round trip to the page gives a second Drawn event time to arrive before the count is
  // checked.
  ASSERT_EQ(wait_js("firstrun", "typeof window.probe", R"("object")"), R"("object")");
  EXPECT_EQ(drawn(), 1);

  // A page that never draws a view still gets its window, after the wait.
  restart_waiting(200ms);
  auto waiting = app->create_window(config);
  ASSERT_TRUE(waiting.has_value());
  EXPECT_TRUE(app->pump_until([&] { return mapped(*waiting); }, kDeadline));
}

TEST_F(GtkShellTest, TransparentWindowsShowTheirColourWithoutACompositorAndTakeANewOne) {
  // The private server runs no compositor, so a transparent window could not show what lies behind
  // it. Its given colour has to appear instead.
  ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
  WindowConfig config;
  config.label = "stack";
  config.url = "index.html";
  config.visible = false;
  config.transparent = true;
  config.background_colour = Rgba{245, 245, 247, 255};
  auto window = app->create_window(config);
  ASSERT_TRUE(window.has_value());
  auto shell_window = std::dynamic_pointer_cast<ShellWindow>(*window);
  auto shown = [&] {
    GdkRGBA colour{};
    webkit_web_view_get_background_color(shell_window->view(), &colour);
    gchar* text = gdk_rgba_to_string(&colour);
    std::string out(text);
    g_free(text);
    return out;
  };
  EXPECT_EQ(shown(), "rgb(245,245,247)");
  // The new colour has to reach the view at once; the loop is not run before it is read again.
  ASSERT_TRUE((*window)->set_background_colour(Rgba{28, 28, 30, 255}).has_value());
  EXPECT_EQ(shown(), "rgb(28,28,30)");
}

TEST_F(GtkShellTest, PanelsStepDownWhileADialogIsOpenAndTheStackJoinsEveryWorkspace) {
  WindowConfig config;
  config.label = "stack";
  config.url = "index.html";
  config.visible = false;
  auto window = app->create_window(config);
  ASSERT_TRUE(window.has_value());
  auto shell_window = std::dynamic_pointer_cast<ShellWindow>(*window);
  GtkWidget* widget = GTK_WIDGET(shell_window->gtk_window());
  // A hidden window has no GDK window until it is realized, and the state read below belongs to
  // that one.
  gtk_widget_realize(widget);
  auto panel = app->panels().convert(**window, PanelClass::Stack);
  ASSERT_TRUE(panel.has_value());
  auto state = [&] { return gdk_window_get_state(gtk_widget_get_window(widget)); };
  EXPECT_TRUE(state() & GDK_WINDOW_STATE_ABOVE);
  (*panel)->set_collection_behaviour(257);
  EXPECT_TRUE(state() & GDK_WINDOW_STATE_STICKY);
  (*panel)->set_collection_behaviour(0);
  EXPECT_FALSE(state() & GDK_WINDOW_STATE_STICKY);

  // The dialog call blocks until it is answered and refuses the main thread, so it runs on another
  // one while this thread turns the loop.
  auto answer = std::async(std::launch::async, [this] {
    return app->dialogs().save_file(
        SaveFileRequest{"tervo-history.json", FileFilter{"JSON", {"json"}}, "", std::nullopt});
  });
  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(app->pump_until(
      [&] {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* it = toplevels; it != nullptr; it = it->next) {
          if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
            chooser = GTK_WIDGET(it->data);
        }
        g_list_free(toplevels);
        return chooser != nullptr;
      },
      kDeadline));
  // With the chooser up, the panel must no longer be kept above other windows, where it could
  // cover the dialog.
  EXPECT_FALSE(state() & GDK_WINDOW_STATE_ABOVE);
  // Cancelling ends the waiting call with no path, and after it the panel goes back above.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(app->pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, kDeadline));
  EXPECT_EQ(answer.get(), std::nullopt);
  EXPECT_TRUE(state() & GDK_WINDOW_STATE_ABOVE);
}

// The real page, as the program embeds it, under a policy that allows only
// its own scripts (the shell adds their hashes): every surface boots, asks the
// core for the accent and the theme, and paints.
class RealPageTest : public GtkShellTest {
 protected:
  // Keeps the test's policy and access rules and swaps only the assets, so the embedded page runs
  // under the same limits as the probe page.
  Context make_context() override {
    Context context = test_context(page);
    context.assets = embedded_assets::table();
    return context;
  }

  // The fixture asks here first. Returning false passes the command on to its own answers and, if
  // it has none, to the shell's refusal.
  bool answer(Invocation& call) override {
    // Null when the call carries something other than JSON, so each use below checks it first.
    const json::Value* args = std::get_if<json::Value>(&call.payload);
    if (call.command == "theme_get_accent") {
      call.resolver.resolve(json::Value(std::string("#0a84ff")));
    } else if (call.command == "settings_get") {
      const json::Value* key = args ? args->find("key") : nullptr;
      // Only the theme has a stored value; every other setting reads as null, as if it had never
      // been set.
      call.resolver.resolve(key && key->is_string() && key->as_string() == "theme.mode"
                                ? json::Value(std::string("dark"))
                                : json::Value());
    } else if (call.command == "permissions_query") {
      // The Settings window and the first-run wizard ask at once.
      call.resolver.resolve(json::Value(std::string("granted")));
    } else if (call.command == "log_write") {
      // The page's log lines are kept so that the test can look for errors at the end.
      logs.push_back(args ? json::dump(*args) : "<bytes>");
      call.resolver.resolve(json::Value());
    } else if (call.command == "storage_list" || call.command == "collections_list") {
      // An empty history: the History window reads it without a failure.
      call.resolver.resolve(json::Value(json::Array{}));
    } else if (call.command == "storage_count") {
      call.resolver.resolve(json::Value(0));
    } else if (call.command == "paste_stack_get_state") {
      // The stack panel reads a closed, empty stack, the pause and the shortcuts.
      call.resolver.resolve(*json::parse(R"({"open":false,"collecting":false,"entries":[],"nextSlotId":null,)"
                                         R"("cap":100,"openOnSlotId":null,"version":0})"));
    } else if (call.command == "pause_get_state") {
      call.resolver.resolve(*json::parse(R"({"paused":false,"reason":null})"));
    } else if (call.command == "shortcuts_list") {
      call.resolver.resolve(json::Value(json::Array{}));
    } else if (call.command == "shortcuts_paste_app") {
      // The History window asks whether its shortcut clashes with Paste's.
      call.resolver.resolve(*json::parse(R"({"installed":false,"running":false})"));
    } else {
      return false;
    }
    return true;
  }

  // A build without the web page has no script in its asset table, and the test then skips instead
  // of waiting for views that cannot appear.
  static bool has_real_page() {
    for (const Asset& asset : embedded_assets::table().assets) {
      if (asset.key.ends_with(".js")) return true;
    }
    return false;
  }

  std::vector<std::string> logs;
};

TEST_F(RealPageTest, EverySurfaceBootsFromTheEmbeddedTableAndPaints) {
  if (!has_real_page()) GTEST_SKIP() << "built without the web page";
  for (const labels::Label& entry : labels::all()) {
    WindowConfig config = labels::window_config(entry);
    // Windows that normally start hidden are shown as well, so that every surface loads and paints
    // now. All are open together before the first one is checked.
    config.visible = true;
    ASSERT_TRUE(app->create_window(config).has_value()) << entry.label;
  }
  for (const labels::Label& entry : labels::all()) {
    SCOPED_TRACE(entry.label);
    const std::string label(entry.label);
    // For the surface "history" this asks whether an element with data-view="history" exists.
    const std::string probe = "document.querySelector('[data-view=\"" + std::string(entry.surface) + "\"]') !== null";
    EXPECT_EQ(wait_js(label, probe, "true"), "true");
    // The boot waited for the core's answers before it drew the view.
    EXPECT_EQ(app->evaluate(label, "document.documentElement.dataset.theme", kDeadline), R"("dark")");
    EXPECT_EQ(app->evaluate(label, "document.documentElement.style.getPropertyValue('--color-accent')", kDeadline),
              R"("#0a84ff")");
    EXPECT_NE(std::find(calls.begin(), calls.end(), label + ":theme_get_accent"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), label + ":settings_get"), calls.end());
  }
  // Nothing failed on the way: no error reached the log.
  for (const std::string& line : logs) EXPECT_EQ(line.find(R"("level":"error")"), std::string::npos) << line;

  // The History window is painted: its dark background and some text on it.
  std::optional<GtkApp::Image> image;
  std::size_t other = 0;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    image = app->snapshot("history", kDeadline);
    other = 0;
    if (image && !image->argb.empty()) {
      // The middle pixel is taken as the background and every pixel of another colour is counted.
      // The loop ends when the middle is 1e1e20 and more than 50 others differ, so a plain dark
      // frame without text does not pass.
      const std::uint32_t background = image->argb[image->argb.size() / 2] & 0xffffff;
      for (auto pixel : image->argb) other += (pixel & 0xffffff) != background ? 1 : 0;
      if (background == 0x1e1e20 && other > 50) break;
    }
    app->pump_until([] { return false; }, 50ms);
  }
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->argb[image->argb.size() / 2] & 0xffffff, 0x1e1e20u);
  EXPECT_GT(other, 50u);
}

TEST_F(DesktopRunTest, ASavedTextFileOpensInTheDefaultApplicationOfItsType) {
  // GLib reads these folders once per process. When another test came first, the private ones set
  // by the fixture have no effect and the recorder would not be found.
  if (fs::path(g_get_user_data_dir()) != home / "data") GTEST_SKIP() << "GIO read its folders before this test";
  std::optional<fs::path> chosen;
  std::atomic<bool> done{false};
  std::thread asker([&] {
    chosen =
        app->dialogs().save_file(SaveFileRequest{"Clipboard note.txt", FileFilter{"Text", {"txt"}}, "", std::nullopt});
    done = true;
  });
  const bool answered = app->pump_until([&] { return accept_save_dialog(); }, kDeadline);
  app->pump_until([&] { return done.load(); }, kDeadline);
  // Joined before any assertion: a failing one leaves the test, and destroying a thread that is
  // still joinable ends the program. The join also makes `chosen` readable here.
  asker.join();
  ASSERT_TRUE(answered);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, home / "saved/Clipboard note.txt");
  std::ofstream(*chosen) << "saved text\n";

  ASSERT_TRUE(app->opener().open_path(*chosen, std::nullopt));
  // The recorder writes to another file and renames it to this one when done, so once it exists it
  // is complete.
  app->pump_until([&] { return fs::exists(record); }, kDeadline);
  std::ifstream in(record);
  std::string argument;
  // The script writes one argument to a line. The first line being the whole path shows that the
  // space in "Clipboard note.txt" did not split it.
  std::getline(in, argument);
  EXPECT_EQ(argument, chosen->string());
}

}  // namespace
}  // namespace tervo::shell::gtk
