// Showing a file in the file manager, against a stand-in of the desktop's
// file manager on a private bus: the folder is opened only when no file
// manager will show the file, never beside a slow one's window.
#include "shell/gtk/reveal.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "shell/gtk/tests/bus_stand_ins.h"

namespace tervo::shell::gtk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFileManagerXml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

constexpr const char* kItem = "file:///home/user/Reports/q3.pdf";
constexpr const char* kFolder = "file:///home/user/Reports";

TEST(ShowItemsFailure, OnlyACallThatCannotBeServedOpensTheFolder) {
  struct Case {
    GQuark domain;
    int code;
    bool failed;
  };
  const Case cases[] = {
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, true},     // no file manager, none to start
      {G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, true},   //
      {G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED, true},   // its program cannot start
      {G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED, true},  //
      {G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, true},      // a service without ShowItems
      {G_DBUS_ERROR, G_DBUS_ERROR_FAILED, true},              // it answered that it cannot
      {G_IO_ERROR, G_IO_ERROR_CLOSED, true},                  // the bus went away
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, false},              // still starting when we stopped waiting
      {G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, false},           //
      {G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT, false},            //
      {G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT, false},          //
  };
  for (const auto& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "test");
    EXPECT_EQ(show_items_failed(error), c.failed) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
  EXPECT_FALSE(show_items_failed(nullptr));
}

// A file manager on a private bus that answers each call as the test says:
// at once, with an error, or only when released.
class RevealTest : public ::testing::Test {
 protected:
  enum class Answer { Shown, Refused, Held };

  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    client_ = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    release();
    manager_.reset();
    if (client_ != nullptr) {
      g_dbus_connection_close_sync(client_, nullptr, nullptr);
      g_object_unref(client_);
    }
  }

  void start_file_manager(Answer answer) {
    answer_ = answer;
    manager_ = std::make_unique<test::BusStandIn>(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManagerXml,
        [this](const std::string&, const std::string&, GVariant* parameters, GDBusMethodInvocation* invocation) {
          const gchar** items = nullptr;
          g_variant_get(parameters, "(^a&s&s)", &items, nullptr);
          {
            std::lock_guard lock(mutex_);
            for (const gchar** i = items; i != nullptr && *i != nullptr; ++i) shown_.emplace_back(*i);
          }
          g_free(items);
          switch (answer_) {
            case Answer::Shown:
              g_dbus_method_invocation_return_value(invocation, nullptr);
              break;
            case Answer::Refused:
              g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "cannot");
              break;
            case Answer::Held: {
              std::lock_guard lock(mutex_);
              held_ = invocation;
              break;
            }
          }
          calls_.fetch_add(1);
        },
        test::BusStandIn::Get{}, bus_.address());
    ASSERT_TRUE(manager_->ready());
  }

  // Answers a held call now.
  void release() {
    std::lock_guard lock(mutex_);
    if (held_ != nullptr) g_dbus_method_invocation_return_value(held_, nullptr);
    held_ = nullptr;
  }

  // The folders opened; shared with the calls, whose answers may outlive
  // the test.
  struct Opened {
    std::mutex mutex;
    std::vector<std::string> folders;
  };
  OpenFolder recorder() {
    return [opened = opened_](const std::string& folder) -> std::expected<void, ShellError> {
      std::lock_guard lock(opened->mutex);
      opened->folders.push_back(folder);
      return {};
    };
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(opened_->mutex);
    return opened_->folders;
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  test::PrivateBus bus_;
  GDBusConnection* client_ = nullptr;
  std::unique_ptr<test::BusStandIn> manager_;
  std::atomic<Answer> answer_{Answer::Shown};
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::shared_ptr<Opened> opened_ = std::make_shared<Opened>();
  std::vector<std::string> shown_;
  GDBusMethodInvocation* held_ = nullptr;
};

TEST_F(RevealTest, WithoutAFileManagerTheFolderOpens) {
  ASSERT_TRUE(reveal_uri(client_, kItem, kFolder, recorder()));
  EXPECT_EQ(opened(), std::vector<std::string>{kFolder});
  // No bus at all: the folder as well.
  ASSERT_TRUE(reveal_uri(nullptr, kItem, kFolder, recorder()));
  EXPECT_EQ(opened(), (std::vector<std::string>{kFolder, kFolder}));
}

TEST_F(RevealTest, AFileManagerThatShowsTheItemIsTheOnlyWindow) {
  start_file_manager(Answer::Shown);
  ASSERT_TRUE(reveal_uri(client_, kItem, kFolder, recorder()));
  EXPECT_EQ(shown(), std::vector<std::string>{kItem});
  EXPECT_TRUE(opened().empty());
}

TEST_F(RevealTest, AFileManagerThatRefusesLeavesItToTheFolder) {
  start_file_manager(Answer::Refused);
  ASSERT_TRUE(reveal_uri(client_, kItem, kFolder, recorder()));
  EXPECT_EQ(shown(), std::vector<std::string>{kItem});
  EXPECT_EQ(opened(), std::vector<std::string>{kFolder});
}

// A file manager started on demand answers once its window is up; however
// long that takes, the folder is not opened beside it. The stand-in holds
// its answer until after we stopped waiting.
TEST_F(RevealTest, ASlowFileManagerIsNotJoinedByASecondWindow) {
  start_file_manager(Answer::Held);
  ASSERT_TRUE(reveal_uri(client_, kItem, kFolder, recorder(), 100ms));
  // The call may reach the stand-in after we stopped waiting.
  for (const auto until = std::chrono::steady_clock::now() + ::tervo::test::kPatience;
       calls_.load() == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(calls_.load(), 1);
  EXPECT_TRUE(opened().empty());
}

// On the main loop's thread the call does not block; its answer is handled
// on the loop.
TEST_F(RevealTest, OnTheLoopsThreadTheAnswerArrivesOnTheLoop) {
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  auto iterate_until = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + ::tervo::test::kPatience;
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, FALSE);
    return done();
  };
  start_file_manager(Answer::Held);
  ASSERT_TRUE(reveal_uri(client_, kItem, kFolder, recorder()));
  // Returned while the file manager still holds the call.
  EXPECT_TRUE(iterate_until([&] { return calls_.load() == 1; }));
  EXPECT_TRUE(opened().empty());
  release();

  answer_ = Answer::Refused;
  ASSERT_TRUE(reveal_uri(client_, kItem, kFolder, recorder()));
  EXPECT_TRUE(iterate_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), std::vector<std::string>{kFolder});
  g_main_context_release(context);
}

}  // namespace
}  // namespace tervo::shell::gtk
