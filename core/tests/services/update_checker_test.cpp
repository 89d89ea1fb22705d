#include "core/src/services/update_checker.h"

#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/settings_db.h"

namespace tervo::updates {
namespace {

using namespace std::chrono_literals;

// A checker over a real store whose ticks are counted; short waits stand in
// for 30 seconds and 24 hours.
struct Checking {
  test::SettingsDb db;
  std::shared_ptr<settings::SettingsStore> settings = settings::SettingsStore::create(db.write);
  std::shared_ptr<std::atomic<int>> ticks = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<UpdateChecker> checker;
  Checking(std::chrono::milliseconds first, std::chrono::milliseconds every, bool subscribed = true) {
    checker = std::make_shared<UpdateChecker>(
        settings, [t = ticks] { ++*t; }, first, every);
    if (!subscribed) return;
    settings->subscribe([weak = std::weak_ptr(checker)](std::string_view key, const json::Value&) {
      if (key == "updates.checkEnabled" || key == "onboarding.completedAt") {
        if (auto c = weak.lock()) c->reconcile();
      }
    });
  }
  void onboard() { ASSERT_TRUE(settings->set("onboarding.completedAt", json::Value(1700000000000LL))); }
  bool wait_ticks(int n, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (ticks->load() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    return ticks->load() >= n;
  }
};

TEST(UpdateChecker, FirstTickAfterTheFirstWaitThenEveryInterval) {
  Checking c(150ms, 100ms);
  EXPECT_FALSE(c.checker->conditions());  // onboarding not complete
  c.onboard();
  EXPECT_TRUE(c.checker->is_armed());
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(c.ticks->load(), 0);  // not at once
  ASSERT_TRUE(c.wait_ticks(3));
  // Switching checks off ends the thread at once and says so.
  test::LogRecorder logs;
  ASSERT_TRUE(c.settings->set("updates.checkEnabled", json::Value(false)));
  EXPECT_FALSE(c.checker->is_armed());
  EXPECT_EQ(logs.messages_starting("updates.checker.cancelled").size(), 1u);
  const int after = c.ticks->load();
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(c.ticks->load(), after);
}

TEST(UpdateChecker, WithoutOnboardingNothingIsArmedOrLogged) {
  test::LogRecorder logs;
  Checking c(10ms, 10ms);
  ASSERT_TRUE(c.settings->set("updates.checkEnabled", json::Value(false)));
  ASSERT_TRUE(c.settings->set("updates.checkEnabled", json::Value(true)));
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(c.checker->is_armed());
  EXPECT_EQ(c.ticks->load(), 0);
  EXPECT_TRUE(logs.messages_starting("updates.checker.").empty());
}

TEST(UpdateChecker, ArmingAgainReplacesTheThread) {
  Checking c(40ms, 1h);
  c.onboard();
  c.checker->arm();
  c.checker->arm();
  ASSERT_TRUE(c.wait_ticks(1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(c.ticks->load(), 1);  // the replaced threads ended unticked
  c.checker.reset();
}

TEST(UpdateChecker, AThreadThatFindsTheConditionsFailedEnds) {
  Checking c(30ms, 30ms, /*subscribed=*/false);
  c.onboard();
  c.checker->arm();
  ASSERT_TRUE(c.wait_ticks(1));
  ASSERT_TRUE(c.settings->set("onboarding.completedAt", json::Value()));
  const int at = c.ticks->load();
  std::this_thread::sleep_for(150ms);
  EXPECT_LE(c.ticks->load() - at, 1);
  // Its handle stays until a failing settings change removes it.
  EXPECT_TRUE(c.checker->is_armed());
  c.checker->reconcile();
  EXPECT_FALSE(c.checker->is_armed());
}

}  // namespace
}  // namespace tervo::updates
