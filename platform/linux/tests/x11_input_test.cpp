// Focus, the paste keystroke and hot keys on a private Xvfb with openbox.
#include "platform/linux/x11_input.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "core/src/paste/activation.h"
#include "core/src/paste/frontmost.h"
#include "core/src/paste/keystroke.h"
#include "core/src/paste/shortcuts.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/started_app.h"
#include "platform/linux/tests/x_server.h"
#include "platform/linux/x11_windows.h"
#include "shell/common/hotkey_shortcuts.h"
#include "shell/headless/headless.h"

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

// A top-level window of a pretended process (pid 0: no _NET_WM_PID, as
// many older programs leave it) that records its key events.
class KeyWindow {
 public:
  KeyWindow(const std::string& display, long pid, std::string instance = "keys", std::string klass = "Keys") {
    dpy_ = XOpenDisplay(display.c_str());
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 50, 50, 200, 150, 0, 0, 0xFFFFFF);
    if (pid != 0) {
      XChangeProperty(dpy_, window_, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    XClassHint hint{instance.data(), klass.data()};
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
      const unsigned int mods = ev.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
      if (ev.type == KeyPress && (sym == XK_v || sym == XK_Insert)) pressed_with_.push_back(mods);
      if (ev.type == KeyPress) presses_.emplace_back(ev.xkey.keycode, mods);
    }
    return seen_;
  }
  // The modifier state of each press of V or Insert.
  std::vector<unsigned int> pressed_with() {
    (void)keys();
    return pressed_with_;
  }
  // Whether the key `code` was pressed with exactly the modifiers `mods`.
  bool pressed(unsigned int code, unsigned int mods) {
    (void)keys();
    return std::find(presses_.begin(), presses_.end(), std::pair{code, mods}) != presses_.end();
  }
  unsigned long id() const { return window_; }

 private:
  Display* dpy_ = nullptr;
  Window window_ = 0;
  std::vector<std::string> seen_;
  std::vector<unsigned int> pressed_with_;
  std::vector<std::pair<unsigned int, unsigned int>> presses_;  // key code, modifiers
};

// Holds keys down through XTest from an outside connection until dropped.
class HeldKeys {
 public:
  HeldKeys(const std::string& display, std::vector<KeySym> keys) : keys_(std::move(keys)) {
    dpy_ = XOpenDisplay(display.c_str());
    for (KeySym s : keys_) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, s), True, 0);
    XSync(dpy_, False);
  }
  ~HeldKeys() {
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it)
      XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, *it), False, 0);
    XSync(dpy_, False);
    XCloseDisplay(dpy_);
  }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

 private:
  Display* dpy_ = nullptr;
  std::vector<KeySym> keys_;
};

// Presses and releases keys through XTest from an outside connection.
void press_chord(const std::string& display, const std::vector<KeySym>& chord) {
  Display* d = XOpenDisplay(display.c_str());
  for (KeySym s : chord) XTestFakeKeyEvent(d, XKeysymToKeycode(d, s), True, 0);
  for (auto it = chord.rbegin(); it != chord.rend(); ++it) XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, 0);
  XSync(d, False);
  XCloseDisplay(d);
}

// Presses and releases keys by their codes through XTest.
void press_codes(const std::string& display, const std::vector<KeyCode>& chord) {
  Display* d = XOpenDisplay(display.c_str());
  for (KeyCode c : chord) XTestFakeKeyEvent(d, c, True, 0);
  for (auto it = chord.rbegin(); it != chord.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 0);
  XSync(d, False);
  XCloseDisplay(d);
}

// The key that types `sym` at the first shift level of `group`, as a new
// client reads the keyboard now; 0 when none does.
KeyCode key_typing(const std::string& display, KeySym sym, int group) {
  Display* d = XOpenDisplay(display.c_str());
  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  KeyCode found = 0;
  for (int k = min; k <= max && found == 0; ++k) {
    if (XkbKeycodeToKeysym(d, static_cast<KeyCode>(k), group, 0) == sym) found = static_cast<KeyCode>(k);
  }
  XCloseDisplay(d);
  return found;
}

