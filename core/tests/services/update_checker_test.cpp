#include "core/src/services/update_checker.h"

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/settings_db.h"

namespace tervo::updates {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A checker over a real store whose ticks are counted; short waits stand in
// for 30 seconds and 24 hours.
struct Checking {
  test::SettingsDb db;
  std::shared_ptr<settings::SettingsStore> settings = settings::SettingsStore::create(db.write);
  std::shared_ptr<std::atomic<int>> ticks = std::make_shared<std::atomic<int>>(0);
  // When the first tick came (zero before it).
  std::shared_ptr<std::atomic<Steady::rep>> first_tick = std::make_shared<std::atomic<Steady::rep>>(0);
  std::shared_ptr<UpdateChecker> checker;
  Checking(std::chrono::milliseconds first, std::chrono::milliseconds every, bool subscribed = true) {
    checker = std::make_shared<UpdateChecker>(
        settings,
        [t = ticks, at = first_tick] {
          Steady::rep none = 0;
          at->compare_exchange_strong(none, Steady::now().time_since_epoch().count());
          ++*t;
        },
        first, every);
    if (!subscribed) return;
    settings->subscribe([weak = std::weak_ptr(checker)](std::string_view key, const json::Value&) {
      if (key == "updates.checkEnabled" || key == "onboarding.completedAt") {
        if (auto c = weak.lock()) c->reconcile();
      }
    });
  }
  void onboard() { ASSERT_TRUE(settings->set("onboarding.completedAt", json::Value(1700000000000LL))); }
  bool wait_ticks(int n, std::chrono::milliseconds limit = test::kPatience) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (ticks->load() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    return ticks->load() >= n;
  }
  Steady::time_point first_tick_at() const { return Steady::time_point(Steady::duration(first_tick->load())); }
};

TEST(UpdateChecker, FirstTickAfterTheFirstWaitThenEveryInterval) {
  Checking c(150ms, 100ms);
  EXPECT_FALSE(c.checker->conditions());  // onboarding not complete
  const auto armed = Steady::now();
  c.onboard();
  EXPECT_TRUE(c.checker->is_armed());
  ASSERT_TRUE(c.wait_ticks(3));
  EXPECT_GE(c.first_tick_at() - armed, 150ms);  // not at once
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
  // The first wait outlasts any pause of this thread between the arms: a
  // replaced thread never gets to tick before it is replaced.
  Checking c(1s, 1h);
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
