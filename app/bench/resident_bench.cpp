// The real program as a desktop sees it: its memory while it waits in the
// tray, the time from a shortcut to the History window's rows and the
// popup's content on screen, the time from the Smart Paste shortcut to the
// popup mapped (seen as the X server's MapNotify), and the cost of an
// animation that is shown.
//
// The program runs from this build under a private Xvfb with openbox, with a
// temporary HOME. A first start shows the first-run window (its animation's
// cost is measured there); then the history gets 100,000 items, the
// onboarding is marked done and the program starts again with no window.
// Shortcuts are pressed through XTest; a window counts as open when it is
// mapped and its rows are on screen: the screen is read back (XGetImage)
// until the list column holds several separate lines of text. Memory is
// the PSS (smaps_rollup) summed over the program's process and every
// process under it (the web and network processes); PSS shares a library's
// pages among every process on the machine that maps it, so the private
// pages (USS) are printed too, for comparing runs made beside other work.
//
// With `copyq` installed, the same figures of CopyQ (its memory before and
// after its window, its window shown by `copyq show`) are printed beside.
//
//   resident_bench [--benchmark_filter=...]
//   TERVO_BENCH_SETTLE_S   seconds of rest before each memory figure: after
//                          the start has settled (the figure 5 s after it is
//                          printed too) and after hiding every window (60 by
//                          default)
//   TERVO_BENCH_RUNS       re-opens per window (5 by default; 15 for the
//                          shortcut-to-map time, which starts a program of its own)
//   TERVO_BENCH_COPYQ=0    leaves CopyQ out
//   TERVO_BENCH_APP        another build of the program to measure
//   TERVO_BENCH_KEEP=1     keeps the program's temporary home (its log) at the end
//   TERVO_BENCH_DETAIL=1   prints each process's largest mappings by PSS at
//                          both memory figures (on standard error)
//   TERVO_BENCH_IDLE_S     seconds over which the idle context switches are
//                          counted (60 by default), starting a minute after a
//                          copy made with xclip
//   TERVO_BENCH_IDLE_ONLY=1  stops after the idle figures (no window opens)
//   WEBKIT_*, JSC_*, LIBGL_*, GALLIUM_* are passed on to the program
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kItems = 100'000;
constexpr auto kOpenDeadline = 15s;

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

std::string program_path() {
  const char* other = std::getenv("TERVO_BENCH_APP");
  return other != nullptr && *other != '\0' ? other : TERVO_APP_PATH;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// ------------------------------------------------------------------ processes

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int displayfd = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (displayfd >= 0) posix_spawn_file_actions_adddup2(&actions, displayfd, 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void end_process(pid_t& pid, std::chrono::milliseconds grace = 10s) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + grace;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid = -1;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `root` and every process under it.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      const std::string stat = read_file(fs::path("/proc") / entry->d_name / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    ::closedir(proc);
  }
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t p = pid; p > 1; p = parent.contains(p) ? parent[p] : 0) {
      if (p == root) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// A "Name: <kB> kB" field of a /proc file, in KiB.
long proc_field_kib(const fs::path& path, const std::string& name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return 0;
}

struct Memory {
  double pss_mib = 0;
  double rss_mib = 0;
  // Pages no other process maps: unlike PSS, it does not depend on how many
  // other processes on the machine map the same libraries.
  double uss_mib = 0;
  std::string parts;  // per process: name=PSS
};

// The largest shares of one process's PSS, by what is mapped: a library or
// file by its name, anonymous memory as "[anon]" (heap, arenas, JS heap).
std::string pss_by_mapping(const fs::path& dir, std::size_t top) {
  std::ifstream in(dir / "smaps");
  std::map<std::string, long> by_name;
  std::string name;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode   path"
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields, name);
      name.erase(0, name.find_first_not_of(' '));
      if (name.empty()) name = "[anon]";
      if (const auto slash = name.rfind('/'); slash != std::string::npos && name[0] == '/')
        name = name.substr(slash + 1);
    } else if (line.rfind("Pss:", 0) == 0) {
      by_name[name] += std::atol(line.c_str() + 4);
    }
  }
  std::vector<std::pair<long, std::string>> sorted;
  for (const auto& [n, kib] : by_name) sorted.emplace_back(kib, n);
  std::sort(sorted.rbegin(), sorted.rend());
  std::string out;
  for (std::size_t i = 0; i < sorted.size() && i < top; ++i) {
    char part[160];
    std::snprintf(part, sizeof part, "  %8.1f MiB  %s\n", sorted[i].first / 1024.0, sorted[i].second.c_str());
    out += part;
  }
  return out;
}