// Presses Escape and waits until the focused `window` has it: every key
// sent before it has come by then.
void press_marker(const std::string& display, KeyWindow& window) {
  const KeyCode escape = key_typing(display, XK_Escape, 0);
  ASSERT_NE(escape, 0);
  press_codes(display, {escape});
  ASSERT_TRUE(eventually([&] {
    const auto keys = window.keys();
    return !keys.empty() && keys.back() == "up Escape";
  })) << testing::PrintToString(window.keys());
}

// Swaps what the keys of V and K type, in one request of the core protocol.
void swap_v_and_k(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  const KeyCode v = XKeysymToKeycode(d, XK_v);
  const KeyCode k = XKeysymToKeycode(d, XK_k);
  const KeyCode low = std::min(v, k);
  const int count = std::max(v, k) - low + 1;
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, low, count, &per);
  for (int j = 0; j < per; ++j) std::swap(syms[(v - low) * per + j], syms[(k - low) * per + j]);
  XChangeKeyboardMapping(d, low, per, syms, count);
  XFree(syms);
  XSync(d, False);
  XCloseDisplay(d);
}

// Makes the second group (layout) of the keyboard the active one.
void lock_second_group(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  XkbLockGroup(d, XkbUseCoreKbd, 1);
  XSync(d, False);
  XCloseDisplay(d);
}

// Returns once the input's thread has handled every event the server sent
// it before this call: the first call's answer follows them on the
// connection, and the thread handles the events it queued while waiting
// for that answer before it takes the second call.
void handled_by(X11Input& input) {
  (void)input.front_pid();
  (void)input.front_pid();
}

// The shell's shortcut layer over the input, delivering on the app's main thread.
std::unique_ptr<shell::common::HotKeyShortcuts> layer_on(std::shared_ptr<X11Input> input,
                                                         shell::headless::HeadlessApp& app) {
  return std::make_unique<shell::common::HotKeyShortcuts>(
      std::move(input), [&app](std::function<void()> task) { return app.run_on_main_thread(std::move(task)); },
      [&app] { return static_cast<shell::App*>(&app); });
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
  // The window manager focuses each new window; that settles before the
  // test asks, or its late focus would undo an activation.
  KeyWindow first(x.display(), 7001);
  ASSERT_TRUE(eventually([&] { return input->front_pid() == 7001; }));
  KeyWindow second(x.display(), 7002);
  ASSERT_TRUE(eventually([&] { return input->front_pid() == 7002; }));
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
  // A key pressed once the paste returned comes after all of its keys.
  ASSERT_NO_FATAL_FAILURE(press_marker(x.display(), target));
  const std::vector<std::string> chord{"down Control_L", "down v", "up v", "up Control_L", "down Escape", "up Escape"};
  EXPECT_EQ(target.keys(), chord);
  EXPECT_EQ(input->held_modifiers(), platform::HeldModifiers{});
  EXPECT_FALSE(input->key_down("v"));
  EXPECT_FALSE(input->key_down("no-such-key"));
}

TEST(PasteKeys, TheKeystrokeFollowsTheWindowClass) {
  using platform::x11::PasteKeys;
  struct Case {
    const char* instance;
    const char* klass;
    PasteKeys keys;
  };
  const std::vector<Case> cases{
      {"xterm", "XTerm", PasteKeys::ShiftInsert},
      {"uxterm", "UXTerm", PasteKeys::ShiftInsert},
      {"urxvt", "URxvt", PasteKeys::ShiftInsert},
      {"st-256color", "st-256color", PasteKeys::ShiftInsert},
      {"gnome-terminal-server", "Gnome-terminal", PasteKeys::ControlShiftV},
      {"konsole", "konsole", PasteKeys::ControlShiftV},
      {"xfce4-terminal", "Xfce4-terminal", PasteKeys::ControlShiftV},
      {"kitty", "kitty", PasteKeys::ControlShiftV},
      {"Alacritty", "Alacritty", PasteKeys::ControlShiftV},
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", PasteKeys::ControlShiftV},
      {"foot", "foot", PasteKeys::ControlShiftV},
      {"terminator", "Terminator", PasteKeys::ControlShiftV},
      {"tilix", "Tilix", PasteKeys::ControlShiftV},
      {"mate-terminal", "Mate-terminal", PasteKeys::ControlShiftV},
      {"Navigator", "firefox", PasteKeys::ControlV},
      {"gedit", "Gedit", PasteKeys::ControlV},
      {"xev", "Xev", PasteKeys::ControlV},
      {"xtermish", "Xtermish", PasteKeys::ControlV},  // whole names only
      {"", "", PasteKeys::ControlV},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::x11::paste_keys_for(c.instance, c.klass), c.keys) << c.instance << " / " << c.klass;
  }
  EXPECT_EQ(platform::x11::paste_keys_text(PasteKeys::ShiftInsert), "Shift+Insert");
}

