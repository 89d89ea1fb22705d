/*
 * Checks that several launches of the program end up as one running instance. A test first gets a
 * private folder from runtime_folder or private_data_folder, then calls SingleInstance::acquire,
 * which yields either a guard that owns the lock or HandedOver when another guard already holds
 * it. The guard must be listening before a later launch can deliver its arguments and working
 * directory to the handler. Later launches are played by further acquire calls in this same
 * process, while the first guard is still alive. One test apart from these covers how parse_call
 * treats repeated keys.
 */
#include "shell/gtk/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/internal.h"

namespace tervo::shell::gtk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test runs that go on side by side out of each
    // other's folders and sockets.
    base = fs::temp_directory_path() / ("tervo-si-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left; a missing folder is no
    // error here.
    fs::remove_all(base);
    fs::create_directories(base);
  }
  void TearDown() override { fs::remove_all(base); }

  // Records the launches handed over, waking a waiter.
  struct Launches {
    // Guards seen: the handler has to run while the test's own thread is still waiting inside
    // acquire.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::vector<std::string>, std::string>> seen;
    SingleInstance::Handler handler() {
      // The lambda keeps a plain pointer to this object, so the handler is usable only while the
      // Launches lives.
      return [this](const std::vector<std::string>& args, const std::string& cwd) {
        std::lock_guard lock(mutex);
        seen.emplace_back(args, cwd);
        cv.notify_all();
      };
    }
    std::size_t count() {
      std::lock_guard lock(mutex);
      return seen.size();
    }
  };

  fs::path base;
};

TEST_F(SingleInstanceTest, TheFolderIsMadePrivateAndMustStayPrivate) {
  auto folder = runtime_folder(base, "app.tervo.desktop");
  ASSERT_TRUE(folder.has_value()) << folder.error();
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: 0700 gives the owner full access
  // and nobody else any.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Found again as it is.
  EXPECT_TRUE(runtime_folder(base, "app.tervo.desktop").has_value());

  // A folder that already exists with 0755 is refused, not tightened; private_data_folder differs
  // in this.
  fs::create_directories(base / "open");
  ::chmod((base / "open").c_str(), 0755);
  EXPECT_FALSE(runtime_folder(base, "open").has_value());

  // The target itself is 0700, so the refusal below can come only from the path being a symlink.
  fs::create_directories(base / "target");
  ::chmod((base / "target").c_str(), 0700);
  fs::create_directory_symlink(base / "target", base / "link");
  EXPECT_FALSE(runtime_folder(base, "link").has_value());
}

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsArgumentsToTheFirst) {
  auto folder = runtime_folder(base, "app.tervo.desktop");
  ASSERT_TRUE(folder.has_value());
  auto first = SingleInstance::acquire(*folder, {}, "/", ::tervo::test::kPatience);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));
  // A reference into first, which keeps ownership: the lock is held until first goes out of scope
  // at the end of the test.
  auto& guard = std::get<std::unique_ptr<SingleInstance>>(*first);
  Launches launches;
  guard->listen(launches.handler());

  // The space and the accented letter show that arguments arrive as separate, unchanged strings:
  // "é y" must stay one argument, not become two.
  auto second = SingleInstance::acquire(*folder, {"--x", "é y"}, "/home/u", ::tervo::test::kPatience);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));
  // The hand-over is answered after the handler ran.
  ASSERT_EQ(launches.count(), 1u);
  EXPECT_EQ(launches.seen[0].first, (std::vector<std::string>{"--x", "é y"}));
  EXPECT_EQ(launches.seen[0].second, "/home/u");

  // A launch without arguments still counts as a launch, so the handler runs again and the count
  // goes from 1 to 2.
  auto third = SingleInstance::acquire(*folder, {}, "/", ::tervo::test::kPatience);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*third));
  EXPECT_EQ(launches.count(), 2u);
}

TEST_F(SingleInstanceTest, AMalformedMessageIsDroppedAndTheGuardGoesOn) {
  auto folder = runtime_folder(base, "app.tervo.desktop");
  ASSERT_TRUE(folder.has_value());
  auto first = SingleInstance::acquire(*folder, {}, "/", ::tervo::test::kPatience);
  ASSERT_TRUE(first.has_value());
  auto& guard = std::get<std::unique_ptr<SingleInstance>>(*first);
  Launches launches;
  guard->listen(launches.handler());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (*folder / "instance.sock").string();
  // The extra byte copies the terminating NUL. The whole path must fit in sun_path, 108 bytes on
  // Linux, and the test's name is part of that path.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Valid JSON of the wrong shape: args holds a number where a string is expected.
  const std::string junk = R"({"args":[1],"cwd":"/"})";
  ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  ::shutdown(fd, SHUT_WR);
  // Shutting the write side told the guard that the message is complete, while this end can still
  // read an answer.
  char buffer[8];
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), 0);  // closed without "ok"
  ::close(fd);

  auto second = SingleInstance::acquire(*folder, {"a"}, "/", ::tervo::test::kPatience);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));
  // One launch, not two: the malformed message did not reach the handler, and the valid one after
  // it did.
  ASSERT_EQ(launches.count(), 1u);
  EXPECT_EQ(launches.seen[0].first, std::vector<std::string>{"a"});
}

TEST_F(SingleInstanceTest, TheLockIsFreedWhenTheFirstInstanceEnds) {
  auto folder = runtime_folder(base, "app.tervo.desktop");
  ASSERT_TRUE(folder.has_value());
  {
    // The guard lives only in this block; leaving it destroys the guard, which must release the
    // lock.
    auto first = SingleInstance::acquire(*folder, {}, "/", ::tervo::test::kPatience);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));
  }
  // A socket left behind (as after a crash) does not stop the next first instance.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (*folder / "instance.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Binding creates the socket file, and closing the descriptor does not remove it. Since bind
  // fails on an existing path, this also requires that the first instance left no file there.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto next = SingleInstance::acquire(*folder, {}, "/", ::tervo::test::kPatience);
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*next));
}

