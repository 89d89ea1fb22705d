// Focus, the paste keystroke and hot keys on a private Xvfb with openbox.
#include "platform/linux/x11_input.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "core/src/paste/shortcuts.h"
#include "core/tests/support/started_app.h"
#include "platform/linux/tests/x_server.h"
#include "shell/common/hotkey_shortcuts.h"

// Last: Xlib's macros (Bool, None, ...) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tervo::test {
namespace {

using platform::HotKey;
using platform::HotKeyState;
using platform::x11::X11Input;

// A top-level window of a pretended process that records its key events.
class KeyWindow {
 public:
  KeyWindow(const std::string& display, long pid) {
    dpy_ = XOpenDisplay(display.c_str());
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 50, 50, 200, 150, 0, 0, 0xFFFFFF);
    XChangeProperty(dpy_, window_, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XClassHint hint{const_cast<char*>("keys"), const_cast<char*>("Keys")};
    XSetClassHint(dpy_, window_, &hint);
    XSelectInput(dpy_, window_, KeyPressMask | KeyReleaseMask);
    XMapWindow(dpy_, window_);
    XSync(dpy_, False);
  }
  ~KeyWindow() {
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }
  // The key events seen so far, as "down Control_L", "up v", ...
  std::vector<std::string> keys() {
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type != KeyPress && ev.type != KeyRelease) continue;
      const KeySym sym = XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(ev.xkey.keycode), 0, 0);
      const char* name = XKeysymToString(sym);
      seen_.push_back(std::string(ev.type == KeyPress ? "down " : "up ") + (name ? name : "?"));
    }
    return seen_;
  }
  unsigned long id() const { return window_; }

 private:
  Display* dpy_ = nullptr;
  Window window_ = 0;
  std::vector<std::string> seen_;
};

// Presses and releases keys through XTest from an outside connection.
void press_chord(const std::string& display, const std::vector<KeySym>& chord) {
  Display* d = XOpenDisplay(display.c_str());
  for (KeySym s : chord) XTestFakeKeyEvent(d, XKeysymToKeycode(d, s), True, 0);
  for (auto it = chord.rbegin(); it != chord.rend(); ++it) XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, 0);
  XSync(d, False);
  XCloseDisplay(d);
}

class X11InputTest : public XServerTest {
 protected:
  bool wants_window_manager() const override { return true; }
  std::shared_ptr<X11Input> open() {
    auto opened = X11Input::open(x.display());
    EXPECT_TRUE(opened) << opened.error();
    return opened ? *opened : nullptr;
  }
};

TEST_F(X11InputTest, ActivatesByProcessAndWatchesTheFront) {
  auto input = open();
  ASSERT_TRUE(input);
  std::atomic<int> wakes{0};
  auto watch = input->watch_front([&] { wakes.fetch_add(1); });
  KeyWindow first(x.display(), 7001);
  KeyWindow second(x.display(), 7002);
  ASSERT_TRUE(eventually([&] { return input->activate(7001) && input->front_pid() == 7001; }));
  ASSERT_TRUE(eventually([&] { return input->activate(7002) && input->front_pid() == 7002; }));
  EXPECT_TRUE(eventually([&] { return wakes.load() >= 2; }));
  EXPECT_FALSE(input->activate(7999));
  EXPECT_EQ(input->front_pid(), 7002);
}

TEST_F(X11InputTest, PasteReachesTheFocusedWindowOnce) {
  auto input = open();
  ASSERT_TRUE(input);
  EXPECT_TRUE(input->can_post());
  KeyWindow target(x.display(), 7101);
  ASSERT_TRUE(eventually([&] { return input->activate(7101) && input->front_pid() == 7101; }));
  ASSERT_TRUE(input->post_paste());
  const std::vector<std::string> chord{"down Control_L", "down v", "up v", "up Control_L"};
  EXPECT_TRUE(eventually([&] { return target.keys().size() >= 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(target.keys(), chord);
  EXPECT_EQ(input->held_modifiers(), platform::HeldModifiers{});
  EXPECT_FALSE(input->key_down("v"));
  EXPECT_FALSE(input->key_down("no-such-key"));
}

TEST_F(X11InputTest, HotKeyPressAndReleaseOnceEach) {
  auto input = open();
  ASSERT_TRUE(input);
  std::mutex mutex;
  std::vector<HotKeyState> states;
  const HotKey chord{true, false, false, true, "v"};
  ASSERT_TRUE(input->grab(chord, [&](HotKeyState s) {
    std::lock_guard lock(mutex);
    states.push_back(s);
  }));
  press_chord(x.display(), {XK_Super_L, XK_Shift_L, XK_v});
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return states.size() >= 2;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(states, (std::vector<HotKeyState>{HotKeyState::Pressed, HotKeyState::Released}));
  }
  // With Caps Lock on the chord still fires.
  press_chord(x.display(), {XK_Caps_Lock});
  press_chord(x.display(), {XK_Super_L, XK_Shift_L, XK_v});
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return states.size() >= 4;
  }));
  press_chord(x.display(), {XK_Caps_Lock});

  EXPECT_FALSE(input->grab(chord, [](HotKeyState) {}));
  ASSERT_TRUE(input->release(chord));
  EXPECT_FALSE(input->release(chord));
  EXPECT_FALSE(input->grab(HotKey{false, true, false, false, "NoSuchKey"}, [](HotKeyState) {}));
}