TEST_F(X11InputTest, TheKeystrokeFitsTheTargetAndShiftInsertOffersPrimaryFirst) {
  auto input = open();
  ASSERT_TRUE(input);
  KeyWindow terminal(x.display(), 7111, "kitty", "kitty");
  ASSERT_TRUE(eventually([&] { return input->activate(7111) && input->front_pid() == 7111; }));
  ASSERT_TRUE(input->post_paste());
  EXPECT_TRUE(eventually([&] { return terminal.keys().size() >= 6; }));
  EXPECT_EQ(terminal.keys(), (std::vector<std::string>{"down Control_L", "down Shift_L", "down v", "up v", "up Shift_L",
                                                       "up Control_L"}));

  KeyWindow xterm(x.display(), 7112, "xterm", "XTerm");
  ASSERT_TRUE(eventually([&] { return input->activate(7112) && input->front_pid() == 7112; }));
  // Without a PRIMARY selection to match the clipboard nothing is posted:
  // Shift+Insert would paste whatever was selected last.
  auto refused = input->post_paste();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the primary selection could not be set");
  std::atomic<int> offers{0};
  input->set_primary_offer([&] { return offers.fetch_add(1) >= 0; });
  ASSERT_TRUE(input->post_paste());
  EXPECT_EQ(offers.load(), 1);
  EXPECT_TRUE(eventually([&] { return xterm.keys().size() >= 4; }));
  EXPECT_EQ(xterm.keys(), (std::vector<std::string>{"down Shift_L", "down Insert", "up Insert", "up Shift_L"}));

  // The same choice for a process's window, whether it is in front or not.
  using platform::PasteKeys;
  EXPECT_EQ(input->paste_keys(7111), PasteKeys::ControlShiftV);
  EXPECT_EQ(input->paste_keys(7112), PasteKeys::ShiftInsert);
  EXPECT_EQ(input->paste_keys(std::nullopt), PasteKeys::ShiftInsert);
  EXPECT_EQ(input->paste_keys(7999), PasteKeys::ControlV);
}

TEST_F(X11InputTest, HeldModifiersStepAsideAndOwnShortcutsStayQuiet) {
  auto input = open();
  ASSERT_TRUE(input);
  std::atomic<int> fired{0};
  // The paste-next chord, and a chord that is the very keystroke of a terminal.
  ASSERT_TRUE(input->grab(HotKey{true, true, false, false, "v"}, [&](HotKeyState s) {
    if (s == HotKeyState::Pressed) fired.fetch_add(1);
  }));
  ASSERT_TRUE(input->grab(HotKey{false, true, false, true, "v"}, [&](HotKeyState s) {
    if (s == HotKeyState::Pressed) fired.fetch_add(1);
  }));
  KeyWindow editor(x.display(), 7121);
  // The terminal is mapped only once the editor has its paste: the window
  // manager gives a new window the focus whenever it gets to its map request.
  std::optional<KeyWindow> terminal;
  {
    // The stack chord still held, with Alt for good measure.
    HeldKeys held(x.display(), {XK_Control_L, XK_Super_L, XK_Alt_L});
    ASSERT_TRUE(eventually([&] { return input->held_modifiers().super; }));
    ASSERT_TRUE(eventually([&] { return input->activate(7121) && input->front_pid() == 7121; }));
    ASSERT_TRUE(input->post_paste());
    EXPECT_TRUE(eventually([&] { return editor.pressed_with().size() == 1; }));
    EXPECT_EQ(editor.pressed_with(), std::vector<unsigned int>{ControlMask});
    // What the user holds is held again afterwards.
    EXPECT_EQ(input->held_modifiers(), (platform::HeldModifiers{false, true, true, true}));

    terminal.emplace(x.display(), 7122, "kitty", "kitty");
    ASSERT_TRUE(eventually([&] { return input->activate(7122) && input->front_pid() == 7122; }));
    ASSERT_TRUE(input->post_paste());
    EXPECT_TRUE(eventually([&] { return terminal->pressed_with().size() == 1; }));
    EXPECT_EQ(terminal->pressed_with(), std::vector<unsigned int>{ControlMask | ShiftMask});
  }
  // Neither keystroke reached a grab of ours, and the grabs still answer.
  EXPECT_EQ(fired.load(), 0);
  press_chord(x.display(), {XK_Control_L, XK_Shift_L, XK_v});
  EXPECT_TRUE(eventually([&] { return fired.load() == 1; }));
}

