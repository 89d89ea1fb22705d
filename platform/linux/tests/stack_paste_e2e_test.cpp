// The real program on a private Xvfb with openbox and real clients: the
// paste stack opened with its shortcut collects three copies made by an
// outside client, and three presses of the paste-next shortcut paste them,
// in order, into a focused window that reads the clipboard at each
// Control+V it receives; the stack chord held down pastes clip after clip
// into xterm; Smart Paste lands in xterm and in a window that does not name
// its process (xev); its shortcut shows and closes the popup in turn, and
// follows the keyboard's layout when the user switches it; and the X server
// going away ends the program cleanly with its copies stored.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/src/database/db.h"
#include "core/tests/support/database_fixtures.h"
#include "platform/linux/tests/running_program.h"
#include "platform/linux/tests/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tervo::test {
namespace {

namespace fs = std::filesystem;

// Generous limits, for a machine busy with other work: the program's start
// (a sanitizer build starting its web views), and each step after it.
constexpr std::chrono::milliseconds kStart = std::chrono::minutes(5);
constexpr std::chrono::milliseconds kStep = std::chrono::seconds(60);

// A window that records the clipboard's text at each Control+V it receives.
class PasteReceiver {
 public:
  explicit PasteReceiver(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 200, 200, 400, 300, 0, 0, 0xFFFFFF);
    XClassHint hint{const_cast<char*>("paste-receiver"), const_cast<char*>("PasteReceiver")};
    XSetClassHint(dpy_, window_, &hint);
    XStoreName(dpy_, window_, "Paste Receiver");
    const long pid = ::getpid();
    XChangeProperty(dpy_, window_, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(dpy_, window_, KeyPressMask | FocusChangeMask);
    XMapWindow(dpy_, window_);
    XSync(dpy_, False);
  }
  ~PasteReceiver() {
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }
  PasteReceiver(const PasteReceiver&) = delete;
  PasteReceiver& operator=(const PasteReceiver&) = delete;

  unsigned long id() const { return window_; }

  // Handles the events that arrived; a Control+V asks for the clipboard.
  void poll() {
    while (XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
      if (event.type == KeyPress) {
        const KeySym sym = XLookupKeysym(&event.xkey, 0);
        if (sym == XK_v && (event.xkey.state & ControlMask) != 0) request();
      } else if (event.type == SelectionNotify) {
        read_reply(event.xselection);
      }
    }
  }
  const std::vector<std::string>& received() const { return received_; }

 private:
  void request() {
    XConvertSelection(dpy_, XInternAtom(dpy_, "CLIPBOARD", False), XInternAtom(dpy_, "UTF8_STRING", False),
                      XInternAtom(dpy_, "TERVO_RECEIVED", False), window_, CurrentTime);
    XFlush(dpy_);
  }
  void read_reply(const XSelectionEvent& reply) {
    if (reply.property == None) {
      received_.push_back("<refused>");
      return;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy_, window_, reply.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                       &data);
    received_.emplace_back(data ? reinterpret_cast<const char*>(data) : "", count);
    if (data) XFree(data);
  }

  Display* dpy_ = nullptr;
  Window window_ = 0;
  std::vector<std::string> received_;
};

class StackPasteEndToEnd : public XServerTest {
 protected:
  bool wants_window_manager() const override { return true; }

  std::string log() { return file_text(program_log(home.path())); }
  bool log_has(const std::string& line, std::chrono::milliseconds deadline = kStep) {
    return eventually([&] { return log().find(line) != std::string::npos; }, deadline);
  }
  // Whether the program showed its first-run window: the
  // window mapped, not merely made. The window manager gives a window that
  // maps the focus, so a window the test activates before that would lose
  // it to the first-run window again.
  bool live() {
    return eventually([&] { return visible("Welcome to Tervo").has_value(); }, kStart);
  }
  // Presses a chord with XTest through xdotool.
  bool key(const std::string& chord) { return x.run({"xdotool", "key", chord}).status == 0; }

