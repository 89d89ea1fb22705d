#include "core/src/capture/pause.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <unicode/simpletz.h>

#include "base/tests/patience.h"
#include "core/tests/support/capture_fixtures.h"

namespace tervo::test {
namespace {

using pause::PauseDuration;
using pause::PauseModule;
using pause::PauseState;
using namespace std::chrono_literals;

// 2026-01-15T10:00:00Z
constexpr std::int64_t kNow = 1768471200000;

struct PauseFixture {
  ManualClock clock;
  pause::PausedFlag flag = std::make_shared<std::atomic<bool>>(false);
  std::int64_t morning_delay = 3'600'000;  // until-tomorrow ends this long after now
  std::shared_ptr<PauseModule> module;
  std::mutex mutex;
  std::vector<PauseState> seen;

  PauseFixture() {
    clock.set(kNow);
    module = PauseModule::create(flag, clock.clock(), [this](std::int64_t now) { return now + morning_delay; });
    module->add_listener([this](const PauseState& s) {
      std::lock_guard lock(mutex);
      seen.push_back(s);
    });
  }
  ~PauseFixture() { module->resume(); }
  std::vector<PauseState> emitted() {
    std::lock_guard lock(mutex);
    return seen;
  }
  bool wait_unpaused() {
    for (const auto until = std::chrono::steady_clock::now() + test::kPatience;
         module->state().paused && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    return !module->state().paused;
  }
};

TEST(Pause, StateJsonForms) {
  EXPECT_EQ(json::dump(PauseState{true, 42, PauseDuration::Minutes30}.to_json()),
            R"({"paused":true,"until":42,"reason":"30m"})");
  EXPECT_EQ(json::dump(PauseState{}.to_json()), R"({"paused":false,"reason":null})");
  EXPECT_EQ(json::dump(PauseState{true, std::nullopt, PauseDuration::Indefinite}.to_json()),
            R"({"paused":true,"reason":"indefinite"})");
}

TEST(Pause, DurationTextsAreExact) {
  const std::pair<const char*, PauseDuration> good[] = {{"15m", PauseDuration::Minutes15},
                                                        {"30m", PauseDuration::Minutes30},
                                                        {"1h", PauseDuration::Hour1},
                                                        {"until-tomorrow", PauseDuration::UntilTomorrow},
                                                        {"indefinite", PauseDuration::Indefinite}};
  for (const auto& [text, duration] : good) {
    EXPECT_EQ(json_decode::decode<PauseDuration>(json::Value(text)), duration);
    EXPECT_EQ(pause::duration_text(duration), text);
  }
  EXPECT_EQ(json_decode::decode<PauseDuration>(json::Value("15M")).error(),
            "unknown variant `15M`, expected one of `15m`, `30m`, `1h`, `until-tomorrow`, `indefinite`");
  EXPECT_FALSE(json_decode::decode<PauseDuration>(json::Value("2h")));
  EXPECT_FALSE(json_decode::decode<PauseDuration>(json::Value("")));
}

TEST(Pause, IndefinitePauseHasNoEndAndResumeEmitsOnce) {
  PauseFixture f;
  f.module->pause(PauseDuration::Indefinite);
  EXPECT_TRUE(f.flag->load());
  EXPECT_EQ(f.module->state(), (PauseState{true, std::nullopt, PauseDuration::Indefinite}));
  f.module->resume();
  EXPECT_FALSE(f.flag->load());
  EXPECT_EQ(f.emitted(), (std::vector<PauseState>{{true, std::nullopt, PauseDuration::Indefinite}, {}}));

  // Resuming while running calls no listener, yet the generation rises.
  const auto g = f.module->generation();
  f.module->resume();
  EXPECT_EQ(f.module->generation(), g + 1);
  EXPECT_EQ(f.emitted().size(), 2u);
}

TEST(Pause, TimedPausesEndAtTheirTimeAndANewerPauseReplacesTheTimer) {
  PauseFixture f;
  f.module->pause(PauseDuration::Minutes30);
  EXPECT_EQ(f.module->state().until, kNow + 1'800'000);
  f.module->pause(PauseDuration::Hour1);
  EXPECT_EQ(f.module->state(), (PauseState{true, kNow + 3'600'000, PauseDuration::Hour1}));
  EXPECT_EQ(f.emitted().size(), 2u);  // one emission per call

  // A pause whose end is now: its timer fires at once and clears it.
  f.morning_delay = 0;
  f.module->pause(PauseDuration::UntilTomorrow);
  ASSERT_TRUE(f.wait_unpaused());
  EXPECT_FALSE(f.flag->load());
  EXPECT_EQ(f.emitted().back(), PauseState{});
  EXPECT_EQ(f.emitted().size(), 4u);

  // A timer replaced by an indefinite pause ends without effect: its second
  // comes and goes (the replacement came well before it), and the pause
  // stays.
  f.morning_delay = 1000;
  f.module->pause(PauseDuration::UntilTomorrow);
  f.module->pause(PauseDuration::Indefinite);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(f.module->state().paused);
  EXPECT_TRUE(f.flag->load());
  EXPECT_EQ(f.emitted().size(), 6u);
}

TEST(Pause, ListenersMayCallTheModuleAgain) {
  PauseFixture f;
  int calls = 0;
  f.module->add_listener([&](const PauseState& s) {
    ++calls;
    if (s.paused) {
      EXPECT_EQ(f.module->state(), s);
    }
  });
  f.module->pause(PauseDuration::Minutes15);
  f.module->clear_if_paused();
  f.module->clear_if_paused();
  EXPECT_EQ(calls, 2);
}

// Milliseconds of a UTC date-time.
std::int64_t utc(int y, unsigned m, unsigned d, int h, int min) {
  using namespace std::chrono;
  const sys_days date{year{y} / month{m} / day{d}};
  return duration_cast<milliseconds>((date + hours{h} + minutes{min}).time_since_epoch()).count();
}

TEST(Pause, UntilTomorrowIsSixInTheMorningOfTheNextLocalDay) {
  std::unique_ptr<icu::TimeZone> helsinki(icu::TimeZone::createTimeZone("Europe/Helsinki"));  // UTC+2 in winter
  // 23:30 local -> 06:00 next day, 6.5 hours later.
  const auto late = utc(2026, 1, 15, 21, 30);
  EXPECT_EQ(pause::until_tomorrow(late, *helsinki), late + 23'400'000);
  // 05:00 local -> 06:00 of the next day, 25 hours later.
  const auto early = utc(2026, 1, 15, 3, 0);
  EXPECT_EQ(pause::until_tomorrow(early, *helsinki), early + 25 * 3'600'000);
  // Month and year ends roll over.
  EXPECT_EQ(pause::until_tomorrow(utc(2026, 12, 31, 10, 0), *helsinki), utc(2027, 1, 1, 4, 0));
  // In summer (UTC+3) across the clock change of 2026-03-29 at 03:00.
  EXPECT_EQ(pause::until_tomorrow(utc(2026, 3, 28, 12, 0), *helsinki), utc(2026, 3, 29, 3, 0));

  // A zone whose clocks jump from 06:00 to 07:00 on 10 March: that morning's
  // 06:00 does not exist, so the pause lasts 24 hours.
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleTimeZone gap(0, "Gap", UCAL_MARCH, 10, 0, 6 * 3'600'000, UCAL_OCTOBER, 10, 0, 6 * 3'600'000, status);
  ASSERT_TRUE(U_SUCCESS(status));
  const auto before_gap = utc(2026, 3, 9, 12, 0);
  EXPECT_EQ(pause::until_tomorrow(before_gap, gap), before_gap + 86'400'000);
  EXPECT_EQ(pause::until_tomorrow(utc(2026, 3, 10, 12, 0), gap), utc(2026, 3, 11, 5, 0));

  // Clocks turned back from 07:00 to 06:00 on 10 October: that morning's
  // 06:00 occurs twice, and the earlier instant (still in summer time) wins.
  icu::SimpleTimeZone fold(0, "Fold", UCAL_MARCH, 10, 0, 2 * 3'600'000, UCAL_OCTOBER, 10, 0, 7 * 3'600'000, status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(pause::until_tomorrow(utc(2026, 10, 9, 12, 0), fold), utc(2026, 10, 10, 5, 0));
}

}  // namespace
}  // namespace tervo::test