TEST_F(X11InputTest, AWindowWithoutItsPidIsFoundThroughItsClient) {
  auto input = open();
  ASSERT_TRUE(input);
  auto windows = platform::x11::X11WindowSystem::open(x.display(), {});
  ASSERT_TRUE(windows);
  const auto self = static_cast<std::int32_t>(::getpid());
  KeyWindow old_program(x.display(), 0, "xev", "Xev");
  ASSERT_TRUE(eventually([&] { return input->activate(self) && input->front_pid() == self; }));
  auto front = (*windows)->active_window();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, self);
  EXPECT_EQ(front->app_name, "Xev");
  EXPECT_EQ(front->window, old_program.id());
  ASSERT_TRUE(input->post_paste());
  EXPECT_TRUE(eventually([&] { return old_program.keys().size() >= 4; }));
}

TEST_F(X11InputTest, AWindowIsActivatedByItsIdUntilItCloses) {
  auto input = open();
  ASSERT_TRUE(input);
  // Two windows of one program without _NET_WM_PID, as xev and some Java
  // and Wine windows are.
  std::optional<KeyWindow> aimed(std::in_place, x.display(), 0, "xev", "Xev");
  ASSERT_TRUE(eventually([&] { return input->front_window() == aimed->id(); }));
  KeyWindow other(x.display(), 0, "xev", "Xev");
  ASSERT_TRUE(eventually([&] { return input->front_window() == other.id(); }));
  const std::uint64_t id = aimed->id();
  EXPECT_TRUE(input->window_exists(id));
  ASSERT_TRUE(eventually([&] { return input->activate_window(id) && input->front_window() == id; }));

  aimed.reset();
  ASSERT_TRUE(eventually([&] { return !input->window_exists(id); }));
  // A closed window is never stood in for by another window of its program.
  EXPECT_FALSE(input->activate_window(id));
  EXPECT_FALSE(input->activate_window(0));
  EXPECT_FALSE(input->window_exists(0));
  EXPECT_TRUE(eventually([&] { return input->front_window() == other.id(); }));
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

// The layout changes under a grabbed Super+Shift+V: one wake comes (none
// for the same layout set again), and the chord grabbed again (as the
// shortcut registry does on it) fires on the key that types V now and no
// longer on its old key, which reaches the focused window as an ordinary
// key; the paste keystroke presses the new key too.
TEST_F(X11InputTest, ChordsAndThePasteFollowTheKeyboardLayout) {
  if (!have_program("setxkbmap")) GTEST_SKIP() << "setxkbmap is needed";
  struct Case {
    const char* name;
    std::vector<std::string> layout;  // setxkbmap's arguments at the start
    std::function<void(const std::string& display)> change;
    int group;  // the active group after the change
  };
  const std::vector<Case> cases = {
      {"another variant",
       {"us"},
       [this](const std::string&) {
         ASSERT_EQ(x.run({"setxkbmap", "us", "-variant", "dvorak"}).status, 0);
       },
       0},
      {"the next group", {"-layout", "us,us", "-variant", ",dvorak"}, lock_second_group, 1},
      {"a key map a client wrote", {"us"}, swap_v_and_k, 0},
  };
  long pid = 7400;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> setxkbmap{"setxkbmap"};
    setxkbmap.insert(setxkbmap.end(), c.layout.begin(), c.layout.end());
    ASSERT_EQ(x.run(setxkbmap).status, 0);
    auto input = open();
    ASSERT_TRUE(input);
    std::atomic<int> wakes{0};
    auto watch = input->watch_layout([&] { wakes.fetch_add(1); });
    std::atomic<int> fired{0};
    const HotKey chord{true, false, false, true, "v"};
    auto grab = [&] {
      return input->grab(chord, [&](HotKeyState s) {
        if (s == HotKeyState::Pressed) fired.fetch_add(1);
      });
    };
    ASSERT_TRUE(grab());
    KeyWindow window(x.display(), ++pid);
    ASSERT_TRUE(eventually([&] { return input->activate(pid) && input->front_pid() == pid; }));
    const KeyCode super = key_typing(x.display(), XK_Super_L, 0);
    const KeyCode shift = key_typing(x.display(), XK_Shift_L, 0);
    const KeyCode old_v = key_typing(x.display(), XK_v, 0);

    ASSERT_EQ(x.run(setxkbmap).status, 0);
    c.change(x.display());
    ASSERT_TRUE(eventually([&] { return wakes.load() > 0; }));
    handled_by(*input);
    EXPECT_EQ(wakes.load(), 1);
    const KeyCode new_v = key_typing(x.display(), XK_v, c.group);
    ASSERT_NE(new_v, 0);
    ASSERT_NE(new_v, old_v);
    ASSERT_TRUE(input->release(chord));
    ASSERT_TRUE(grab());

    press_codes(x.display(), {super, shift, new_v});
    EXPECT_TRUE(eventually([&] { return fired.load() == 1; }));
    // The window has the keyboard: a plain key reaches it.
    const KeyCode escape = key_typing(x.display(), XK_Escape, 0);
    ASSERT_TRUE(eventually([&] {
      press_codes(x.display(), {escape});
      return eventually([&] { return window.pressed(escape, 0); }, std::chrono::seconds(1));
    }));
    press_codes(x.display(), {super, shift, old_v});
    EXPECT_TRUE(eventually([&] { return window.pressed(old_v, Mod4Mask | ShiftMask); }))
        << testing::PrintToString(window.keys()) << " front " << input->front_pid().value_or(-1);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_FALSE(window.pressed(new_v, Mod4Mask | ShiftMask));

    ASSERT_TRUE(input->post_paste());
    EXPECT_TRUE(eventually([&] { return window.pressed(new_v, ControlMask); }));
    EXPECT_FALSE(window.pressed(old_v, ControlMask));
  }
}