  // The first visible window whose title is exactly `title`.
  std::optional<unsigned long> visible(const std::string& title) {
    const auto found = x.run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    if (found.status != 0 || found.out.empty()) return std::nullopt;
    return std::stoul(found.out);
  }
  std::optional<unsigned long> active() {
    const auto found = x.run({"xdotool", "getactivewindow"});
    if (found.status != 0 || found.out.empty()) return std::nullopt;
    return std::stoul(found.out);
  }
  // Activates `window` until it has been seen as the active one three times
  // in a row: a window of the program may still be settling in a slow build.
  bool settle_on(unsigned long window) {
    int settled = 0;
    return eventually(
        [&] {
          settled = active() == window ? settled + 1 : 0;
          if (settled == 0) (void)x.run({"xdotool", "windowactivate", "--sync", std::to_string(window)});
          return settled >= 3;
        },
        kStep);
  }
  // Waits until a window titled `title` is mapped and returns it.
  std::optional<unsigned long> wait_visible(const std::string& title) {
    std::optional<unsigned long> found;
    (void)eventually([&] { return (found = visible(title)).has_value(); }, kStep);
    return found;
  }
  // Copies `text` with xclip and waits until the program stored it.
  bool copy_stored(const std::string& text) {
    (void)x.run({"xclip", "-selection", "clipboard", "-i"}, text);
    const fs::path db_file = home.path() / "data/app.tervo.desktop/tervo.db";
    return eventually(
        [&] {
          auto conn = sqlite::Connection::open(db_file.string(), db::READ_FLAGS);
          if (!conn) return false;
          auto found = rows(*conn, "SELECT count(*) FROM items WHERE text_content = '" + text + "'");
          return !found.empty() && found[0][0] == "1";
        },
        kStep);
  }
  // Summons Smart Paste over the active window and waits for the popup to
  // hold the keyboard.
  bool summon_popup() {
    if (!key("super+shift+v")) return false;
    auto popup = wait_visible("Tervo");
    return popup && eventually([&] { return active() == popup; }, kStep);
  }
  // How often the popup's page asked for a paste (a debug line each).
  std::size_t paste_requests() {
    const std::string text = log();
    std::size_t n = 0;
    for (auto at = text.find("paste.apply.request"); at != std::string::npos;
         at = text.find("paste.apply.request", at + 1))
      ++n;
    return n;
  }
  // Presses Return once in the popup, as soon as it holds the keyboard and
  // whether or not its page is ready: the page answers by asking for the
  // paste, which closes the popup.
  bool confirm_in_popup() {
    const std::size_t before = paste_requests();
    return key("Return") && eventually([&] { return paste_requests() > before; }, kStep);
  }
  // An xterm whose terminal hands every byte it gets to `cat`, which writes
  // it to `into`; the window is titled `title`.
  std::unique_ptr<Client> terminal(const std::string& title, const fs::path& into) {
    return std::make_unique<Client>(x.display(),
                                    std::vector<std::string>{"xterm", "-T", title, "-e", "sh", "-c",
                                                             "stty raw -echo; exec cat > '" + into.string() + "'"},
                                    std::vector<std::string>{"LC_ALL=C.UTF-8"});
  }

  TempDir home;
  TempDir work;
};

TEST_F(StackPasteEndToEnd, ThreeCopiesPasteInOrderIntoTheFocusedWindow) {
  if (!have_program("xclip") || !have_program("xdotool")) GTEST_SKIP() << "xclip and xdotool are needed";
  PasteReceiver receiver(x.display());
  RunningProgram program(x.display(), home.path());
  ASSERT_TRUE(program.started());
  // Live once the first-run window is up: the shortcuts were grabbed just before.
  ASSERT_TRUE(live()) << log();
  // The stack's shortcut (Control+Super+C) opens the stack, collecting.
  ASSERT_TRUE(key("ctrl+super+c"));
  ASSERT_TRUE(log_has("paste_stack.opened")) << log();
  // The panel is on screen before the user goes back to their window.
  ASSERT_TRUE(wait_visible("Paste Stack")) << log();

  const std::vector<std::string> texts = {"first clip", "second clip", "third clip"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // xclip serves the clipboard from the background until another owner takes it.
    (void)x.run({"xclip", "-selection", "clipboard", "-i"}, texts[i]);
    ASSERT_TRUE(log_has("paste_stack.joined entries=" + std::to_string(i + 1))) << log();
  }

  // The user's window is the active one before the first press.
  ASSERT_TRUE(settle_on(receiver.id())) << log();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(key("ctrl+super+v"));
    ASSERT_TRUE(eventually(
        [&] {
          receiver.poll();
          return receiver.received().size() > i;
        },
        kStep))
        << log();
  }
  EXPECT_EQ(receiver.received(), texts);
  EXPECT_TRUE(log_has("paste_stack.press pick=next outcome=Pasted")) << log();
}

