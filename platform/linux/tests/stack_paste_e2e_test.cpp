// The real program on a private Xvfb with openbox: the paste stack opened
// with its shortcut collects three copies made by an outside client, and
// three presses of the paste-next shortcut paste them, in order, into a
// focused window that reads the clipboard at each Control+V it receives; and
// the X server going away ends the program cleanly with its copies stored.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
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
  bool log_has(const std::string& line, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    return eventually([&] { return log().find(line) != std::string::npos; }, deadline);
  }
  // Whether the program showed its first-run window within a minute.
  bool live() {
    return eventually(
        [&] {
          return x.run({"xdotool", "search", "--name", "Welcome to Tervo"}).status == 0;
        },
        std::chrono::seconds(60));
  }
  // Presses a chord with XTest through xdotool.
  bool key(const std::string& chord) { return x.run({"xdotool", "key", chord}).status == 0; }

  TempDir home;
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

  const std::vector<std::string> texts = {"first clip", "second clip", "third clip"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // xclip serves the clipboard from the background until another owner takes it.
    (void)x.run({"xclip", "-selection", "clipboard", "-i"}, texts[i], std::chrono::seconds(2));
    ASSERT_TRUE(log_has("paste_stack.joined entries=" + std::to_string(i + 1))) << log();
  }

  ASSERT_EQ(x.run({"xdotool", "windowactivate", "--sync", std::to_string(receiver.id())}).status, 0);
  // The user's window has settled as the active one (seen three times in a
  // row) before the first press: the stack panel's own showing may still be
  // under way in a slow build.
  int settled = 0;
  ASSERT_TRUE(eventually([&] {
    const auto active = x.run({"xdotool", "getactivewindow"});
    settled = active.status == 0 && !active.out.empty() && std::stoul(active.out) == receiver.id() ? settled + 1 : 0;
    if (settled == 0) (void)x.run({"xdotool", "windowactivate", "--sync", std::to_string(receiver.id())});
    return settled >= 3;
  })) << log();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(key("ctrl+super+v"));
    ASSERT_TRUE(eventually([&] {
      receiver.poll();
      return receiver.received().size() > i;
    })) << log();
  }
  EXPECT_EQ(receiver.received(), texts);
  EXPECT_TRUE(log_has("paste_stack.press pick=next outcome=Pasted")) << log();
}

TEST_F(StackPasteEndToEnd, TheServerGoingAwayEndsTheProgramCleanlyKeepingWhatWasStored) {
  if (!have_program("xclip") || !have_program("xdotool")) GTEST_SKIP() << "xclip and xdotool are needed";
  RunningProgram program(x.display(), home.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(live()) << log();
  (void)x.run({"xclip", "-selection", "clipboard", "-i"}, "kept across the end", std::chrono::seconds(2));
  const fs::path db_file = home.path() / "data/app.tervo.desktop/tervo.db";
  auto stored = [&] {
    auto conn = sqlite::Connection::open(db_file.string(), db::READ_FLAGS);
    if (!conn) return false;
    auto found = rows(*conn, "SELECT count(*) FROM items WHERE text_content = 'kept across the end'");
    return !found.empty() && found[0][0] == "1";
  };
  ASSERT_TRUE(eventually(stored, std::chrono::seconds(20))) << log();

  x.shut_down();
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(30)), 0) << log();
  const std::string text = log();
  EXPECT_TRUE(text.find("display.lost") != std::string::npos ||
              text.find("x11.input.connection-lost") != std::string::npos)
      << text;
  EXPECT_TRUE(stored());
}

}  // namespace
}  // namespace tervo::test