// A chord whose new key another client holds already is refused there with
// the text of a taken chord; grabbed again after the next change, it
// follows the keyboard as before.
TEST_F(X11InputTest, AChordTakenOnItsNewKeyIsRefusedUntilTheNextChange) {
  if (!have_program("setxkbmap")) GTEST_SKIP() << "setxkbmap is needed";
  ASSERT_EQ(x.run({"setxkbmap", "us"}).status, 0);
  auto input = open();
  ASSERT_TRUE(input);
  std::atomic<int> wakes{0};
  auto watch = input->watch_layout([&] { wakes.fetch_add(1); });
  const HotKey chord{true, false, false, true, "v"};
  ASSERT_TRUE(input->grab(chord, [](HotKeyState) {}));
  // Another client holds Super+Shift on the key that types V in Dvorak.
  Display* other = XOpenDisplay(x.display().c_str());
  ASSERT_EQ(x.run({"setxkbmap", "us", "-variant", "dvorak"}).status, 0);
  const KeyCode dvorak_v = key_typing(x.display(), XK_v, 0);
  XGrabKey(other, dvorak_v, Mod4Mask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  ASSERT_TRUE(eventually([&] { return wakes.load() > 0; }));
  ASSERT_TRUE(input->release(chord));
  auto refused = input->grab(chord, [](HotKeyState) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the key combination is taken by another application");
  const int seen = wakes.load();
  ASSERT_EQ(x.run({"setxkbmap", "us"}).status, 0);
  ASSERT_TRUE(eventually([&] { return wakes.load() > seen; }));
  EXPECT_TRUE(input->grab(chord, [](HotKeyState) {}));
  XCloseDisplay(other);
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
  auto layer_held = layer_on(input, app);
  auto& layer = *layer_held;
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
  EXPECT_TRUE(app.pump_until([&] { return fired() == 1; }, kPatience));
  ASSERT_EQ(fired(), 1);
  for (const auto& e : app.events()) {
    if (e.event == "shortcuts:fired") {
      EXPECT_EQ(json::dump(e.payload), R"({"id":"open-history"})");
    }
  }
  ASSERT_TRUE(layer.unregister("CommandOrControl+Shift+H"));
}

// The shell's shortcut layer hands a layout change to the main thread;
// registered again there, Super+Shift+H fires on the key that types H in
// Dvorak and reaches the core's press handler.
TEST_F(X11InputTest, TheLayerHandsALayoutChangeToTheMainThread) {
  if (!have_program("setxkbmap")) GTEST_SKIP() << "setxkbmap is needed";
  ASSERT_EQ(x.run({"setxkbmap", "us"}).status, 0);
  auto input = open();
  ASSERT_TRUE(input);
  Started started;
  auto& app = started.app();
  auto layer_held = layer_on(input, app);
  auto& layer = *layer_held;
  const shell::ShortcutHandler handler = [](shell::App& a, std::string_view, shell::ShortcutState state) {
    shortcuts::on_press(a, shortcuts::ShortcutId::OpenHistory, state);
  };
  ASSERT_TRUE(layer.register_shortcut("CommandOrControl+Shift+H", handler));
  int changes = 0;  // main thread only
  layer.on_layout_changed([&](shell::App&) {
    ++changes;
    EXPECT_TRUE(layer.unregister("CommandOrControl+Shift+H"));
    EXPECT_TRUE(layer.register_shortcut("CommandOrControl+Shift+H", handler));
  });
  const KeyCode us_h = key_typing(x.display(), XK_h, 0);
  ASSERT_EQ(x.run({"setxkbmap", "us", "-variant", "dvorak"}).status, 0);
  ASSERT_TRUE(app.pump_until([&] { return changes > 0; }, kPatience));
  const KeyCode dvorak_h = key_typing(x.display(), XK_h, 0);
  ASSERT_NE(dvorak_h, us_h);
  app.take_events();
  press_codes(x.display(), {key_typing(x.display(), XK_Super_L, 0), key_typing(x.display(), XK_Shift_L, 0), dvorak_h});
  auto fired = [&] {
    int n = 0;
    for (const auto& e : app.events()) n += e.event == "shortcuts:fired";
    return n;
  };
  EXPECT_TRUE(app.pump_until([&] { return fired() == 1; }, kPatience));
  ASSERT_TRUE(layer.unregister("CommandOrControl+Shift+H"));
}

TEST_F(X11InputTest, ServerGoneIsLoggedOnceAndEveryCallAnswersAtOnce) {
  LogRecorder logs;
  std::mutex mutex;
  std::condition_variable cv;
  int lost = 0;
  auto opened = X11Input::open(x.display(), [&] {
    std::lock_guard lock(mutex);
    ++lost;
    cv.notify_all();
  });
  ASSERT_TRUE(opened) << opened.error();
  auto input = *opened;
  {
    KeyWindow target(x.display(), 7301);
    ASSERT_TRUE(eventually([&] { return input->activate(7301) && input->front_pid() == 7301; }));
  }
  ASSERT_TRUE(input->grab(HotKey{true, false, true, false, "F8"}, [](HotKeyState) {}));

  x.shut_down();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return lost > 0; }));
  }
  EXPECT_EQ(input->front_pid(), std::nullopt);
  EXPECT_FALSE(input->activate(7301));
  EXPECT_FALSE(input->post_paste());
  EXPECT_EQ(input->held_modifiers(), platform::HeldModifiers{});
  EXPECT_FALSE(input->grab(HotKey{true, false, true, false, "F9"}, [](HotKeyState) {}));
  input.reset();
  std::lock_guard lock(mutex);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(logs.messages_starting("x11.input.connection-lost"),
            std::vector<std::string>{"ERROR tervo_lib::x11::input x11.input.connection-lost"});
}

