/*
 * Checks the update configuration of a copy run from its build folder, the reasons for which a
 * copy may not update itself, and the services a started program registers. unavailable_reason
 * turns a configuration into a message, where an empty one means that updating is possible. The
 * later tests fetch the services from the started app and change settings to see the checker armed
 * and disarmed.
 */
#include "core/src/app/update_wiring.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/services/async_runtime.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/started_app.h"

namespace tervo {
namespace {

using namespace std::chrono_literals;

TEST(UpdateWiring, TheConfigurationOfACopyInItsBuildFolder) {
  const auto config = update_wiring::updater_config();
  EXPECT_EQ(config.endpoints, (std::vector<std::string>{"https://releases.tervo.app/latest.json"}));
  EXPECT_TRUE(config.pubkey.empty());  // only an installed tree carries a key
  EXPECT_EQ(config.current_version.to_string(), "1.10.0");
  EXPECT_EQ(config.platform_key, "linux-x86_64");
  EXPECT_TRUE(config.install_root.empty());
  // Root and key are both missing here, and the missing root is reported first; with a root set,
  // the missing key is.
  EXPECT_EQ(update_wiring::unavailable_reason(config), update_wiring::kNotInstalled);
  test::TempDir prefix;
  std::filesystem::create_directories(prefix / "lib" / "tervo");
  updater::Config installed = config;
  installed.install_root = prefix / "lib" / "tervo";
  EXPECT_EQ(update_wiring::unavailable_reason(installed), update_wiring::kNoKey);
  // No signature is checked here, so a short non-empty value is enough.
  installed.pubkey = "a2V5";
  EXPECT_EQ(update_wiring::unavailable_reason(installed), "");
  const auto feed = update_wiring::feed_config();
  EXPECT_EQ(feed.url, "https://releases.tervo.app/notice.json");
  EXPECT_EQ(feed.site, "https://tervo.app");
  EXPECT_EQ(feed.timeout, 10s);
  EXPECT_FALSE(feed.ca_file);
}

// A copy installed system-wide (a prefix of root's) is not its user's to
// change: it says so, as a build-folder copy does, and never downloads.
TEST(UpdateWiring, ACopyInAFolderItsUserCannotWriteDoesNotUpdateItself) {
  test::TempDir prefix;
  const std::filesystem::path tree = prefix / "lib" / "tervo";
  std::filesystem::create_directories(tree);
  updater::Config config = update_wiring::updater_config();
  config.install_root = tree;
  config.pubkey = "a2V5";
  // With the folder still writable there is no reason, so the one found below comes from the
  // permissions alone.
  ASSERT_EQ(update_wiring::unavailable_reason(config), "");
  // Others may enter and read these folders but not write, so the child can reach the tree after
  // it has changed its user.
  for (const auto& folder : {prefix.path(), prefix / "lib", tree}) ::chmod(folder.c_str(), 0755);
  // The check runs as another user: root's folders are everybody's else.
  const pid_t child = ::fork();
  // A child process keeps the change of user away from the test run, and _exit leaves without
  // destroying the parent's temporary folder.
  if (child == 0) {
    // Mode bits do not hold root back, so root becomes another user. The group goes first, since
    // setgid would fail once root is given up. Exit code 2 means the switch failed, 1 a wrong
    // reason.
    if (::geteuid() == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    } else {
      ::chmod((prefix / "lib").c_str(), 0555);
      ::chmod(tree.c_str(), 0555);
    }
    ::_exit(update_wiring::unavailable_reason(config) == update_wiring::kNotWritable ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Deleting a folder's contents needs write permission on it, so the child's 0555 is undone
  // before the clean-up.
  for (const auto& folder : {prefix / "lib", tree}) ::chmod(folder.c_str(), 0755);
}

TEST(UpdateWiring, SetupRegistersTheServicesAndArmsTheCheckerOnceOnboarded) {
  test::Started started;
  auto& app = started.app();
  auto service = app.try_state<updates::UpdatesService>();
  auto checker = app.try_state<updates::UpdateChecker>();
  ASSERT_TRUE(service && checker && app.try_state<notice::NoticeService>());
  EXPECT_EQ(started.call("settings", "updates_get_state"),
            R"({"reject":{"code":"unavailable","message":")" + std::string(update_wiring::kNotInstalled) + R"("}})");
  EXPECT_EQ(started.call("settings", "notice_get_active"), R"({"resolve":null})");
  // The check setting alone is not enough: the checker stays unarmed until onboarding.completedAt
  // is set.
  EXPECT_FALSE(checker->is_armed());
  auto settings = app.try_state<settings::SettingsStore>();
  ASSERT_TRUE(settings->set("onboarding.completedAt", json::Value(1700000000000LL)));
  EXPECT_TRUE(checker->is_armed());
  ASSERT_TRUE(settings->set("updates.checkEnabled", json::Value(false)));
  EXPECT_FALSE(checker->is_armed());
  // The onboarding time is still stored, so switching the check back on arms the checker again.
  ASSERT_TRUE(settings->set("updates.checkEnabled", json::Value(true)));
  EXPECT_TRUE(checker->is_armed());
}

TEST(UpdateWiring, FromItsBuildFolderTheProgramStartsNoCheck) {
  test::Started started;
  auto service = started.app().try_state<updates::UpdatesService>();
  EXPECT_EQ(service->unavailable(), update_wiring::kNotInstalled);
  service->spawn_check();
  // The wait gives a check started by mistake the time to change the state before it is read.
  async_runtime().wait_idle(test::kPatience);
  EXPECT_EQ(service->get_state().kind, updates::UpdateStateDto::Kind::Idle);
}

}  // namespace
}  // namespace tervo
