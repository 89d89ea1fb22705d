/*
 * Exercises the automatic purge with a timer the test releases by hand and a clock it can set. A
 * controller gets its Interval from the Ticker, so a timer thread sits there until tick() lets it
 * go on or its channel reports a stop. As purges may run on that other thread, tests wait for a
 * log line or a counter before they read rows. The tests of run_purge leave the thread out and
 * call it directly. When a test ends, the fixture cancels each controller it made and waits until
 * no one else holds the ticker.
 */
#include "core/src/history/auto_purge.h"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/settings/settings.h"
#include "core/tests/support/items_db.h"

namespace tervo::auto_purge {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using namespace std::chrono_literals;
// A day in milliseconds, 24 * 60 * 60 * 1000, the unit of captured_at and the test clock. It is 64
// bits wide because 30 days already come to 2,592,000,000.
constexpr std::int64_t kDay = 86'400'000;

// Stands in for the hour between runs: the test releases each tick by hand.
// Every timer thread holds the ticker until it ends.
class Ticker : public std::enable_shared_from_this<Ticker> {
 public:
  // The lambda captures shared_from_this(), so a shared_ptr must own the Ticker before this is
  // called. Its result says why the wait ended: true for a stop, false for a released tick.
  Interval interval() {
    return [self = shared_from_this(), this](StopChannel& channel) {
      {
        // The inner scope gives the mutex back before the loop, which locks it again; a std::mutex
        // must not be locked twice by one thread.
        std::lock_guard lock(mutex_);
        ++waits_;
        cv_.notify_all();
      }
      for (;;) {
        // The stop is looked at before the ticks, so a thread already told to stop leaves without
        // using up a waiting tick. The 1 ms wait also paces the loop.
        if (channel.wait_stopped(1ms)) {
          std::lock_guard lock(mutex_);
          ++stops_;
          cv_.notify_all();
          return true;
        }
        std::lock_guard lock(mutex_);
        if (ticks_ > 0) {
          --ticks_;
          return false;
        }
      }
    };
  }
  // Ticks add up and each lets one wait through, so a tick released before the thread has begun to
  // wait is not lost. No notify is needed, as the interval looks at ticks_ again after each short
  // wait.
  void tick() {
    std::lock_guard lock(mutex_);
    ++ticks_;
  }
  // The count runs over the Ticker's whole life, so a test that has seen one stop waits for the
  // next with 2. False means the patience ran out first.
  bool wait_stops(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, test::kPatience, [&] { return stops_ >= n; });
  }
  // The hours begun so far, over all timer threads.
  int waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  // Once this returns true, the n-th wait has begun, so whatever that thread does before waiting
  // is already done.
  bool wait_waits(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, test::kPatience, [&] { return waits_ >= n; });
  }
  int stops() {
    std::lock_guard lock(mutex_);
    return stops_;
  }

 private:
  // Guards the three counters, which the test and the timer threads both use.
  std::mutex mutex_;
  std::condition_variable cv_;
  int ticks_ = 0;
  int stops_ = 0;
  int waits_ = 0;
};

// Waits until the log holds `n` lines whose message starts with `prefix`.
bool logged(const test::LogRecorder& log, const std::string& prefix, std::size_t n) {
  // Polls because the lines may come from a timer thread. The last look after the loop catches a
  // line written during the final sleep.
  for (const auto until = std::chrono::steady_clock::now() + test::kPatience;
       std::chrono::steady_clock::now() < until;) {
    if (log.messages_starting(prefix).size() >= n) return true;
    std::this_thread::sleep_for(5ms);
  }
  return log.messages_starting(prefix).size() >= n;
}

// Members are built from top to bottom and later ones use earlier ones: fx takes items, settings
// takes the write connection, and ticker refers to what ticker_ptr owns. Keep that order when
// adding members.
class AutoPurge : public ::testing::Test {
 protected:
  test::ItemsDb items;
  test::BackendFixture fx{items};
  std::shared_ptr<settings::SettingsStore> settings = settings::SettingsStore::create(items.db.write);
  std::shared_ptr<Ticker> ticker_ptr = std::make_shared<Ticker>();
  Ticker& ticker = *ticker_ptr;
  test::LogRecorder log;
  std::vector<std::shared_ptr<AutoPurgeController>> controllers;