// The paste side's hand-back over the real desktop: the program's focus
// records and observers on a headless shell, with the X11 focus, keyboard
// and window information. A window of this process stands for a panel that
// took the focus.
class HandBackOnX11 : public X11InputTest {
 protected:
  void SetUp() override {
    X11InputTest::SetUp();
    if (IsSkipped()) return;
    input = open();
    auto windows = platform::x11::X11WindowSystem::open(x.display(), {});
    ASSERT_TRUE(input && windows);
    ASSERT_TRUE(builder.build({}));
    app = builder.app();
    app->manage(std::make_shared<frontmost::Desktop>(frontmost::Desktop{
        input, input, *windows, static_cast<std::int32_t>(::getpid()), [] { return true; }, nullptr}));
    app->manage(std::make_shared<frontmost::LastFrontmost>());
    app->manage(std::make_shared<activation::TapActivation>());
    activation::install_observers(app);
  }
  void TearDown() override {
    if (app) app->shutdown();
  }
  // Runs `work` on a worker thread while the main thread serves it.
  template <class F>
  auto on_worker(F work) {
    auto done = std::async(std::launch::async, std::move(work));
    EXPECT_TRUE(app->pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                kPatience));
    return done.get();
  }
  bool in_front(std::int32_t pid) {
    return app->pump_until([&] { return input->activate(pid) && input->front_pid() == pid; }, kPatience);
  }
  // The window of `pid` comes in front and is remembered as the last front application.
  void remember_front(std::int32_t pid) {
    ASSERT_TRUE(in_front(pid));
    ASSERT_TRUE(app->pump_until([&] { return app->try_state<frontmost::LastFrontmost>()->pid() == pid; }));
  }
  // The panel took the focus: this process is in front and the hand-back is pending.
  void panel_takes_focus() {
    ASSERT_TRUE(in_front(static_cast<std::int32_t>(::getpid())));
    app->pump_until([&] { return app->try_state<activation::TapActivation>()->get().active; });
    activation::window_focused(*app, "stack");
    ASSERT_EQ(app->try_state<activation::TapActivation>()->get().pending, activation::Panel::Stack);
  }

  std::shared_ptr<X11Input> input;
  shell::headless::HeadlessBuilder builder;
  std::shared_ptr<shell::headless::HeadlessApp> app;
};