// Launches with different runtime folders (or none) share one data folder:
// the lock there keeps them to one instance, and the later one finds the
// first one's socket through the lock file.
TEST_F(SingleInstanceTest, LaunchesWithDifferentRuntimeFoldersShareOneInstance) {
  auto data = private_data_folder(base / "data");
  ASSERT_TRUE(data.has_value()) << data.error();
  auto runtime_a = runtime_folder(base, "a");
  auto runtime_b = runtime_folder(base, "b");
  ASSERT_TRUE(runtime_a && runtime_b);
  // This overload takes the lock's folder first and the socket's folder second.
  auto first = SingleInstance::acquire(*data, *runtime_a, {}, "/", ::tervo::test::kPatience);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));
  Launches launches;
  std::get<std::unique_ptr<SingleInstance>>(*first)->listen(launches.handler());

  struct Case {
    const char* name;
    fs::path socket_folder;
  };
  // Neither case names runtime_a, where the first instance was told to put its socket. The second
  // passes the data folder for both roles, as a launch without a runtime folder does.
  const std::vector<Case> cases = {{"another runtime folder", *runtime_b}, {"no runtime folder", *data}};
  for (const auto& c : cases) {
    auto later = SingleInstance::acquire(*data, c.socket_folder, {c.name}, "/", ::tervo::test::kPatience);
    ASSERT_TRUE(later.has_value()) << c.name << ": " << later.error();
    EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*later)) << c.name;
  }
  ASSERT_EQ(launches.count(), 2u);
  EXPECT_EQ(launches.seen[1].first, std::vector<std::string>{"no runtime folder"});
}

// A runtime folder that is open to others (or missing) leaves the socket to
// the data folder, with a log line; the lock is in the data folder always.
TEST_F(SingleInstanceTest, TheGuardFallsBackToTheDataFolderWhenTheRuntimeFolderIsNotPrivate) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied because setenv below may invalidate the pointer; afterwards saved serves only to tell
  // whether the variable was set.
  const std::string saved_value = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", (base / "share").c_str(), 1);
  // Made beforehand with mode 0755, so guard_folder finds a folder open to others; private-run
  // starts empty instead.
  fs::create_directories(base / "run" / "app.tervo.desktop");
  ::chmod((base / "run" / "app.tervo.desktop").c_str(), 0755);
  fs::create_directories(base / "private-run");
  struct Case {
    const char* name;
    std::optional<fs::path> runtime_dir;
    bool falls_back;
  };
  const std::vector<Case> cases = {{"open to others", base / "run", true}, {"private", base / "private-run", false}};
  for (const auto& c : cases) {
    Options options;
    options.runtime_dir = c.runtime_dir;
    auto folder = guard_folder(options, "app.tervo.desktop");
    ASSERT_TRUE(folder.has_value()) << c.name << ": " << folder.error();
    EXPECT_EQ(folder->lock, base / "share" / "app.tervo.desktop") << c.name;
    // Equal paths mean the socket shares the lock's folder, which is the fallback; with
    // private-run they must differ and no warning is given.
    EXPECT_EQ(folder->path == folder->lock, c.falls_back) << c.name;
    EXPECT_EQ(folder->warning.has_value(), c.falls_back) << c.name;
    if (folder->warning) {
      EXPECT_EQ(*folder->warning, "single-instance.fallback reason=\"folder open to others\" folder=data");
    }
  }
  // The environment belongs to the whole process, so later tests would otherwise see a path that
  // TearDown removes. An unset variable is unset again, not left empty.
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

// A page's call that gives a key twice, at any depth, is refused whole
// rather than read with one of the values silently dropped.
TEST(PageCall, AKeyGivenTwiceAnywhereMakesTheCallMalformed) {
  struct Case {
    const char* text;
    bool taken;
  };
  // The repeats sit at the top level, in args, in a nested object and in an object inside an
  // array. The last case has no repeat: it is refused because the call is an array, not an object.
  const std::vector<Case> cases = {
      {R"({"cmd":"storage_get","args":{"id":"a"}})", true},
      {R"({"cmd":"storage_get","cmd":"storage_delete","args":{"id":"a"}})", false},
      {R"({"cmd":"storage_get","args":{"id":"a","id":"b"}})", false},
      {R"({"cmd":"storage_list","args":{"query":{"search":"x","search":"y"}}})", false},
      {R"({"cmd":"settings_set","args":{"key":"privacy.blocklist","value":[{"match":"appKey","value":"a","value":"b"}]}})",
       false},
      {R"(["cmd"])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_call(c.text).has_value(), c.taken) << c.text;
}

// Unlike a runtime folder, an open data folder is repaired: 0755 becomes 0700 and the call
// succeeds.
TEST_F(SingleInstanceTest, AnOpenedUpDataFolderIsMadePrivateAgain) {
  fs::create_directories(base / "data");
  ::chmod((base / "data").c_str(), 0755);
  auto data = private_data_folder(base / "data");
  ASSERT_TRUE(data.has_value()) << data.error();
  struct stat st {};
  ASSERT_EQ(::stat(data->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The folder behind the link is private by now, so the link alone causes the refusal.
  fs::create_directory_symlink(base / "data", base / "link");
  EXPECT_FALSE(private_data_folder(base / "link").has_value());
}

}  // namespace
}  // namespace tervo::shell::gtk