TEST_F(StackPasteEndToEnd, HoldingTheStackChordPastesClipAfterClipIntoXterm) {
  if (!have_program("xclip") || !have_program("xdotool") || !have_program("xterm"))
    GTEST_SKIP() << "xclip, xdotool and xterm are needed";
  RunningProgram program(x.display(), home.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(live()) << log();
  ASSERT_TRUE(key("ctrl+super+c"));
  ASSERT_TRUE(log_has("paste_stack.opened")) << log();
  const std::vector<std::string> texts = {"first clip", "second clip"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    (void)x.run({"xclip", "-selection", "clipboard", "-i"}, texts[i]);
    ASSERT_TRUE(log_has("paste_stack.joined entries=" + std::to_string(i + 1))) << log();
  }
  const fs::path typed = work.path() / "typed";
  auto xterm = terminal("stack-target", typed);
  auto window = wait_visible("stack-target");
  ASSERT_TRUE(window) << log();
  ASSERT_TRUE(settle_on(*window)) << log();

  // Control and Super stay down while V is tapped twice.
  ASSERT_EQ(x.run({"xdotool", "keydown", "ctrl+super"}).status, 0);
  std::string expected;
  for (const auto& text : texts) {
    expected += text;
    ASSERT_TRUE(key("v"));
    ASSERT_TRUE(eventually([&] { return file_text(typed) == expected; }, kStep)) << file_text(typed) << "\n" << log();
  }
  ASSERT_EQ(x.run({"xdotool", "keyup", "ctrl+super"}).status, 0);
  // A key typed afterwards follows the two clips directly: nothing was
  // pasted twice, and nothing else reached the terminal.
  ASSERT_TRUE(key("x"));
  ASSERT_TRUE(eventually([&] { return file_text(typed).ends_with("x"); }, kStep)) << log();
  EXPECT_EQ(file_text(typed), expected + "x");
  EXPECT_TRUE(log_has("paste_stack.press pick=next outcome=Pasted")) << log();
  EXPECT_EQ(log().find("outcome=Nothing"), std::string::npos) << log();
}

TEST_F(StackPasteEndToEnd, SmartPasteLandsInXtermAndInAWindowThatDoesNotNameItsProcess) {
  if (!have_program("xclip") || !have_program("xdotool") || !have_program("xterm") || !have_program("xev") ||
      !have_program("stdbuf"))
    GTEST_SKIP() << "xclip, xdotool, xterm, xev and stdbuf are needed";
  RunningProgram program(x.display(), home.path(), true, {"TERVO_LOG_LEVEL=debug"});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(live()) << log();
  ASSERT_TRUE(copy_stored("hello from tervo")) << log();

  const fs::path typed = work.path() / "typed";
  auto xterm = terminal("smart-target", typed);
  auto window = wait_visible("smart-target");
  ASSERT_TRUE(window) << log();
  ASSERT_TRUE(settle_on(*window)) << log();
  ASSERT_TRUE(summon_popup()) << log();
  ASSERT_TRUE(confirm_in_popup()) << log();
  ASSERT_TRUE(eventually([&] { return file_text(typed).find("hello from tervo") != std::string::npos; }, kStep))
      << file_text(typed) << "\n"
      << log();

  // xev sets no _NET_WM_PID; it prints every key event it receives.
  const fs::path events = work.path() / "events";
  Client xev(x.display(), {"stdbuf", "-oL", "xev"}, {}, events);
  ASSERT_TRUE(xev.started());
  auto tester = wait_visible("Event Tester");
  ASSERT_TRUE(tester) << log();
  ASSERT_NE(x.run({"xprop", "-id", std::to_string(*tester), "_NET_WM_PID"}).out.find("not found"), std::string::npos);
  ASSERT_TRUE(settle_on(*tester)) << log();
  ASSERT_TRUE(summon_popup()) << log();
  ASSERT_TRUE(confirm_in_popup()) << log();
  // Control+V: a line with the Control state bit alone (0x4) and the keysym of V.
  auto control_v = [&] {
    std::istringstream lines(file_text(events));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("state 0x4,") != std::string::npos && line.find("(keysym 0x76, v)") != std::string::npos)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(control_v, kStep)) << file_text(events) << "\n" << log();
}

