/*
 * Starts and stops the private X server and plays the outside programs that the clipboard and
 * window tests need. The fixture's SetUp starts Xvfb, learns its display number through a pipe
 * and, when asked, waits until openbox manages windows; everything else connects to that display.
 * Clients run as child processes with a deadline, while the raw clipboard owner answers requests
 * on a thread with its own connection. Waiting is done by polling with a time limit, so a server
 * or client that hangs makes a test fail and not block. Processes are ended and reaped when the
 * server object goes.
 */
#include "platform/linux/tests/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// POSIX leaves this declaration to the program. Xvfb gets this environment as it is; openbox and
// the clients get a copy with the private display.
extern char** environ;

namespace tervo::test {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the given strings, so the vector must outlive the result and stay
// unchanged until the spawn call returns. The null at the end marks the end of the list for
// posix_spawnp.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// The environment with DISPLAY replaced.
std::vector<std::string> env_with_display(const std::string& display) {
  std::vector<std::string> env;
  // A match counts only at the start and includes the '=', so a variable such as WAYLAND_DISPLAY
  // is kept.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

// Asks the process to end, forces it after five seconds, and reaps it in both cases so that no
// zombie remains. Setting the caller's pid to -1 makes a second call harmless, as when shut_down
// runs before the destructor.
void stop(pid_t& pid) {
  // kill would take 0 or -1 as a whole group of processes, so a pid that was never set must not
  // reach it.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  // Zero means the child is still running; its pid, or an error, ends the loop.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid = -1;
}

}  // namespace

bool have_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Stands in when PATH is not set.
  std::string_view list = path != nullptr ? path : "/usr/bin:/bin";
  while (!list.empty()) {
    const auto colon = list.find(':');
    // Without a further colon the position is npos and substr takes the rest: "/usr/bin:/bin" is
    // tried as /usr/bin and then as /bin.
    const std::filesystem::path candidate = std::filesystem::path(list.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    // The condition is tested before the clock, so it runs at least once even with a deadline of
    // zero. A slow condition can overrun the deadline by its own duration.
    if (ready()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

XServer::~XServer() { shut_down(); }

// The window manager goes first because it is a client of the server.
void XServer::shut_down() {
  stop(wm_);
  stop(xvfb_);
}

// An empty result means success. After an error, processes already started stay recorded in the
// members, so shut_down still ends them.
std::optional<std::string> XServer::start(bool window_manager) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the copy made as descriptor 3,
  // since dup2 does not pass the flag on.
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // -displayfd 3
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // With -noreset the server keeps its state when its last client disconnects; otherwise it would
  // reset between two clients of a test.
  const std::vector<std::string> argv = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                                         "1280x800x24", "-nolisten",  "tcp", "-noreset"};
  auto args = c_argv(argv);
  const int rc = posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // The pid is unspecified after a failed spawn, so it is set back to the value that stop
    // ignores.
    xvfb_ = -1;
    return "cannot start Xvfb";
  }
  // Xvfb writes its display number once it accepts connections.
  std::string number;
  const auto deadline = Clock::now() + kPatience;
  // The number may arrive in pieces, so only the line end shows that it is complete. The write end
  // is closed on this side, so if Xvfb dies early the read gives 0 and the loop ends before the
  // deadline.
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) return "Xvfb gave no display number";
  // For the text "99" and a line end the display is ":99".
  display_ = ":" + number.substr(0, number.find('\n'));
  if (!window_manager) return std::nullopt;

  // Must stay alive as long as envp, which only points into it.
  const auto env = env_with_display(display_);
  auto envp = c_argv(env);
  // Openbox runs the startup command once it manages windows; a window mapped
  // before that may be left unmanaged, so readiness is that command's mark.
  const std::vector<std::string> wm = {"openbox", "--sm-disable", "--startup",
                                       "xprop -root -f _TERVO_WM_READY 8s -set _TERVO_WM_READY yes"};
  auto wm_args = c_argv(wm);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  const int wm_rc = posix_spawnp(&wm_, "openbox", &quiet, nullptr, wm_args.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (wm_rc != 0) {
    wm_ = -1;
    return "cannot start openbox";
  }
  Display* dpy = XOpenDisplay(display_.c_str());
  if (dpy == nullptr) return "cannot connect to Xvfb";
  // False creates the atom when it is not there yet, so this works even before xprop has named it.
  const Atom check = XInternAtom(dpy, "_TERVO_WM_READY", False);
  const bool ready = eventually([&] {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for a single unit of four bytes, enough for "yes". While the property is missing the
    // call succeeds with no items, so n stays 0 and polling goes on.
    XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, AnyPropertyType, &type, &format, &n, &after,
                       &data);
    if (data != nullptr) XFree(data);
    return n > 0;
  });
  XCloseDisplay(dpy);
  if (!ready) return "openbox did not start";
  return std::nullopt;
}