  ~AutoPurge() override {
    // Ends every timer thread before the fixture goes.
    for (const auto& c : controllers) c->cancel();
    // The controllers were given the interval, and with it a hold on the ticker, so they must go
    // before the count is watched.
    controllers.clear();
    for (const auto until = std::chrono::steady_clock::now() + test::kPatience;
         ticker_ptr.use_count() > 1 && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(5ms);
    // The one remaining owner is ticker_ptr itself. The wait above has a limit, so a thread that
    // does not end shows up here as a failure instead of hanging the run.
    EXPECT_EQ(ticker_ptr.use_count(), 1);
  }

  std::int64_t now() const { return fx.clock.now->load(); }
  // The id serves as the text as well, since these tests only look at ids and times.
  void item(const std::string& id, std::int64_t captured_at) {
    test::insert_text_row(items.writer(), id, id, captured_at);
  }
  Rows ids() { return test::rows(items.writer(), "SELECT id FROM items ORDER BY id"); }
  // The fixture keeps its own reference, so the destructor can cancel the controller even when an
  // ASSERT leaves the test early.
  std::shared_ptr<AutoPurgeController> controller() {
    controllers.push_back(
        std::make_shared<AutoPurgeController>(settings, fx.backend, fx.clock.clock(), ticker.interval()));
    return controllers.back();
  }
};

TEST_F(AutoPurge, PurgesAtStartThenHourlyAndFollowsTheSetting) {
  // The cutoff is strict: an item exactly 30 days old stays and one a millisecond older goes. The
  // pinned and filed items date from time 0 and stay only because they are exempt.
  item("at-cutoff", now() - 30 * kDay);
  item("older", now() - 30 * kDay - 1);
  item("pinned", 0);
  item("filed", 0);
  test::exec(items.writer(), "UPDATE items SET pinned = 1 WHERE id = 'pinned'");
  test::exec(items.writer(), "INSERT INTO collections VALUES ('C', 'C', 1, 0)");
  test::exec(items.writer(), "INSERT INTO item_collections VALUES ('C', 0, 'filed', 1)");
  ASSERT_TRUE(settings->set("privacy.autoPurgeDays", json::Value(30)));
  const auto purge = controller();
  // Subscribing after the first set means that the listener does not see that change, so the first
  // arming comes from start() alone.
  settings->subscribe(auto_purge_listener(purge));

  start(*purge, *settings);
  // The line is awaited before rows and events are read, because the purge need not be over when
  // start() returns.
  ASSERT_TRUE(logged(log, "privacy.auto-purged days=30", 1));
  EXPECT_EQ(ids(), (Rows{{"at-cutoff"}, {"filed"}, {"pinned"}}));
  EXPECT_EQ(fx.events->calls(), (std::vector<std::string>{"removed older"}));

  // An hour later, with the clock moved on.
  fx.clock.set(now() + kDay);
  // The clock moves before the tick, so the purge works out its cutoff from the later time;
  // at-cutoff is then 31 days old and goes.
  ticker.tick();
  ASSERT_TRUE(logged(log, "privacy.auto-purged days=30", 2));
  EXPECT_EQ(ids(), (Rows{{"filed"}, {"pinned"}}));

  // Null stops the thread at once, without a purge.
  ASSERT_TRUE(settings->set("privacy.autoPurgeDays", json::Value()));
  ASSERT_TRUE(ticker.wait_stops(1));
  EXPECT_FALSE(purge->armed());
  EXPECT_EQ(log.messages_starting("privacy.auto-purge.cancelled").size(), 1u);
  EXPECT_EQ(log.messages_starting("privacy.auto-purged").size(), 2u);

  // Back on: the first purge comes an hour later, with the new number.
  item("week-old", now() - 8 * kDay);
  // Read before the setting changes. Read afterwards, the count could already include the new
  // thread's first wait, and hours + 1 would never come.
  const int hours = ticker.waits();
  ASSERT_TRUE(settings->set("privacy.autoPurgeDays", json::Value(7)));
  EXPECT_TRUE(purge->armed());
  // The new thread begins its first hour with no purge before it.
  ASSERT_TRUE(ticker.wait_waits(hours + 1));
  // Both lines date from before the switch-off; a purge on arming again would make three.
  EXPECT_EQ(log.messages_starting("privacy.auto-purged").size(), 2u);
  ticker.tick();
  ASSERT_TRUE(logged(log, "privacy.auto-purged days=7", 1));
  EXPECT_EQ(ids(), (Rows{{"filed"}, {"pinned"}}));

  // Another integer while armed changes nothing but the number read.
  ASSERT_TRUE(settings->set("privacy.autoPurgeDays", json::Value(9)));
  // One armed line comes from start() and one from the change from null to 7. The change from 7 to
  // 9 adds none.
  EXPECT_EQ(log.messages_starting("privacy.auto-purge.armed").size(), 2u);
  EXPECT_TRUE(purge->cancel());
  ASSERT_TRUE(ticker.wait_stops(2));
}

TEST_F(AutoPurge, StartDoesNothingWhileOff) {
  const auto purge = controller();
  start(*purge, *settings);
  EXPECT_FALSE(purge->armed());
  EXPECT_FALSE(purge->cancel());
  // The prefix is cut short on purpose: it matches the armed, cancelled and failed lines as well
  // as the auto-purged ones.
  EXPECT_TRUE(log.messages_starting("privacy.auto-purge").empty());
}

TEST_F(AutoPurge, ArmingAgainEndsThePreviousThread) {
  const auto purge = controller();
  purge->arm_with(false);
  purge->arm_with(false);
  // This stop comes from the first thread, which the second arm_with replaced; the one after
  // cancel() comes from the second.
  ASSERT_TRUE(ticker.wait_stops(1));
  EXPECT_TRUE(purge->cancel());
  ASSERT_TRUE(ticker.wait_stops(2));
}

TEST_F(AutoPurge, RunPurgeHoldsTheDaysAndNeverOverflows) {
  struct Case {
    std::int64_t days;
    std::int64_t held;
  };
  // Days are held between 1 and 36500: 0 and -4 count as 1, and 50000 as 36500. The old item lies
  // 1 ms beyond the held cutoff and the young one 1 ms inside it, so a different limit would leave
  // other ids.
  for (const Case c : {Case{0, 1}, Case{-4, 1}, Case{50000, 36500}}) {
    item("old", now() - c.held * kDay - 1);
    item("young", now() - c.held * kDay + 1);
    run_purge(*fx.backend, c.days, now());
    EXPECT_EQ(ids(), (Rows{{"young"}})) << c.days;
    EXPECT_TRUE(log.has("INFO tervo_lib::auto_purge privacy.auto-purged days=" + std::to_string(c.held)));
    test::exec(items.writer(), "DELETE FROM items");
  }
  // Here now is only 5 above the smallest 64-bit number, so taking 36500 days from it cannot be
  // represented. A result wrapped round to a large positive cutoff would delete this item; it has
  // to stay.
  item("any", std::numeric_limits<std::int64_t>::min());
  run_purge(*fx.backend, 36500, std::numeric_limits<std::int64_t>::min() + 5);
  EXPECT_EQ(ids(), (Rows{{"any"}}));
}

TEST_F(AutoPurge, AFailedPurgeIsLogged) {
  // With foreign keys on, SQLite deletes a table's rows before dropping it and checks the tables
  // that refer to it. Off, the setup leaves just the missing table for the purge to meet.
  test::exec(items.writer(), "PRAGMA foreign_keys = OFF");
  test::exec(items.writer(), "DROP TABLE items");
  run_purge(*fx.backend, 30, now());
  EXPECT_EQ(log.messages_starting("privacy.auto-purge.failed"),
            std::vector<std::string>{"ERROR tervo_lib::auto_purge privacy.auto-purge.failed: no such table: items"});
}

}  // namespace
}  // namespace tervo::auto_purge