Memory memory_of(pid_t root, const char* moment = nullptr) {
  Memory m;
  const bool detail = moment != nullptr && env_int("TERVO_BENCH_DETAIL", 0) != 0;
  for (pid_t pid : process_tree(root)) {
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    if (detail) {
      std::string comm = read_file(dir / "comm");
      std::fprintf(stderr, "%s: %s", moment, comm.c_str());
      std::fprintf(stderr, "%s", pss_by_mapping(dir, 12).c_str());
    }
    const long pss = proc_field_kib(dir / "smaps_rollup", "Pss");
    m.pss_mib += pss / 1024.0;
    m.rss_mib += proc_field_kib(dir / "smaps_rollup", "Rss") / 1024.0;
    m.uss_mib += (proc_field_kib(dir / "smaps_rollup", "Private_Clean") +
                  proc_field_kib(dir / "smaps_rollup", "Private_Dirty")) /
                 1024.0;
    std::string comm = read_file(dir / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    char part[96];
    std::snprintf(part, sizeof part, "%s%s=%.0f", m.parts.empty() ? "" : " ", comm.c_str(), pss / 1024.0);
    m.parts += part;
  }
  return m;
}

// CPU time (clock ticks) and context switches of a set of processes, summed
// over their threads.
struct Cpu {
  long long ticks = 0;
  long long switches = 0;
};

Cpu cpu_of(const std::vector<pid_t>& pids) {
  Cpu c;
  for (pid_t pid : pids) {
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    const std::string stat = read_file(dir / "stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
      std::istringstream rest(stat.substr(close + 2));
      std::string field;
      long long utime = 0, stime = 0;
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
      }
      c.ticks += utime + stime;
    }
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(dir / "task", ec)) {
      std::ifstream in(task.path() / "status");
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
          c.switches += std::atoll(line.c_str() + line.find(':') + 1);
        }
      }
    }
  }
  return c;
}

// Context switches of every thread of a set of processes, by thread id,
// with the thread's name.
std::map<std::string, std::pair<std::string, long long>> switches_by_thread(const std::vector<pid_t>& pids) {
  std::map<std::string, std::pair<std::string, long long>> out;
  for (pid_t pid : pids) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
      auto& [name, n] = out[task.path().filename().string()];
      name = read_file(task.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      std::ifstream in(task.path() / "status");
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
          n += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
  }
  return out;
}

// Waits until the processes under `root` have used less than 3 % of a core
// over each of three consecutive seconds.
bool wait_quiet(pid_t root, std::chrono::seconds deadline = 120s) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  const auto end = Clock::now() + deadline;
  int quiet = 0;
  while (Clock::now() < end) {
    const Cpu before = cpu_of(process_tree(root));
    std::this_thread::sleep_for(1s);
    const Cpu after = cpu_of(process_tree(root));
    quiet = (after.ticks - before.ticks) * 100 < 3 * hz ? quiet + 1 : 0;
    if (quiet >= 3) return true;
  }
  return false;
}

// ------------------------------------------------------------------ X server