TEST_F(X11InputTest, ChordHeldByAnotherClientIsAConflict) {
  Display* other = XOpenDisplay(x.display().c_str());
  const KeyCode f9 = XKeysymToKeycode(other, XK_F9);
  XGrabKey(other, f9, Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  auto input = open();
  ASSERT_TRUE(input);
  auto grabbed = input->grab(HotKey{false, false, true, false, "F9"}, [](HotKeyState) {});
  ASSERT_FALSE(grabbed);
  EXPECT_EQ(grabbed.error(), "the key combination is taken by another application");
  XCloseDisplay(other);
  // Once the other client is gone the chord is free.
  EXPECT_TRUE(eventually([&] {
    return input->grab(HotKey{false, false, true, false, "F9"}, [](HotKeyState) {}).has_value();
  }));
}

TEST_F(X11InputTest, ShellShortcutLayerDeliversOnTheMainQueue) {
  auto input = open();
  ASSERT_TRUE(input);
  std::mutex mutex;
  std::vector<std::function<void()>> queued;
  shell::common::HotKeyShortcuts layer(
      input,
      [&](std::function<void()> task) {
        std::lock_guard lock(mutex);
        queued.push_back(std::move(task));
        return true;
      },
      [] { return static_cast<shell::App*>(nullptr); });
  ASSERT_TRUE(
      layer.register_shortcut("CommandOrControl+Alt+K", [](shell::App&, std::string_view, shell::ShortcutState) {}));
  EXPECT_TRUE(layer.is_registered("Super+Alt+k"));
  auto again = layer.register_shortcut("Cmd+Option+K", [](shell::App&, std::string_view, shell::ShortcutState) {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "HotKey already registered: Cmd+Option+K");
  press_chord(x.display(), {XK_Super_L, XK_Alt_L, XK_k});
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return queued.size() >= 2;
  }));
  ASSERT_TRUE(layer.unregister("CommandOrControl+Alt+K"));
  EXPECT_FALSE(layer.is_registered("CommandOrControl+Alt+K"));
}

TEST_F(X11InputTest, ShortcutPressedWithXTestFiresItsEvent) {
  auto input = open();
  ASSERT_TRUE(input);
  Started started;
  auto& app = started.app();
  shell::common::HotKeyShortcuts layer(
      input, [&app](std::function<void()> task) { return app.run_on_main_thread(std::move(task)); },
      [&app] { return static_cast<shell::App*>(&app); });
  ASSERT_TRUE(layer.register_shortcut("CommandOrControl+Shift+H",
                                      [](shell::App& a, std::string_view, shell::ShortcutState state) {
                                        shortcuts::on_press(a, shortcuts::ShortcutId::OpenHistory, state);
                                      }));
  app.take_events();
  press_chord(x.display(), {XK_Super_L, XK_Shift_L, XK_h});
  auto fired = [&] {
    int n = 0;
    for (const auto& e : app.events()) n += e.event == "shortcuts:fired";
    return n;
  };
  EXPECT_TRUE(app.pump_until([&] { return fired() == 1; }, std::chrono::seconds(10)));
  ASSERT_EQ(fired(), 1);
  for (const auto& e : app.events()) {
    if (e.event == "shortcuts:fired") {
      EXPECT_EQ(json::dump(e.payload), R"({"id":"open-history"})");
    }
  }
  ASSERT_TRUE(layer.unregister("CommandOrControl+Shift+H"));
}

}  // namespace
}  // namespace tervo::test
