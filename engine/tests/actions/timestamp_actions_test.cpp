/*
 * Pins the behaviour of the two timestamp actions and of the parsing and calendar functions
 * beneath them. Text goes through parse_timestamp, which accepts Unix epochs and ISO date-times,
 * to an instant in milliseconds, and iso_from_epoch_ms writes such an instant back as text. The
 * tests start with the catalogue entries, go on to the helpers and end with what each action
 * offers and produces. An offer depends on a timestamp signal in the detection, while a transform
 * is also run without one. Expected instants are written out as numbers, so the calendar code is
 * not checked against itself.
 */
#include <gtest/gtest.h>

#include "engine/src/actions/normalize_timestamp.h"
#include "engine/src/actions/to_unix_timestamp.h"
#include "engine/tests/actions/text_action_support.h"

namespace tervo::engine::actions {
namespace {

using namespace testing;
using namespace normalize_timestamp;
using to_unix_timestamp::ToUnixTimestampAction;

Detection timestamp_signal(double confidence = 0.9) { return detection({signal("timestamp", confidence)}); }

TEST(TimestampActions, CatalogueEntries) {
  const NormalizeTimestampAction n;
  EXPECT_EQ(n.id(), "normalize-timestamp");
  EXPECT_EQ(n.catalog_label(), "Convert to ISO 8601 UTC");
  EXPECT_EQ(n.description(), "Convert a date or time into ISO 8601 in UTC.");
  EXPECT_EQ(n.category(), ActionCategory::Format);
  EXPECT_EQ(n.action_ids(), std::vector<std::string>{"normalize-timestamp"});
  EXPECT_TRUE(n.keeps_document());
  EXPECT_EQ(n.output_destroys(), OutputDestroys::none());
  // The first two examples are the same instant: 18:30 at two hours ahead of UTC is 16:30 UTC,
  // which is 1795451400 seconds. The third has no zone, so its clock time is kept as it stands and
  // its label says so.
  const std::vector<ActionExample> n_examples{
      {"normalize-timestamp", "Convert to ISO 8601 UTC", "2026-11-23T18:30:00+02:00", "2026-11-23T16:30:00.000Z"},
      {"normalize-timestamp", "Convert to ISO 8601 UTC", "1795451400", "2026-11-23T16:30:00.000Z"},
      {"normalize-timestamp", "Treat as UTC", "2026-11-23 18:30", "2026-11-23T18:30:00.000Z"},
  };
  EXPECT_EQ(n.examples(), n_examples);
  expect_examples_hold(n, timestamp_signal());

  const ToUnixTimestampAction u;
  EXPECT_EQ(u.id(), "to-unix-timestamp");
  EXPECT_EQ(u.catalog_label(), "Convert to Unix timestamp");
  EXPECT_EQ(u.description(), "Convert a date and time with a time zone into a Unix timestamp.");
  EXPECT_EQ(u.category(), ActionCategory::Format);
  EXPECT_TRUE(u.keeps_document());
  EXPECT_EQ(u.examples(), (std::vector<ActionExample>{{"to-unix-timestamp", "Convert to Unix timestamp",
                                                       "2026-11-23T16:30:00Z", "1795451400"}}));
  expect_examples_hold(u, timestamp_signal());
}

TEST(TimestampActions, CalendarArithmetic) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // Thirty years of 365 days make 10950, the leap days from 1972 to 1996 add 7, and January and
  // February of the leap year 2000 add 60, which gives 11017.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11'017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(iso_from_epoch_ms(0), "1970-01-01T00:00:00.000Z");
  // One millisecond before the epoch belongs to the previous day. Division that rounds towards
  // zero would give day 0 and a negative time of day, so the split into days has to round down.
  EXPECT_EQ(iso_from_epoch_ms(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(iso_from_epoch_ms(1'795'451'400'000), "2026-11-23T16:30:00.000Z");
  EXPECT_EQ(iso_from_epoch_ms(951'782'400'000), "2000-02-29T00:00:00.000Z");
  // The first number is the start of year 1, and taking one day of 86'400'000 ms from it reaches
  // the last day of year 0.
  EXPECT_EQ(iso_from_epoch_ms(-62'135'596'800'000 - 86'400'000), "0000-12-31T00:00:00.000Z");
  // Goes back 731 days from the start of year 1: 366 for year 0, which counts as a leap year, and
  // 365 for the year before. The minus sign takes one of the four places of the year.
  EXPECT_EQ(iso_from_epoch_ms(-62'198'755'200'000), "-001-01-01T00:00:00.000Z");
  // Round trips through the reader.
  for (std::string_view t : {"2024-02-29T10:00Z", "1900-03-01T00:00:00.999Z", "9999-12-31T23:59:59.999Z"}) {
    // The round trip compares instants and not text, because the writer adds seconds and
    // milliseconds that the input may lack, as in 2024-02-29T10:00Z.
    const auto parsed = parse_iso_datetime(t);
    ASSERT_TRUE(parsed) << t;
    EXPECT_EQ(parse_iso_datetime(iso_from_epoch_ms(parsed->instant))->instant, parsed->instant) << t;
  }
}

TEST(TimestampActions, ParseIsoDatetime) {
  using Z = TimestampZone;
  // The last field of an expected value is true when the text has a fraction, and the instant is
  // in milliseconds. An offset is subtracted, so 18:30 at -05:30 becomes midnight UTC of the next
  // day, and a missing zone reads the clock as UTC but is marked None. A short fraction is padded,
  // .12 giving 120 ms. Refused are 29 February 1900, as that century year is no leap year, hour
  // 24, a fraction without seconds, an offset without a colon and surrounding blanks.
  const struct {
    std::string_view text;
    std::optional<ParsedTimestamp> parsed;
  } cases[] = {
      {"2026-11-23T18:30:00.5Z", ParsedTimestamp{1'795'458'600'500, Z::Utc, true}},
      {"2026-11-23T18:30:00.1234Z", ParsedTimestamp{1'795'458'600'123, Z::Utc, true}},
      {"2026-11-23T18:30:00.123456Z", ParsedTimestamp{1'795'458'600'123, Z::Utc, true}},
      {"2026-11-23T18:30:00.12Z", ParsedTimestamp{1'795'458'600'120, Z::Utc, true}},
      {"2026-11-23T18:30", ParsedTimestamp{1'795'458'600'000, Z::None, false}},
      {"2026-11-23 18:30:00", ParsedTimestamp{1'795'458'600'000, Z::None, false}},
      {"2026-11-23T18:30:00-05:30", ParsedTimestamp{1'795'478'400'000, Z::Offset, false}},
      {"2026-11-23T18:30:00+02:00", ParsedTimestamp{1'795'451'400'000, Z::Offset, false}},
      {"2024-02-29T10:00Z", ParsedTimestamp{1'709'200'800'000, Z::Utc, false}},
      {"2000-02-29T00:00", ParsedTimestamp{951'782'400'000, Z::None, false}},
      {"1900-02-29T00:00", std::nullopt},
      {"2026-02-29T10:00", std::nullopt},
      {"2026-04-31T10:00", std::nullopt},
      {"2026-11-23", std::nullopt},
      {"2026-11-23T24:00", std::nullopt},
      {"2026-11-23T18:30.5", std::nullopt},
      {"2026-11-23T18:30:00+20:00", std::nullopt},
      {"2026-11-23T18:30:00+0200", std::nullopt},
      {" 2026-11-23T18:30", std::nullopt},
      {"1795451400", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso_datetime(c.text), c.parsed) << c.text;
}

TEST(TimestampActions, UnixEpochs) {
  // Ten digits are taken as seconds and thirteen as milliseconds. Nine or eleven digits are
  // refused, and so is a ten-digit number that is too large, such as 2795451400.
  EXPECT_TRUE(is_unix_epoch("1795451400"));
  EXPECT_TRUE(is_unix_epoch("1795451400000"));
  EXPECT_FALSE(is_unix_epoch("179545140"));
  EXPECT_FALSE(is_unix_epoch("2795451400"));
  EXPECT_FALSE(is_unix_epoch("17954514000"));
  EXPECT_FALSE(is_unix_epoch(" 1795451400"));
  EXPECT_EQ(parse_i64("-42"), -42);
  EXPECT_EQ(parse_i64("+42"), 42);
  EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
  // The lowest value has a magnitude one above INT64_MAX, so reading the digits as a positive
  // number and negating afterwards would overflow.
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  // One past the maximum gives no value instead of wrapping round to a negative number.
  EXPECT_EQ(parse_i64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_i64("12a"), std::nullopt);
  EXPECT_EQ(parse_i64("-"), std::nullopt);
}

TEST(TimestampActions, ParseTimestamp) {
  using Z = TimestampZone;
  // Unlike is_unix_epoch and parse_iso_datetime, this entry point accepts blanks around the text.
  // Epoch seconds are multiplied by 1000, so 1795451400 and 1795451400000 give the same instant
  // and differ in the last field, which is true for the millisecond form. A second line of text
  // makes the whole input unreadable.
  const struct {
    std::string_view text;
    std::optional<ParsedTimestamp> parsed;
  } cases[] = {
      {"1795451400", ParsedTimestamp{1'795'451'400'000, Z::Utc, false}},
      {" 1795451400000\n", ParsedTimestamp{1'795'451'400'000, Z::Utc, true}},
      {"2026-11-23 18:30", ParsedTimestamp{1'795'458'600'000, Z::None, false}},
      {"2026-11-23T18:30:00.5+01:00", ParsedTimestamp{1'795'455'000'500, Z::Offset, true}},
      {"2026-11-23", std::nullopt},
      {"2026-02-29T10:00", std::nullopt},
      {"2795451400", std::nullopt},
      {"2026-11-23T18:30\nsecond line", std::nullopt},
      {"later", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.text), c.parsed) << c.text;
}

TEST(TimestampActions, NormalizeOffer) {
  const NormalizeTimestampAction p;
  // A missing label means that no draft is expected. Text that already ends in Z gets none, since
  // it is in UTC, and a date without a time gets none either.
  const struct {
    std::string_view text;
    std::optional<std::string_view> label;
  } cases[] = {
      {"1795451400", "Convert to ISO 8601 UTC"},
      {"1795451400000", "Convert to ISO 8601 UTC"},
      {"2026-11-23T18:30:00+02:00", "Convert to ISO 8601 UTC"},
      {"2026-11-23T18:30", "Treat as UTC"},
      {"  2026-11-23T18:30\n", "Treat as UTC"},
      {"2026-11-23T18:30:00Z", std::nullopt},
      {"2026-11-23", std::nullopt},
      {"2026-02-29T10:00", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto d = drafts(p, c.text, timestamp_signal());
    if (!c.label) {
      EXPECT_TRUE(d.empty()) << c.text;
      continue;
    }
    // Stops the test before d[0] is read from an empty list.
    ASSERT_EQ(d.size(), 1u) << c.text;
    EXPECT_EQ(d[0], (ProviderActionDraft{"normalize-timestamp", std::string(*c.label), 40, false}));
  }
  // The first timestamp signal must be strong enough.
  EXPECT_TRUE(offered(p, "1795451400", timestamp_signal(0.79)).empty());
  EXPECT_TRUE(offered(p, "1795451400").empty());
  // The timestamp signal need not come first among the formats: a stronger json signal ahead of it
  // does not prevent the offer.
  EXPECT_EQ(offered(p, "1795451400", detection({signal("json", 0.95), signal("timestamp", 0.85)})).size(), 1u);
}

TEST(TimestampActions, NormalizeTransform) {
  const NormalizeTimestampAction p;
  // Unreadable input comes back unchanged together with a message, and a date without a time comes
  // back trimmed and without one.
  const struct {
    std::string_view text;
    TransformOutput out;
  } cases[] = {
      {"1795451400", {"2026-11-23T16:30:00.000Z", {}}},
      {" 1795451400000\n", {"2026-11-23T16:30:00.000Z", {}}},
      {"2026-11-23T18:30:00.5Z", {"2026-11-23T18:30:00.500Z", {}}},
      {"2026-11-23T18:30:00-05:30", {"2026-11-24T00:00:00.000Z", {}}},
      {"2026-11-23 18:30", {"2026-11-23T18:30:00.000Z", {}}},
      {" 2026-11-23 \n", {"2026-11-23", {}}},
      {"2026-02-29T10:00", {"2026-02-29T10:00", {"normalize-timestamp: could not parse timestamp"}}},
      {"soon", {"soon", {"normalize-timestamp: could not parse timestamp"}}},
  };
  // Since apply reports a failed transform, this also proves that unreadable text is a successful
  // result with a message and not an error.
  for (const auto& c : cases) EXPECT_EQ(apply(p, "normalize-timestamp", c.text), c.out) << c.text;
}

TEST(TimestampActions, ToUnixOfferAndTransform) {
  const ToUnixTimestampAction p;
  // Full confidence rules out a weak signal as the cause of the refusals below, which must then
  // come from the text: no zone, already an epoch, or no time of day.
  const Detection d = timestamp_signal(1.0);
  EXPECT_EQ(drafts(p, "2026-11-23T18:30:00Z", d),
            (std::vector<ProviderActionDraft>{{"to-unix-timestamp", "Convert to Unix timestamp", 39, false}}));
  EXPECT_EQ(offered(p, "2026-11-23T18:30:00+02:00\n", d).size(), 1u);
  EXPECT_TRUE(offered(p, "2026-11-23T18:30", d).empty());
  EXPECT_TRUE(offered(p, "1795451400", d).empty());
  EXPECT_TRUE(offered(p, "2026-11-23", d).empty());
  EXPECT_TRUE(offered(p, "2026-11-23T18:30:00Z").empty());

  // Whole seconds come out as seconds and a fraction switches the result to milliseconds, so half
  // a second before 1970 is -500 while a full second before is -1. Midnight at +01:00 lies an hour
  // before midnight UTC, which makes the 1900 value 3600 lower than that of the same clock time in
  // UTC. The two messages tell a missing zone from text that could not be read.
  const struct {
    std::string_view text;
    TransformOutput out;
  } cases[] = {
      {"2026-11-23T16:30:00Z", {"1795451400", {}}},
      {"2026-11-23T18:30:00.5Z", {"1795458600500", {}}},
      {"1969-12-31T23:59:59Z", {"-1", {}}},
      {"1969-12-31T23:59:59.5Z", {"-500", {}}},
      {"1900-01-01T00:00:00+01:00", {"-2208992400", {}}},
      {"2026-11-23T18:30", {"2026-11-23T18:30", {"to-unix-timestamp: timestamp has no time zone"}}},
      {"2026-11-23", {"2026-11-23", {"to-unix-timestamp: could not parse timestamp"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(apply(p, "to-unix-timestamp", c.text), c.out) << c.text;
}

}  // namespace
}  // namespace tervo::engine::actions