class Desktop {
 public:
  Desktop() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    xvfb_ =
        spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"}, env, fds[1]);
    ::close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + 20s;
    while (xvfb_ > 0 && number.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return;
    display_ = ":" + number.substr(0, number.find('\n'));
    dpy_ = XOpenDisplay(display_.c_str());
    if (dpy_ == nullptr) return;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    env.push_back("DISPLAY=" + display_);
    wm_ = spawn({"openbox", "--sm-disable"}, env);
    // The window manager is up once it owns the screen's WM selection.
    const Atom wm_s0 = XInternAtom(dpy_, "WM_S0", False);
    const auto wm_deadline = Clock::now() + 20s;
    while (XGetSelectionOwner(dpy_, wm_s0) == None && Clock::now() < wm_deadline) std::this_thread::sleep_for(20ms);
  }
  ~Desktop() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
    end_process(wm_);
    end_process(xvfb_);
  }
  bool usable() const { return dpy_ != nullptr; }
  const std::string& display() const { return display_; }
  Display* dpy() const { return dpy_; }

  // Presses and releases a chord: the modifiers, then the key.
  void press(const std::vector<KeySym>& modifiers, KeySym key) {
    for (KeySym m : modifiers) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, m), True, CurrentTime);
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, key), True, CurrentTime);
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, key), False, CurrentTime);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
      XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, *m), False, CurrentTime);
    }
    XFlush(dpy_);
  }

  // The client window named `title`, mapped or not; None when there is none.
  Window find(const std::string& title) { return find_under(DefaultRootWindow(dpy_), title); }

  bool viewable(Window window) {
    XWindowAttributes attributes;
    return window != None && XGetWindowAttributes(dpy_, window, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  // Asks the window manager to close the window, as its close button does.
  void close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, window, False, NoEventMask, &event);
    XFlush(dpy_);
  }

  // Separate lines of text in a rectangle of the window (fractions of its
  // size): runs of at least 5 scanlines where some, but not most, pixels
  // differ from the rectangle's commonest colour. A border, a filled bar or
  // a blank window has none; a spinner has one.
  int text_lines(Window window, double x0, double y0, double x1, double y1) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(dpy_, window, &attributes) == 0) return 0;
    const int left = static_cast<int>(attributes.width * x0), top = static_cast<int>(attributes.height * y0);
    const int width = static_cast<int>(attributes.width * (x1 - x0)),
              height = static_cast<int>(attributes.height * (y1 - y0));
    if (width <= 0 || height <= 0) return 0;
    XImage* image = XGetImage(dpy_, window, left, top, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    std::map<unsigned long, int> counts;
    for (int y = 0; y < height; y += 3) {
      for (int x = 0; x < width; x += 3) ++counts[XGetPixel(image, x, y) & 0xffffff];
    }
    const unsigned long common =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    auto differs = [common](unsigned long pixel) {
      int d = 0;
      for (int shift : {0, 8, 16})
        d += std::abs(static_cast<int>((pixel >> shift) & 0xff) - static_cast<int>((common >> shift) & 0xff));
      return d > 60;
    };
    int lines = 0, run = 0;
    for (int y = 0; y <= height; ++y) {
      bool ink = false;
      if (y < height) {
        int n = 0;
        for (int x = 0; x < width; ++x) n += differs(XGetPixel(image, x, y) & 0xffffff) ? 1 : 0;
        ink = n >= 2 && n < width * 6 / 10;
      }
      if (ink) {
        ++run;
      } else {
        if (run >= 5) ++lines;
        run = 0;
      }
    }
    XDestroyImage(image);
    return lines;
  }

 private:
  Window find_under(Window window, const std::string& title) {
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy_, window, &root_return, &parent, &children, &n) == 0) return None;
    Window found = None;
    for (unsigned int i = 0; i < n && found == None; ++i) {
      char* name = nullptr;
      if (XFetchName(dpy_, children[i], &name) != 0 && name != nullptr) {
        if (title == name) found = children[i];
        XFree(name);
      }
      if (found == None) found = find_under(children[i], title);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  std::string display_;
  Display* dpy_ = nullptr;
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
};

// Where the rows of a window are, as fractions of its size, and how many
// lines of text mean that they are on screen.
struct RowsArea {
  double x0, y0, x1, y1;
  int lines;
};
// The History window's list column, below its search bar and above its footer.
constexpr RowsArea kHistoryRows{0.02, 0.2, 0.34, 0.9, 4};
// The popup's panel.
constexpr RowsArea kPopupRows{0.05, 0.05, 0.95, 0.95, 3};

struct Open {
  double map_ms = -1;   // key press to the window mapped
  double rows_ms = -1;  // key press to the rows on screen
};

// Presses the chord and waits for the window named `title` to be mapped with
// its rows on screen.
Open measure_open(Desktop& x, const std::string& title, const RowsArea& area, const std::vector<KeySym>& modifiers,
                  KeySym key) {
  Open open;
  const auto start = Clock::now();
  x.press(modifiers, key);
  Window window = None;
  while (Clock::now() - start < kOpenDeadline) {
    if (window == None || !x.viewable(window)) window = x.find(title);
    if (window != None && x.viewable(window)) {
      if (open.map_ms < 0) open.map_ms = ms_since(start);
      if (x.text_lines(window, area.x0, area.y0, area.x1, area.y1) >= area.lines) {
        open.rows_ms = ms_since(start);
        return open;
      }
    }
    std::this_thread::sleep_for(2ms);
  }
  return open;
}

bool wait_hidden(Desktop& x, const std::string& title, std::chrono::milliseconds deadline = 10s) {
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    if (!x.viewable(x.find(title))) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// ------------------------------------------------------------------- program

std::vector<std::string> program_env(const Desktop& x, const fs::path& home) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                  "HOME=" + home.string(),
                                  "DISPLAY=" + x.display(),
                                  "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_CACHE_HOME=" + (home / "cache").string(),
                                  "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                  "NO_AT_BRIDGE=1"};
  // WebKit's, JavaScriptCore's and Mesa's own switches pass through, for trials.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    if (var.starts_with("WEBKIT_") || var.starts_with("JSC_") || var.starts_with("LIBGL_") ||
        var.starts_with("GALLIUM_") || var.starts_with("TERVO_LOG_LEVEL=")) {
      env.emplace_back(var);
    }
  }
  return env;
}