// The first summon, pressed as soon as the program has grabbed its keys: the
// popup may show before its page has loaded or drawn the summon. One Return,
// pressed once the popup holds the keyboard, still pastes the copy.
TEST_F(StackPasteEndToEnd, AReturnInTheFirstPopupRightAfterTheStartPastes) {
  if (!have_program("xdotool") || !have_program("xterm")) GTEST_SKIP() << "xdotool and xterm are needed";
  // A history with one copy and the onboarding done: no window at start.
  const fs::path data = program_data_dir(home.path());
  fs::create_directories(data);
  ::chmod(data.c_str(), 0700);
  {
    auto conn = fixture_at(data, 10);
    exec(conn,
         "INSERT INTO items (id, kind, captured_at, updated_at, text_content, formats_json, entities_json) "
         "VALUES ('01J00000000000000000000001', 'text', 1700000000000, 1700000000000, 'pasted at once', '[]', '[]')");
    exec(conn, "INSERT INTO settings(key, value) VALUES ('onboarding.completedAt', '1700000000000')");
  }
  const fs::path typed = work.path() / "typed";
  auto xterm = terminal("early-target", typed);
  auto window = wait_visible("early-target");
  ASSERT_TRUE(window);
  ASSERT_TRUE(settle_on(*window));

  RunningProgram program(x.display(), home.path(), true, {"TERVO_LOG_LEVEL=debug"});
  ASSERT_TRUE(program.started());
  // The shortcut counts once the program reports it; earlier presses reach
  // the terminal, which is why its text is searched, not compared. A press
  // is repeated only once the one before it reached the terminal: a slow
  // program still handles a press late, and a second one would close the
  // popup again.
  ASSERT_TRUE(eventually(
      [&] {
        const std::size_t typed_before = file_text(typed).size();
        if (!key("super+shift+v")) return false;
        bool fired = false;
        (void)eventually(
            [&] {
              fired = log().find("shortcut fired: smart-paste") != std::string::npos;
              return fired || file_text(typed).size() > typed_before;
            },
            kStep);
        return fired;
      },
      kStart))
      << log();
  auto popup = wait_visible("Tervo");
  ASSERT_TRUE(popup) << log();
  ASSERT_TRUE(eventually([&] { return active() == popup; }, kStep)) << log();
  ASSERT_TRUE(confirm_in_popup()) << log();
  ASSERT_TRUE(eventually([&] { return file_text(typed).find("pasted at once") != std::string::npos; }, kStep))
      << file_text(typed) << "\n"
      << log();
}

TEST_F(StackPasteEndToEnd, TheSmartPasteShortcutShowsAndClosesThePopupInTurn) {
  if (!have_program("xdotool") || !have_program("xterm")) GTEST_SKIP() << "xdotool and xterm are needed";
  RunningProgram program(x.display(), home.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(live()) << log();
  auto xterm = terminal("toggle-target", work.path() / "typed");
  auto window = wait_visible("toggle-target");
  ASSERT_TRUE(window) << log();
  ASSERT_TRUE(settle_on(*window)) << log();
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(summon_popup()) << "round " << round << "\n" << log();
    ASSERT_TRUE(key("super+shift+v"));
    ASSERT_TRUE(eventually([&] { return !visible("Tervo"); }, kStep)) << "round " << round << "\n" << log();
  }
}