TEST_F(HandBackOnX11, FocusReturnsToTheTargetAfterAPanelTookIt) {
  KeyWindow target(x.display(), 7401);
  ASSERT_NO_FATAL_FAILURE(remember_front(7401));
  KeyWindow panel(x.display(), ::getpid());
  ASSERT_NO_FATAL_FAILURE(panel_takes_focus());

  auto pasted = on_worker([&] { return keystroke::synth_with_warning(*app); });
  ASSERT_TRUE(pasted) << pasted.error().message();
  EXPECT_EQ(input->front_pid(), 7401);
  const std::vector<std::string> chord{"down Control_L", "down v", "up v", "up Control_L"};
  EXPECT_TRUE(eventually([&] { return target.keys().size() >= 4; }));
  EXPECT_EQ(target.keys(), chord);
  EXPECT_TRUE(panel.keys().empty());
}

TEST_F(HandBackOnX11, WithTheTargetGoneTheAnswerIsCopied) {
  {
    KeyWindow target(x.display(), 7402);
    ASSERT_NO_FATAL_FAILURE(remember_front(7402));
  }
  KeyWindow panel(x.display(), ::getpid());
  ASSERT_NO_FATAL_FAILURE(panel_takes_focus());

  auto outcome = on_worker([&] { return keystroke::post_paste(*app, keystroke::hand_back_key(*app)); });
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(*outcome, keystroke::Outcome::Copied);
  ASSERT_NO_FATAL_FAILURE(press_marker(x.display(), panel));
  EXPECT_EQ(panel.keys(), (std::vector<std::string>{"down Escape", "up Escape"}));
}

}  // namespace
}  // namespace tervo::test