// Fills the history with `n` text items of about 120 bytes and marks the
// onboarding done.
std::optional<std::string> seed_history(const fs::path& db_path, int n) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return "cannot open " + db_path.string();
  const std::string sql =
      "BEGIN;"
      "WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < " +
      std::to_string(n - 1) +
      ") INSERT INTO items (id, kind, captured_at, updated_at, text_content, formats_json, entities_json, "
      "engine_version) SELECT printf('%026d', i), 'text', 1700000000000 + i * 1000, 1700000000000 + i * 1000, "
      "'Item ' || i || ' lorem ipsum dolor sit amet consectetur ' || hex(randomblob(24)), '[]', '[]', '2.6.0' "
      "FROM seq;"
      "INSERT OR REPLACE INTO settings(key, value) VALUES ('onboarding.completedAt', '1700000000000');"
      "COMMIT;";
  char* error = nullptr;
  std::optional<std::string> failed;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    failed = error != nullptr ? error : "seeding failed";
    sqlite3_free(error);
  }
  sqlite3_close(db);
  return failed;
}

struct Figures {
  std::string error;
  // First-run window shown and focused.
  double firstrun_cpu_percent = -1;
  // Context switches a minute over every thread of every process of the
  // program, idle with no window shown, and the busiest thread names.
  double idle_switches_per_min = -1;
  std::string idle_wakers;
  int idle_s = 0;
  double firstrun_switches_per_min = -1;
  // Memory.
  Memory idle_early;  // no window ever shown, 5 s after the start settled
  Memory idle;        // the same, the settle time later
  Memory after;       // every window shown once and hidden, after the settle time
  int settle_s = 0;
  // Opens.
  Open history_first;
  std::vector<Open> history_again;
  Open popup_first;
  std::vector<Open> popup_again;
  // CopyQ.
  bool copyq = false;
  Memory copyq_idle;
  Memory copyq_after;
  double copyq_show_ms = -1;
};

constexpr const char* kHistory = "Tervo History";
constexpr const char* kFirstRun = "Welcome to Tervo";
constexpr const char* kSettings = "Tervo Settings";
constexpr const char* kStack = "Paste Stack";
constexpr const char* kPopup = "Tervo";