RunResult XServer::run(const std::vector<std::string>& argv, const std::string& input,
                       std::chrono::milliseconds deadline) const {
  // The status starts at -1, so each early return below already reports failure.
  RunResult result;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies at 0 and 1 stay open in the client while the four original ends close on exec. Were
  // the client to inherit the write end of its own input, it would never see the end of that
  // input.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto env = env_with_display(display_);
  auto envp = c_argv(env);
  auto args = c_argv(argv);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return result;
  }
  // Feed and read at once: a client may answer before it has read it all.
  // The end is the client's exit: one that forks into the background (xclip
  // -i) leaves its output open behind it.
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::size_t sent = 0;
  int in_fd = in[1];
  const int out_fd = out[0];
  // With nothing to send, closing at once lets a client that reads its input see the end
  // immediately.
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  // Reads until the pipe is empty or closed. The descriptor must be non-blocking, or the last read
  // would hang while a background child holds the output open.
  auto drain = [&] {
    char buf[65536];
    ssize_t n = 0;
    while ((n = ::read(out_fd, buf, sizeof buf)) > 0) result.out.append(buf, static_cast<std::size_t>(n));
  };
  const auto end = Clock::now() + deadline;
  int status = 0;
  bool exited = false;
  while (!exited) {
    if (Clock::now() > end) break;
    // The output comes first so that the count can leave out the input once it is closed. The
    // limit of 10 ms makes the loop look for the client's exit even when neither pipe changes.
    pollfd p[2] = {{out_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    ::poll(p, in_fd >= 0 ? 2 : 1, 10);
    if (in_fd >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(in_fd, input.data() + sent, input.size() - sent);
      // A write may take only part of the input, so the next one continues from here; the pipe is
      // closed once all is sent, which the client sees as the end.
      if (n > 0) sent += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN) || sent == input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
    drain();
    exited = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (in_fd >= 0) ::close(in_fd);
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else {
    // Catches what the client wrote between the last read and its exit.
    drain();
    // A client ended by a signal keeps the status -1.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  ::close(out_fd);
  return result;
}

// Once the thread runs, it alone uses the connection until it is joined; the atomic flag is the
// one thing both threads touch in the meantime.
struct RawOwner::State {
  std::vector<std::pair<std::string, std::string>> offers;
  Display* dpy = nullptr;
  Window win = None;
  std::atomic<bool> stop{false};
  std::thread thread;

  void serve() {
    const Atom targets = XInternAtom(dpy, "TARGETS", False);
    while (!stop) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        // Other events are dropped, including the notice that another client has taken the
        // selection.
        if (ev.type != SelectionRequest) continue;
        const auto& req = ev.xselectionrequest;
        XEvent reply{};
        // The property None tells the requestor that the target is refused. It stays so unless a
        // branch below stores data and names the property.
        reply.xselection = {SelectionNotify, 0, True, dpy, req.requestor, req.selection, req.target, None, req.time};
        if (req.target == targets) {
          // Xlib takes items of format 32 as an array of long, even where long has 64 bits.
          // TARGETS lists itself first, then the offers in their order.
          std::vector<long> list = {static_cast<long>(targets)};
          for (const auto& [t, d] : offers) list.push_back(static_cast<long>(XInternAtom(dpy, t.c_str(), False)));
          XChangeProperty(dpy, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
          reply.xselection.property = req.property;
        } else {
          for (const auto& [t, d] : offers)
            if (XInternAtom(dpy, t.c_str(), False) == req.target) {
              XChangeProperty(dpy, req.requestor, req.property, req.target, 8, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(d.data()), static_cast<int>(d.size()));
              reply.xselection.property = req.property;
            }
        }
        // With an event mask of 0 the event goes to the client that created the requesting window.
        // It must follow the property change, since the requestor reads the property as soon as it
        // arrives.
        XSendEvent(dpy, req.requestor, False, 0, &reply);
        XFlush(dpy);
      }
      // Bounds how long the destructor waits for the thread to notice the flag.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

RawOwner::RawOwner(const std::string& display, std::vector<std::pair<std::string, std::string>> offers)
    : state_(std::make_unique<State>()) {
  state_->offers = std::move(offers);
  state_->dpy = XOpenDisplay(display.c_str());
  state_->win = XCreateSimpleWindow(state_->dpy, DefaultRootWindow(state_->dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(state_->dpy, XInternAtom(state_->dpy, "CLIPBOARD", False), state_->win, CurrentTime);
  // Waits until the server has handled the request, so the selection is owned before a test asks
  // for it.
  XSync(state_->dpy, False);
  // The thread holds the state's address, which stays fixed on the heap until the destructor has
  // joined the thread.
  state_->thread = std::thread([s = state_.get()] { s->serve(); });
}

RawOwner::~RawOwner() {
  state_->stop = true;
  // Must come before closing the connection, which the thread still uses. Closing it then also
  // destroys the window and gives up the selection.
  state_->thread.join();
  XCloseDisplay(state_->dpy);
}

TestWindow::TestWindow(const XServer& x, std::string title, std::string instance, std::string klass) : x_(x) {
  Display* dpy = XOpenDisplay(x.display().c_str());
  dpy_ = dpy;
  const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 120, 300, 200, 0, 0, 0xFFFFFF);
  window_ = w;
  // The hint wants writable strings, which is why the constructor takes its texts by value.
  XClassHint hint{instance.data(), klass.data()};
  XSetClassHint(dpy, w, &hint);
  // Differs from the _NET_WM_NAME set next, so a test on the title shows which of the two was
  // read.
  XStoreName(dpy, w, "legacy name");
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  const long pid = ::getpid();
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // The zeroed buffer and the length one short of its size keep the name terminated for strlen.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  XTextProperty machine{reinterpret_cast<unsigned char*>(host), XA_STRING, 8, std::strlen(host)};
  XSetWMClientMachine(dpy, w, &machine);
  // Each image is its width, its height and then its pixels, one long each: 2 + 256 + 2 + 1024 =
  // 1284 items in all.
  std::vector<long> icon = {16, 16};
  icon.insert(icon.end(), 16 * 16, static_cast<long>(0xFFFF0000));
  icon.insert(icon.end(), {32, 32});
  icon.insert(icon.end(), 32 * 32, static_cast<long>(0x800000FF));
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
  XMapWindow(dpy, w);
  // Makes sure the server has the window and its properties before another client looks for them.
  XSync(dpy, False);
}

TestWindow::~TestWindow() {
  auto* dpy = static_cast<Display*>(dpy_);
  XDestroyWindow(dpy, window_);
  XCloseDisplay(dpy);
}

bool TestWindow::activate() const {
  // Mapped and managed first; then active.
  const std::string id = std::to_string(window_);
  // xdotool can fail while the window is not managed yet, so it is run again until it succeeds.
  // Each run has its own limit of ten seconds.
  if (!eventually([&] {
        return x_.run({"xdotool", "windowactivate", "--sync", id}, {}, std::chrono::seconds(10)).status == 0;
      }))
    return false;
  auto* dpy = static_cast<Display*>(dpy_);
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  return eventually([&] {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, DefaultRootWindow(dpy), active, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data);
    // The count is checked first, because data may be null when the property is missing. A window
    // id comes back as an unsigned long, as all items of format 32 do.
    const bool ok = n == 1 && *reinterpret_cast<unsigned long*>(data) == window_;
    if (data != nullptr) XFree(data);
    return ok;
  });
}

void XServerTest::SetUp() {
  // The skip returns from SetUp and googletest then leaves out the test body, so a machine without
  // these programs reports skipped tests and not failures.
  for (const char* program : {"Xvfb", "xclip", "xdotool", "openbox", "xprop"})
    if (!have_program(program)) GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
  // A fatal failure here also keeps the test body from running against a server that never came
  // up.
  if (auto error = x.start(wants_window_manager())) FAIL() << *error;
}

}  // namespace tervo::test
