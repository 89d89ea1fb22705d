// A browser's page address read from Chromium's accessibility tree: a
// private session bus with the accessibility bus launcher and registry on it,
// Chromium showing a page of a loopback HTTP server, and the window system's
// window_strings of Chromium's window, on a private Xvfb with openbox.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/src/capture/window_info.h"
#include "core/tests/support/database_fixtures.h"
#include "platform/linux/atspi_address.h"
#include "platform/linux/tests/running_program.h"
#include "platform/linux/tests/tray_host.h"
#include "platform/linux/tests/x_server.h"
#include "platform/linux/x11_windows.h"

namespace tervo::test {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// SetUp skips the tests unless both of these paths exist, so a distribution that installs the
// programs elsewhere skips rather than fails.
constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* kRegistry = "/usr/libexec/at-spi2-registryd";

// A background program in a process group of its own (with whatever it
// starts), given exactly `env`, its output to `log`; the group is ended
// (SIGTERM, then SIGKILL) when dropped.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
    // posix_spawn takes arrays of non-const char*, so the strings are copied and the pointers aim
    // into the copies. Neither copy may change after its pointers are taken, and both arrays end
    // in a null pointer.
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = env;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : vars) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The fixture gives its children one log. O_APPEND puts each write at the file's end, so they
    // don't overwrite each other, and stderr follows stdout into the same file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attrs;
    posix_spawnattr_init(&attrs);
    posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid. The destructor relies on this
    // when it signals -pid_ to reach the child and what it started.
    posix_spawnattr_setpgroup(&attrs, 0);
    // posix_spawn makes no PATH search, so argv[0] has to be a path. It returns an error number
    // instead of setting errno, and any failure leaves pid() at -1 for the caller to assert on.
    if (::posix_spawn(&pid_, argp[0], &actions, &attrs, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attrs);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    // Without this check a failed start (pid_ of -1) would turn kill(-pid_) into a signal to
    // process 1.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    const auto until = Steady::now() + std::chrono::seconds(10);
    int status = 0;
    // waitpid gives 0 while the leader still runs. The loop ends when the leader is reaped, on an
    // error or after ten seconds; only the leader is waited for, so the SIGKILL that follows also
    // covers group members that outlived it.
    while (::waitpid(pid_, &status, WNOHANG) == 0 && Steady::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(-pid_, SIGKILL);  // the leader or what it left behind
    ::waitpid(pid_, &status, WNOHANG);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// An HTTP server on 127.0.0.1 answering every request with one page.
class PageServer {
 public:
  explicit PageServer(std::string page) : page_(std::move(page)) {
    // The address keeps port 0, so the kernel picks a free port at bind and getsockname reads it
    // back into the same structure. Parallel runs therefore don't compete for a fixed port.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // A failure at any step returns with port_ still 0 and no thread started. SetUp checks the
    // port, and the destructor copes with both the missing thread and a negative descriptor.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    // The order matters: the flag lets serve() leave its loop, the join waits for it, and only
    // then is the descriptor closed that the thread was polling.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit brings an idle server back to the stop_ test; a blocking accept could keep
      // the destructor's join waiting forever.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buf[4096];
      // The blank line that ends the headers may be split over two reads, so the search covers
      // everything received so far. What was asked for is ignored, and a client that stays silent
      // for two seconds is answered anyway, so it can't hold up this single thread for good.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        if (::poll(&c, 1, 2000) <= 0) break;
        const auto n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                 std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
      std::size_t sent = 0;
      while (sent < answer.size()) {
        // send may take only part of the answer, hence the loop. MSG_NOSIGNAL makes a connection
        // the browser has already closed an error here instead of a SIGPIPE that would end the
        // test process.
        const auto n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(client);
    }
  }

  std::string page_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The test's own connection to a bus, for its set-up calls.
class TestBus {
 public:
  explicit TestBus(const std::string& address) {
    // The message-bus flag makes GDBus introduce itself to the daemon and get a unique name, which
    // calls to other names on the bus need. On failure the result is null, and connected() reports
    // that.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~TestBus() {
    if (bus_ == nullptr) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  TestBus(const TestBus&) = delete;
  TestBus& operator=(const TestBus&) = delete;
  bool connected() const { return bus_ != nullptr; }

  // The reply, or null.
  GVariant* call(const char* destination, const char* path, const char* interface, const char* method,
                 GVariant* parameters, const char* reply_type) {
    if (bus_ == nullptr) return nullptr;
    // A reply whose signature differs from reply_type counts as an error and gives null.
    // NO_AUTO_START keeps a call from launching a service, so the polls in SetUp see only what the
    // test started itself. The caller owns the reply and must unref it.
    return g_dbus_connection_call_sync(bus_, destination, path, interface, method, parameters,
                                       G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
                                       nullptr);
  }

 private:
  GDBusConnection* bus_ = nullptr;
};

// read_address depends on this title twice: xdotool finds the window by it, and the title that is
// read must start with it.
constexpr const char* kPage =
    "<!doctype html><html><head><title>Address Probe</title></head><body><p>Probe</p></body></html>";

// The desktop's accessibility for a browser: a private session bus with the
// accessibility bus launcher and registry on it, accessibility switched on,
// and a loopback server with the page.
class AtspiAddressE2eTest : public XServerTest {
 protected:
  // Bringing the browser to the front with xdotool's windowactivate needs a window manager that
  // handles activation requests.
  bool wants_window_manager() const override { return true; }

  // Each step needs the one before: the session bus carries the launcher, the launcher hands out
  // the accessibility bus address, and the registry's name is then awaited on that bus. A skip or
  // failed assertion here keeps the test body from running.
  void SetUp() override {
    XServerTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked for here.
    if (IsSkipped()) return;
    if (!have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    if (!fs::exists(kBusLauncher) || !fs::exists(kRegistry)) GTEST_SKIP() << "at-spi2-core is not installed";
    const fs::path runtime = dir.path() / "run";
    fs::create_directories(runtime);
    // The XDG convention wants the runtime directory open to its owner alone.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    session = std::make_unique<PrivateSessionBus>(dir.path());
    ASSERT_FALSE(session->address().empty());
    // This is the children's whole environment, with nothing inherited, so they can't reach the
    // developer's own session bus, display or home directory.
    env = {"PATH=/usr/bin:/bin", "DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + session->address(),
           "HOME=" + dir.path().string(), "XDG_RUNTIME_DIR=" + runtime.string(),
           // The launcher keeps IsEnabled in its settings; without a settings
           // service on the private bus, in memory.
           "GSETTINGS_BACKEND=memory"};

    launcher = std::make_unique<Background>(std::vector<std::string>{kBusLauncher, "--launch-immediately"}, env, log());
    ASSERT_GT(launcher->pid(), 0);
    bus = std::make_unique<TestBus>(session->address());
    ASSERT_TRUE(bus->connected());
    std::string a11y_address;
    // The launcher needs time to take its name on the bus; until then the call gives null and the
    // poll goes on. "&s" borrows the string from the reply, so it is copied before the unref.
    ASSERT_TRUE(eventually(
        [&] {
          GVariant* reply = bus->call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)");
          if (reply == nullptr) return false;
          const gchar* address = nullptr;
          g_variant_get(reply, "(&s)", &address);
          a11y_address = address;
          g_variant_unref(reply);
          return !a11y_address.empty();
        },
        std::chrono::seconds(60)))
        << "the accessibility bus did not start";
    registry =
        std::make_unique<Background>(std::vector<std::string>{kRegistry, "--use-gnome-session=false"}, env, log());
    ASSERT_GT(registry->pid(), 0);
    a11y = std::make_unique<TestBus>(a11y_address);
    ASSERT_TRUE(a11y->connected());
    ASSERT_TRUE(eventually(
        [&] {
          // The bus daemon itself answers this, with false rather than an error while the name has
          // no owner. The question goes to the accessibility bus, not the session bus.
          GVariant* reply = a11y->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "NameHasOwner", g_variant_new("(s)", "org.a11y.atspi.Registry"), "(b)");
          if (reply == nullptr) return false;
          gboolean owned = FALSE;
          g_variant_get(reply, "(b)", &owned);
          g_variant_unref(reply);
          return owned == TRUE;
        },
        std::chrono::seconds(60)))
        << "the registry did not start";
    // Properties.Set takes its value as a variant, hence the boolean inside "(ssv)", and replies
    // with an empty tuple. Setting it here means accessibility is on before a test starts its
    // browser.
    GVariant* set =
        bus->call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), "()");
    ASSERT_NE(set, nullptr);
    g_variant_unref(set);
    ASSERT_GT(server.port(), 0);

    // The window system gets the private bus address too, so it looks for the browser on the same
    // bus the browser was given.
    auto opened = platform::x11::X11WindowSystem::open(x.display(), {}, session->address());
    ASSERT_TRUE(opened) << opened.error();
    windows = *opened;
  }

  fs::path log() const { return dir.path() / "children.log"; }
  // The server gives its page for any path, so no page.html has to exist.
  std::string page_url() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/page.html"; }

  // Waits until the browser `pid`'s window is in front and window_strings
  // answers `url` and a title with the page's; the front window's strings.
  void read_address(pid_t pid, const std::string& url, std::optional<platform::FrontWindow>& front,
                    platform::WindowStrings& strings) {
    // Counting from now gives the browser two seconds to come to the front by itself. After that
    // xdotool is run at most once every two seconds, not on each poll.
    auto last_activation = Steady::now();
    const bool read = eventually(
        [&] {
          front = windows->active_window();
          if (!front || front->pid != pid) {
            if (Steady::now() - last_activation > std::chrono::seconds(2)) {
              last_activation = Steady::now();
              x.run({"xdotool", "search", "--onlyvisible", "--name", "Address Probe", "windowactivate"});
            }
            return false;
          }
          // The strings are read only once the front window belongs to the browser. An absent url
          // compares unequal to the expected one, so the poll carries on until the address is
          // there.
          strings = windows->window_strings(front->pid, front->app_name);
          return strings.url == url && strings.title && strings.title->starts_with("Address Probe");
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(read) << "front: " << (front ? front->app_name : "none") << ", url: " << strings.url.value_or("none")
                      << "\n"
                      << file_text(log());
  }

  // A typical read's time, for the record (a read that overran the
  // deadline on a busy machine answers no address and is counted).
  void time_reads(const platform::FrontWindow& front, const std::string& url) {
    std::vector<double> ms;
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
      const auto start = Steady::now();
      const auto again = windows->window_strings(front.pid, front.app_name);
      ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
      if (again.url == url) ++answered;
    }
    // Sorting puts the slowest read last and the median in the middle; with 20 samples index 10 is
    // the eleventh smallest. The figures are printed and nothing is asserted on them.
    std::sort(ms.begin(), ms.end());
    std::cout << "window_strings of " << front.app_name << ": median " << ms[ms.size() / 2] << " ms, max " << ms.back()
              << " ms, " << answered << " of " << ms.size() << " answered\n";
  }

  // Members are destroyed in reverse order, so declaration order matters: the window system and
  // connections go first, then registry, launcher and session bus, and the directory holding their
  // log goes last.
  TempDir dir;
  std::vector<std::string> env;
  PageServer server{kPage};
  std::unique_ptr<PrivateSessionBus> session;
  std::unique_ptr<Background> launcher;
  std::unique_ptr<Background> registry;
  std::unique_ptr<TestBus> bus;
  std::unique_ptr<TestBus> a11y;
  std::shared_ptr<platform::x11::X11WindowSystem> windows;
};

TEST_F(AtspiAddressE2eTest, ChromiumsToolbarAddressIsRead) {
  if (!have_program("chromium")) GTEST_SKIP() << "chromium is not installed";
  // Chromium's omnibox shows the address without "http://".
  const std::string shown = page_url().substr(7);
  // read_address compares the window's pid with the one spawned here, so this path must end up as
  // the browser process itself. The profile inside the test's directory keeps it apart from any
  // other running instance.
  Background chromium({"/usr/bin/chromium", "--force-renderer-accessibility", "--no-sandbox",
                       "--user-data-dir=" + (dir.path() / "profile").string(), "--no-first-run",
                       "--no-default-browser-check", "--password-store=basic", "--disable-gpu", page_url()},
                      env, log());
  ASSERT_GT(chromium.pid(), 0);
  std::optional<platform::FrontWindow> front;
  platform::WindowStrings strings;
  // A fatal failure inside the helper returns only from the helper. This stops the test as well,
  // before front is dereferenced.
  ASSERT_NO_FATAL_FAILURE(read_address(chromium.pid(), shown, front, strings));
  EXPECT_EQ(front->app_name, "Chromium");
  EXPECT_EQ(strings.title, "Address Probe - Chromium");

  // The provider hands it on as the copy's source.
  window_info::ActiveWindowProvider provider(windows, windows);
  std::optional<window_info::SourceInfo> source;
  EXPECT_TRUE(eventually([&] {
    // Polled because a single read may come back without an address.
    source = provider.capture_source();
    return source && source->url == shown;
  })) << (source ? source->url.value_or("no url") : "no source");

  // The window's class names the browser whatever its desktop entry calls it
  // (Debian's says "Chromium Web Browser").
  const auto named = windows->window_strings(front->pid, "Chromium Web Browser");
  // Same pid, different application name: both strings must match those read under the name the
  // window system reported.
  EXPECT_EQ(named.title, strings.title);
  EXPECT_EQ(named.url, shown);

  time_reads(*front, shown);
}

TEST_F(AtspiAddressE2eTest, FirefoxsAddressBarIsRead) {
  if (!have_program("firefox-esr")) GTEST_SKIP() << "firefox-esr is not installed";
  const fs::path profile = dir.path() / "firefox";
  // The directory has to exist before user.js is written into it, and Firefox reads that file as
  // it starts.
  fs::create_directories(profile);
  // No first-run or default-browser pages beside the test's.
  write_bytes(profile / "user.js",
              "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
              "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
              "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
              "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
              "user_pref(\"trailhead.firstrun.didSeeAboutWelcome\", true);\n");
  Background firefox({"/usr/bin/firefox-esr", "--no-remote", "--profile", profile.string(), page_url()}, env, log());
  ASSERT_GT(firefox.pid(), 0);
  std::optional<platform::FrontWindow> front;
  platform::WindowStrings strings;
  ASSERT_NO_FATAL_FAILURE(read_address(firefox.pid(), page_url(), front, strings));
  // The exact name isn't fixed, only that the address reader counts it as a browser.
  EXPECT_TRUE(platform::atspi::is_browser(front->app_name)) << front->app_name;
  time_reads(*front, page_url());
}

}  // namespace
}  // namespace tervo::test
