/*
 * Follows the debug.verboseLogs setting into the log filter. The tests start logging on a
 * temporary folder, create a store and pass both to wire_log_level, which applies the current
 * value and then reacts to changes. Logging has to come first because the wiring needs its handle.
 * The filter belongs to the whole process, so the fixture puts it back after each test.
 */
#include "core/src/settings/subscriptions.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/tests/logging/log_test_support.h"
#include "core/tests/support/settings_db.h"

namespace tervo::subscriptions {
namespace {

class LogLevelSetting : public ::testing::Test {
 protected:
  // A value left in the shell that runs the tests would override the setting.
  void SetUp() override { ::unsetenv("TERVO_LOG_LEVEL"); }
  void TearDown() override {
    // Runs before the members are destroyed, so the sink is dropped while its log folder still
    // exists.
    log::set_sink(nullptr);
    log::set_filter(log::Filter());
  }
  std::optional<logging::LoggingHandle> start() {
    return logging::init([dir = logs.path()] { return std::expected<std::filesystem::path, std::string>(dir); });
  }
  static std::string directives() { return log::current_filter().directives(); }

  logging::testing::TempDir logs;
  test::SettingsDb db;
};

TEST_F(LogLevelSetting, FollowsDebugVerboseLogs) {
  const auto handle = start();
  ASSERT_TRUE(handle);
  const auto store = settings::SettingsStore::create(db.write);
  wire_log_level(*store, *handle);
  EXPECT_EQ(directives(), "warn,tervo_lib=info,renderer=info");

  ASSERT_TRUE(store->set("debug.verboseLogs", json::Value(true)));
  // Two targets move to debug; everything else stays at warn.
  EXPECT_EQ(directives(), "warn,tervo_lib=debug,renderer=debug");
  ASSERT_TRUE(store->set("theme.mode", json::Value("dark")));
  EXPECT_EQ(directives(), "warn,tervo_lib=debug,renderer=debug");
  ASSERT_TRUE(store->set("debug.verboseLogs", json::Value(false)));
  EXPECT_EQ(directives(), "warn,tervo_lib=info,renderer=info");
}

TEST_F(LogLevelSetting, AStoredValueAppliesAtTheSettingsStage) {
  db.put("debug.verboseLogs", "true");
  const auto handle = start();
  ASSERT_TRUE(handle);
  // Starting the log does not look at the settings: the stored true counts only once the store is
  // wired in.
  EXPECT_EQ(directives(), "warn,tervo_lib=info,renderer=info");
  wire_log_level(*settings::SettingsStore::create(db.write), *handle);
  EXPECT_EQ(directives(), "warn,tervo_lib=debug,renderer=debug");
}

TEST_F(LogLevelSetting, TheEnvironmentKeepsPrecedence) {
  ::setenv("TERVO_LOG_LEVEL", "warn", 1);
  const auto handle = start();
  ::unsetenv("TERVO_LOG_LEVEL");
  // The variable is already unset here, yet warn holds to the end, so it is read once at the start
  // and remembered.
  ASSERT_TRUE(handle);
  const auto store = settings::SettingsStore::create(db.write);
  wire_log_level(*store, *handle);
  ASSERT_TRUE(store->set("debug.verboseLogs", json::Value(true)));
  EXPECT_EQ(directives(), "warn,tervo_lib=warn,renderer=warn");
}

}  // namespace
}  // namespace tervo::subscriptions