void measure_program(Desktop& x, Figures& f) {
  const fs::path home = fs::temp_directory_path() / ("tervo-resident-" + std::to_string(::getpid()));
  fs::create_directories(home / "run");
  ::chmod((home / "run").c_str(), 0700);
  const auto env = program_env(x, home);
  const int runs = env_int("TERVO_BENCH_RUNS", 5);
  f.settle_s = env_int("TERVO_BENCH_SETTLE_S", 60);

  // First start: the first-run window, left shown and focused.
  pid_t program = spawn({program_path()}, env);
  const auto shown = Clock::now();
  Window firstrun = None;
  while (Clock::now() - shown < 60s && !x.viewable(firstrun = x.find(kFirstRun))) std::this_thread::sleep_for(50ms);
  if (!x.viewable(firstrun)) {
    f.error = "the first-run window did not show";
    end_process(program);
    return;
  }
  std::this_thread::sleep_for(5s);  // its page loads and settles
  {
    const long hz = ::sysconf(_SC_CLK_TCK);
    const auto pids = process_tree(program);
    const Cpu before = cpu_of(pids);
    const auto start = Clock::now();
    std::this_thread::sleep_for(20s);
    const Cpu after = cpu_of(pids);
    const double seconds = ms_since(start) / 1000.0;
    f.firstrun_cpu_percent = 100.0 * static_cast<double>(after.ticks - before.ticks) / hz / seconds;
    f.firstrun_switches_per_min = static_cast<double>(after.switches - before.switches) * 60.0 / seconds;
  }
  end_process(program, 20s);

  if (auto failed = seed_history(home / "data" / "app.tervo.desktop" / "tervo.db", kItems)) {
    f.error = *failed;
    return;
  }

  // Second start: no window until a shortcut.
  program = spawn({program_path()}, env);
  if (!wait_quiet(program)) {
    f.error = "the program did not settle";
    end_process(program);
    return;
  }
  std::this_thread::sleep_for(5s);
  f.idle_early = memory_of(program, "no window shown, just settled");
  // What a program waiting in the tray holds: memory that it gives back
  // after a while of rest counts as given back.
  std::this_thread::sleep_for(std::chrono::seconds(f.settle_s));
  f.idle = memory_of(program, "no window shown");

  // Idle wakes: nothing is shown, and the newest copy was made a minute
  // before, as on any user's desktop (its age labels are young).
  f.idle_s = env_int("TERVO_BENCH_IDLE_S", 60);
  if (on_path("xclip")) {
    const pid_t copier = spawn({"sh", "-c", "printf 'copied a minute before' | xclip -selection clipboard"}, env);
    int status = 0;
    ::waitpid(copier, &status, 0);
    std::this_thread::sleep_for(60s);
  }
  {
    const auto pids = process_tree(program);
    const auto before = switches_by_thread(pids);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(f.idle_s));
    const auto after = switches_by_thread(pids);
    const double minutes = ms_since(start) / 60000.0;
    // Threads that ended during the count are missing from it.
    long long total = 0;
    std::map<std::string, long long> by_name;
    for (const auto& [tid, now] : after) {
      const auto was = before.find(tid);
      const long long d = now.second - (was == before.end() ? 0 : was->second.second);
      total += d;
      by_name[now.first] += d;
    }
    std::vector<std::pair<long long, std::string>> busiest;
    for (const auto& [name, d] : by_name)
      if (d > 0) busiest.emplace_back(d, name);
    std::sort(busiest.rbegin(), busiest.rend());
    f.idle_switches_per_min = static_cast<double>(total) / minutes;
    for (std::size_t i = 0; i < busiest.size() && i < 4; ++i) {
      char part[96];
      std::snprintf(part, sizeof part, "%s%s=%.0f", i == 0 ? "" : " ", busiest[i].second.c_str(),
                    static_cast<double>(busiest[i].first) / minutes);
      f.idle_wakers += part;
    }
  }
  if (env_int("TERVO_BENCH_IDLE_ONLY", 0) != 0) {
    end_process(program, 20s);
    std::error_code ec;
    fs::remove_all(home, ec);
    return;
  }

  // History: the first open, then re-opens (Escape hides it).
  f.history_first = measure_open(x, kHistory, kHistoryRows, {XK_Super_L, XK_Shift_L}, XK_h);
  for (int i = 0; i < runs; ++i) {
    std::this_thread::sleep_for(700ms);
    x.press({}, XK_Escape);
    wait_hidden(x, kHistory);
    std::this_thread::sleep_for(700ms);
    f.history_again.push_back(measure_open(x, kHistory, kHistoryRows, {XK_Super_L, XK_Shift_L}, XK_h));
  }
  // Settings, from the History window's menu key; closed by its close button.
  std::this_thread::sleep_for(500ms);
  x.press({XK_Control_L}, XK_comma);
  const auto settings_asked = Clock::now();
  Window settings = None;
  while (Clock::now() - settings_asked < 15s && !x.viewable(settings = x.find(kSettings))) {
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(2s);
  if (settings != None) x.close(settings);
  wait_hidden(x, kSettings);
  std::this_thread::sleep_for(500ms);
  x.press({}, XK_Escape);
  wait_hidden(x, kHistory);

  // The popup: the Smart Paste shortcut shows it and dismisses it again.
  std::this_thread::sleep_for(700ms);
  f.popup_first = measure_open(x, kPopup, kPopupRows, {XK_Super_L, XK_Shift_L}, XK_v);
  for (int i = 0; i < runs; ++i) {
    std::this_thread::sleep_for(700ms);
    x.press({XK_Super_L, XK_Shift_L}, XK_v);
    wait_hidden(x, kPopup);
    std::this_thread::sleep_for(700ms);
    f.popup_again.push_back(measure_open(x, kPopup, kPopupRows, {XK_Super_L, XK_Shift_L}, XK_v));
  }
  std::this_thread::sleep_for(700ms);
  x.press({XK_Super_L, XK_Shift_L}, XK_v);
  wait_hidden(x, kPopup);

  // The Paste Stack: its shortcut opens and closes it.
  std::this_thread::sleep_for(700ms);
  x.press({XK_Control_L, XK_Super_L}, XK_c);
  const auto stack_asked = Clock::now();
  while (Clock::now() - stack_asked < 15s && !x.viewable(x.find(kStack))) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(2s);
  x.press({XK_Control_L, XK_Super_L}, XK_c);
  wait_hidden(x, kStack);

  std::this_thread::sleep_for(std::chrono::seconds(f.settle_s));
  f.after = memory_of(program, "every window shown and hidden");
  end_process(program, 20s);
  if (env_int("TERVO_BENCH_KEEP", 0) != 0) {
    std::fprintf(stderr, "the program's home (its data and log folders) is kept: %s\n", home.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}

void measure_copyq(Desktop& x, Figures& f) {
  if (env_int("TERVO_BENCH_COPYQ", 1) == 0 || !on_path("copyq")) return;
  const fs::path home = fs::temp_directory_path() / ("copyq-resident-" + std::to_string(::getpid()));
  fs::create_directories(home / "run");
  ::chmod((home / "run").c_str(), 0700);
  auto env = program_env(x, home);
  pid_t server = spawn({"copyq"}, env);
  if (!wait_quiet(server, 60s)) {
    end_process(server);
    return;
  }
  // A few items, so that the window has rows to show.
  for (int i = 0; i < 20; ++i) {
    pid_t add = spawn({"copyq", "add", "Item " + std::to_string(i) + " lorem ipsum dolor sit amet"}, env);
    int status = 0;
    ::waitpid(add, &status, 0);
  }
  wait_quiet(server, 30s);
  std::this_thread::sleep_for(5s);
  f.copyq_idle = memory_of(server);
  const auto start = Clock::now();
  pid_t show = spawn({"copyq", "show"}, env);
  while (Clock::now() - start < kOpenDeadline) {
    bool found = false;
    for (const char* title : {"CopyQ", "clipboard - CopyQ", "&clipboard - CopyQ"}) {
      Window window = x.find(title);
      if (x.viewable(window) && x.text_lines(window, 0.02, 0.15, 0.98, 0.9) >= 4) {
        found = true;
        break;
      }
    }
    if (found) {
      f.copyq_show_ms = ms_since(start);
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  int status = 0;
  ::waitpid(show, &status, 0);
  std::this_thread::sleep_for(2s);
  pid_t hide = spawn({"copyq", "hide"}, env);
  ::waitpid(hide, &status, 0);
  std::this_thread::sleep_for(std::chrono::seconds(f.settle_s));
  f.copyq_after = memory_of(server);
  f.copyq = true;
  pid_t quit = spawn({"copyq", "exit"}, env);
  ::waitpid(quit, &status, 0);
  end_process(server);
  std::error_code ec;
  fs::remove_all(home, ec);
}

Figures& figures() {
  static Figures f = [] {
    Figures out;
    Desktop x;
    if (!x.usable()) {
      out.error = "no private X server (Xvfb and openbox are needed)";
      return out;
    }
    measure_program(x, out);
    measure_copyq(x, out);
    return out;
  }();
  return f;
}

bool usable(benchmark::State& state) {
  if (figures().error.empty()) return true;
  state.SkipWithError(figures().error.c_str());
  return false;
}

void report_memory(benchmark::State& state, const Memory& m, const Memory& copyq, const char* goal) {
  state.counters["pss_mib"] = m.pss_mib;
  state.counters["rss_mib"] = m.rss_mib;
  state.counters["uss_mib"] = m.uss_mib;
  std::string label = std::string("goal: ") + goal;
  if (figures().copyq) label += " | CopyQ " + std::to_string(static_cast<int>(copyq.pss_mib + 0.5)) + " MiB";
  label += " | " + m.parts;
  state.SetLabel(label);
}

void report_opens(benchmark::State& state, const std::vector<Open>& opens, const char* goal) {
  std::vector<double> maps, rows;
  int failed = 0;
  for (const Open& o : opens) {
    maps.push_back(o.map_ms);
    rows.push_back(o.rows_ms);
    if (o.rows_ms < 0) ++failed;
  }
  state.counters["rows_ms"] = median(rows);
  state.counters["map_ms"] = median(maps);
  if (opens.size() > 1) {
    state.counters["rows_max_ms"] = *std::max_element(rows.begin(), rows.end());
  }
  state.counters["failed"] = failed;
  std::string label = std::string("goal: rows on screen ") + goal;
  if (figures().copyq && figures().copyq_show_ms >= 0) {
    label += " | CopyQ `copyq show` " + std::to_string(static_cast<int>(figures().copyq_show_ms + 0.5)) + " ms";
  }
  state.SetLabel(label);
}

void BM_MemoryNoWindowShown(benchmark::State& state) {
  for (auto _ : state) {
  }
  if (!usable(state)) return;
  const std::string goal = "<= 80 MiB PSS, " + std::to_string(figures().settle_s) + " s after the start settled";
  report_memory(state, figures().idle, figures().copyq_idle, goal.c_str());
  state.counters["pss_early_mib"] = figures().idle_early.pss_mib;
}
BENCHMARK(BM_MemoryNoWindowShown)->Iterations(1);

void BM_IdleWakesNoWindowShown(benchmark::State& state) {
  for (auto _ : state) {
  }
  if (!usable(state)) return;
  state.counters["switches_per_min"] = figures().idle_switches_per_min;
  state.SetLabel("goal: <= 60 a minute over " + std::to_string(figures().idle_s) + " s | " + figures().idle_wakers);
}
BENCHMARK(BM_IdleWakesNoWindowShown)->Iterations(1);

void BM_MemoryAfterEveryWindowShown(benchmark::State& state) {
  for (auto _ : state) {
  }
  if (!usable(state)) return;
  const std::string goal = "<= 160 MiB PSS, " + std::to_string(figures().settle_s) + " s after hiding";
  report_memory(state, figures().after, figures().copyq_after, goal.c_str());
}
BENCHMARK(BM_MemoryAfterEveryWindowShown)->Iterations(1);

void BM_HistoryFirstOpen100k(benchmark::State& state) {
  for (auto _ : state) {
  }
  if (usable(state)) report_opens(state, {figures().history_first}, "<= 250 ms");
}
BENCHMARK(BM_HistoryFirstOpen100k)->Iterations(1);

void BM_HistoryReopen100k(benchmark::State& state) {
  for (auto _ : state) {
  }
  if (usable(state)) report_opens(state, figures().history_again, "<= 100 ms (median)");
}
BENCHMARK(BM_HistoryReopen100k)->Iterations(1);

void BM_PopupFirstOpen(benchmark::State& state) {
  for (auto _ : state) {
  }
  if (usable(state)) report_opens(state, {figures().popup_first}, "<= 100 ms");
}
BENCHMARK(BM_PopupFirstOpen)->Iterations(1);

void BM_PopupReopen(benchmark::State& state) {
  for (auto _ : state) {
  }
  if (usable(state)) report_opens(state, figures().popup_again, "<= 100 ms (median)");
}
BENCHMARK(BM_PopupReopen)->Iterations(1);

void BM_FirstRunWindowShownCpu(benchmark::State& state) {
  for (auto _ : state) {
  }
  if (!usable(state)) return;
  state.counters["cpu_percent"] = figures().firstrun_cpu_percent;
  state.counters["switches_per_min"] = figures().firstrun_switches_per_min;
  state.SetLabel("goal: <= 2 % of a core while shown and focused");
}
BENCHMARK(BM_FirstRunWindowShownCpu)->Iterations(1);

// ------------------------------------------------- Smart Paste shortcut -> map

// The time from the Smart Paste shortcut, pressed through XTest, to the X
// server's MapNotify for the popup, with 100,000 items in the history. A
// connection of its own watches the root window's new top-level windows and
// each one's structure events, so the map is seen as the server reports it,
// not found by polling. Each summon is dismissed by the shortcut again
// (UnmapNotify) before the next.
struct PopupMaps {
  std::string error;
  double first_ms = -1;
  std::vector<double> again_ms;
  int failed = 0;
};

class MapWatch {
 public:
  explicit MapWatch(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (dpy_ == nullptr) return;
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    // Windows that exist already (the popup, once it has been shown).
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n) != 0) {
      for (unsigned int i = 0; i < n; ++i) watch_tree(children[i]);
      if (children != nullptr) XFree(children);
    }
    XSync(dpy_, False);
  }
  ~MapWatch() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool usable() const { return dpy_ != nullptr; }

  void press(const std::vector<KeySym>& modifiers, KeySym key) {
    for (KeySym m : modifiers) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, m), True, CurrentTime);
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, key), True, CurrentTime);
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, key), False, CurrentTime);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
      XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, *m), False, CurrentTime);
    }
    XFlush(dpy_);
  }

  // Waits for the window titled `title` to be mapped (true) or unmapped
  // (false); the milliseconds from `start`, or -1 at the deadline.
  double wait(const std::string& title, bool mapped, Clock::time_point start, std::chrono::milliseconds deadline) {
    const int fd = ConnectionNumber(dpy_);
    while (Clock::now() - start < deadline) {
      while (XPending(dpy_) > 0) {
        XEvent event;
        XNextEvent(dpy_, &event);
        if (event.type == CreateNotify) {
          watch_tree(event.xcreatewindow.window);
        } else if ((event.type == MapNotify && mapped) || (event.type == UnmapNotify && !mapped)) {
          const Window window = event.type == MapNotify ? event.xmap.window : event.xunmap.window;
          if (titled(window, title)) return ms_since(start);
        }
      }
      pollfd p{fd, POLLIN, 0};
      (void)::poll(&p, 1, 5);
    }
    return -1;
  }

 private:
  void watch_tree(Window window) {
    XSelectInput(dpy_, window, StructureNotifyMask | SubstructureNotifyMask);
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy_, window, &root, &parent, &children, &n) == 0) return;
    for (unsigned int i = 0; i < n; ++i) watch_tree(children[i]);
    if (children != nullptr) XFree(children);
  }
  bool titled(Window window, const std::string& title) {
    char* name = nullptr;
    const bool same = XFetchName(dpy_, window, &name) != 0 && name != nullptr && title == name;
    if (name != nullptr) XFree(name);
    return same;
  }

  Display* dpy_ = nullptr;
};