// The user switches from US to Dvorak while the program runs: Super+Shift
// with the key that types V now summons the popup, and the key that typed V
// before (Dvorak's K) is an ordinary key again that reaches the terminal.
// xdotool presses the key that types a keysym in the layout of the moment.
TEST_F(StackPasteEndToEnd, TheSmartPasteShortcutFollowsTheKeyboardLayout) {
  if (!have_program("xdotool") || !have_program("xterm") || !have_program("setxkbmap"))
    GTEST_SKIP() << "xdotool, xterm and setxkbmap are needed";
  ASSERT_EQ(x.run({"setxkbmap", "us"}).status, 0);
  RunningProgram program(x.display(), home.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(live()) << log();
  const fs::path typed = work.path() / "typed";
  auto xterm = terminal("layout-target", typed);
  auto window = wait_visible("layout-target");
  ASSERT_TRUE(window) << log();
  ASSERT_TRUE(settle_on(*window)) << log();
  ASSERT_TRUE(summon_popup()) << log();
  ASSERT_TRUE(key("super+shift+v"));
  ASSERT_TRUE(eventually([&] { return !visible("Tervo"); }, kStep)) << log();

  ASSERT_EQ(x.run({"setxkbmap", "us", "-variant", "dvorak"}).status, 0);
  ASSERT_TRUE(settle_on(*window)) << log();
  // Until the program has grabbed the chord again a press types "V" into
  // the terminal, which is why the terminal's text is not compared here.
  ASSERT_TRUE(eventually(
      [&] {
        if (visible("Tervo")) return true;
        if (!key("super+shift+v")) return false;
        return eventually([&] { return visible("Tervo").has_value(); }, std::chrono::seconds(5));
      },
      std::chrono::seconds(60)))
      << file_text(typed) << "\n"
      << log();
  ASSERT_TRUE(wait_visible("Tervo")) << log();
  ASSERT_TRUE(key("super+shift+v"));
  ASSERT_TRUE(eventually([&] { return !visible("Tervo"); }, kStep)) << log();

  // The old position: a grabbed key never reaches the focused window, so
  // its "K" in the terminal shows that nothing holds it any more.
  ASSERT_TRUE(settle_on(*window)) << log();
  const std::size_t before = file_text(typed).size();
  ASSERT_TRUE(key("super+shift+k"));
  ASSERT_TRUE(eventually([&] { return file_text(typed).size() > before; }, kStep)) << log();
  EXPECT_EQ(file_text(typed).substr(before), "K");
  EXPECT_FALSE(visible("Tervo")) << log();
}

TEST_F(StackPasteEndToEnd, TheServerGoingAwayEndsTheProgramCleanlyKeepingWhatWasStored) {
  if (!have_program("xclip") || !have_program("xdotool")) GTEST_SKIP() << "xclip and xdotool are needed";
  RunningProgram program(x.display(), home.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(live()) << log();
  (void)x.run({"xclip", "-selection", "clipboard", "-i"}, "kept across the end");
  const fs::path db_file = home.path() / "data/app.tervo.desktop/tervo.db";
  auto stored = [&] {
    auto conn = sqlite::Connection::open(db_file.string(), db::READ_FLAGS);
    if (!conn) return false;
    auto found = rows(*conn, "SELECT count(*) FROM items WHERE text_content = 'kept across the end'");
    return !found.empty() && found[0][0] == "1";
  };
  ASSERT_TRUE(eventually(stored, kStep)) << log();

  x.shut_down();
  EXPECT_EQ(program.wait_exit(kStep), 0) << log();
  const std::string text = log();
  EXPECT_TRUE(text.find("display.lost") != std::string::npos ||
              text.find("x11.input.connection-lost") != std::string::npos)
      << text;
  EXPECT_TRUE(stored());
}

}  // namespace
}  // namespace tervo::test
