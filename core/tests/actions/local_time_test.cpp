/*
 * Tests the conversion between written times and a local clock in both directions. as_local() adds
 * the zone's offset to a time that names no zone, and as_readable() turns a zoned time into local
 * wording, so each returns nothing for the other's input. clock_in() supplies a fixed zone, locale
 * and hour setting, which keeps the results independent of the machine, while the last test reads
 * the real clock settings.
 */
#include "core/src/actions/local_time.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace tervo::actions {
namespace {

// The values are copied into the function, so it can outlive the arguments. An hour cycle of 2
// leaves the choice to the locale, and 1 forces 24 hours.
ClockFn clock_in(std::string zone, std::string locale = "en_US@calendar=gregorian", std::uint8_t hour_cycle = 2) {
  return [=] { return LocalClock{zone, locale, hour_cycle}; };
}

TEST(LocalTime, TreatAsLocalWritesTheZoneOffset) {
  struct Case {
    std::string zone;
    std::string text;
    std::optional<std::string> out;
  };
  // The offset is the one in force on that date: New York gets -04:00 in July because of summer
  // time. Missing seconds are written as 00, and a fraction is kept as given.
  const std::vector<Case> cases = {
      {"Europe/Berlin", "2026-11-23 18:30", "2026-11-23T18:30:00+01:00"},
      {"Europe/Berlin", "2026-11-23T18:30:00.250", "2026-11-23T18:30:00.250+01:00"},
      {"America/New_York", "2026-07-01 08:00", "2026-07-01T08:00:00-04:00"},
      {"Asia/Kolkata", "2026-11-23 18:30", "2026-11-23T18:30:00+05:30"},
      // Skipped by the spring change, repeated by the autumn one.
      {"Europe/Berlin", "2026-03-29 02:30", std::nullopt},
      {"Europe/Berlin", "2026-10-25 02:30", std::nullopt},
      // A zone is already named.
      {"Europe/Berlin", "2026-11-23T18:30:00+02:00", std::nullopt},
      {"Europe/Berlin", "2026-11-23T18:30:00Z", std::nullopt},
      {"Europe/Berlin", "1795451400", std::nullopt},
      {"Europe/Berlin", "not a time", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(as_local(clock_in(c.zone), c.text), c.out) << c.zone << " " << c.text;
}

TEST(LocalTime, ConvertToLocalReadsOnlyZonedTimes) {
  const auto berlin = clock_in("Europe/Berlin");
  auto zulu = as_readable(berlin, "2026-11-23T16:30:00Z");
  ASSERT_TRUE(zulu);
  EXPECT_NE(zulu->find("2026"), std::string::npos) << *zulu;
  // 16:30 UTC is 17:30 in Berlin, or 5:30 on a 12-hour clock. Neither "16:30" nor "17:30" contains
  // "5:30", so this proves both the shift and the hour form while leaving the rest of the wording
  // open.
  EXPECT_NE(zulu->find("5:30"), std::string::npos) << *zulu;
  // The number is the same instant in Unix seconds.
  EXPECT_EQ(as_readable(berlin, "1795451400"), zulu);
  EXPECT_EQ(as_readable(berlin, "2026-11-23 18:30"), std::nullopt);
  // Seconds appear only when the local time has them.
  auto with_seconds = as_readable(berlin, "2026-11-23T16:30:07Z");
  ASSERT_TRUE(with_seconds);
  EXPECT_NE(with_seconds->find(":07"), std::string::npos) << *with_seconds;
  // The forced 24-hour clock writes 17, the 12-hour one 5.
  auto h24 = as_readable(clock_in("Europe/Berlin", "en_US@calendar=gregorian", 1), "2026-11-23T16:30:00Z");
  ASSERT_TRUE(h24);
  EXPECT_NE(h24->find("17:30"), std::string::npos) << *h24;
  auto german = as_readable(clock_in("Europe/Berlin", "de_DE@calendar=gregorian"), "2026-11-23T16:30:00Z");
  ASSERT_TRUE(german);
  EXPECT_NE(german->find("17:30"), std::string::npos) << *german;
}

TEST(LocalTime, LocaleIdentifiers) {
  // The language, with its script, comes from the first argument. The region comes from the second
  // if it has one, so AT replaces CH here; otherwise the first keeps its own. Without a first
  // argument the second is returned unchanged, with no calendar added.
  EXPECT_EQ(locale_identifier("de-CH", "en_AT@calendar=gregorian"), "de_AT@calendar=gregorian");
  EXPECT_EQ(locale_identifier("de", "en"), "de@calendar=gregorian");
  EXPECT_EQ(locale_identifier("zh-Hant", "en_TW"), "zh_Hant_TW@calendar=gregorian");
  EXPECT_EQ(locale_identifier("de_CH", "fr"), "de_CH@calendar=gregorian");
  EXPECT_EQ(locale_identifier(std::nullopt, "fr_FR"), "fr_FR");
}

TEST(LocalTime, TheCurrentClockFollowsTz) {
  // ctest pins TZ=UTC for every test.
  const char* tz = std::getenv("TZ");
  if (!tz || std::string_view(tz) != "UTC") GTEST_SKIP() << "TZ is not pinned to UTC";
  const auto clock = LocalClock::current();
  EXPECT_TRUE(clock.time_zone == "UTC" || clock.time_zone == "Etc/UTC") << clock.time_zone;
  // A zero offset is written as +00:00, not as Z.
  EXPECT_EQ(as_local(&LocalClock::current, "2026-11-23 18:30"),
            std::optional<std::string>("2026-11-23T18:30:00+00:00"));
}

}  // namespace
}  // namespace tervo::actions