PopupMaps measure_popup_maps() {
  PopupMaps out;
  Desktop x;
  if (!x.usable()) {
    out.error = "no private X server (Xvfb and openbox are needed)";
    return out;
  }
  const fs::path home = fs::temp_directory_path() / ("tervo-popup-map-" + std::to_string(::getpid()));
  fs::create_directories(home / "run");
  ::chmod((home / "run").c_str(), 0700);
  const auto env = program_env(x, home);
  const int runs = env_int("TERVO_BENCH_RUNS", 15);
  auto finish = [&](pid_t& program) {
    end_process(program, 20s);
    std::error_code ec;
    fs::remove_all(home, ec);
  };

  // A first start makes the database; then it gets the items.
  pid_t program = spawn({program_path()}, env);
  const auto started = Clock::now();
  while (Clock::now() - started < 60s && !x.viewable(x.find(kFirstRun))) std::this_thread::sleep_for(50ms);
  if (!x.viewable(x.find(kFirstRun))) {
    out.error = "the first-run window did not show";
    finish(program);
    return out;
  }
  end_process(program, 20s);
  if (auto failed = seed_history(home / "data" / "app.tervo.desktop" / "tervo.db", kItems)) {
    out.error = *failed;
    finish(program);
    return out;
  }
  program = spawn({program_path()}, env);
  if (!wait_quiet(program)) {
    out.error = "the program did not settle";
    finish(program);
    return out;
  }
  MapWatch watch(x.display());
  if (!watch.usable()) {
    out.error = "no second X connection";
    finish(program);
    return out;
  }
  const std::vector<KeySym> chord = {XK_Super_L, XK_Shift_L};
  for (int i = 0; i <= runs; ++i) {
    std::this_thread::sleep_for(700ms);
    const auto start = Clock::now();
    watch.press(chord, XK_v);
    const double ms = watch.wait(kPopup, true, start, kOpenDeadline);
    if (ms < 0) ++out.failed;
    if (i == 0) {
      out.first_ms = ms;
    } else if (ms >= 0) {
      out.again_ms.push_back(ms);
    }
    // Its page draws, then the shortcut puts it away again.
    std::this_thread::sleep_for(700ms);
    const auto hide = Clock::now();
    watch.press(chord, XK_v);
    if (watch.wait(kPopup, false, hide, kOpenDeadline) < 0) {
      out.error = "the popup did not go away";
      break;
    }
  }
  finish(program);
  return out;
}

void BM_SmartPasteShortcutToPopupMapped100k(benchmark::State& state) {
  for (auto _ : state) {
  }
  static const PopupMaps maps = measure_popup_maps();
  if (!maps.error.empty()) {
    state.SkipWithError(maps.error.c_str());
    return;
  }
  state.counters["map_ms"] = median(maps.again_ms);
  state.counters["first_map_ms"] = maps.first_ms;
  if (!maps.again_ms.empty()) {
    state.counters["map_min_ms"] = *std::min_element(maps.again_ms.begin(), maps.again_ms.end());
    state.counters["map_max_ms"] = *std::max_element(maps.again_ms.begin(), maps.again_ms.end());
  }
  state.counters["runs"] = static_cast<double>(maps.again_ms.size());
  state.counters["failed"] = maps.failed;
  state.SetLabel("goal: shortcut -> popup mapped <= 100 ms (median of the re-opens)");
}
BENCHMARK(BM_SmartPasteShortcutToPopupMapped100k)->Iterations(1);

}  // namespace
