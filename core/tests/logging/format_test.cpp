/*
 * Checks how a log record becomes one text line: timestamp, padded level, last segment of the
 * target, message, then key=value fields. line_for() runs the formatter with a fixed clock, so
 * whole lines can be compared, and message_line() wraps a lone message for it. The other tests
 * call the helpers for timestamps, quoting, optional values, floats and panic messages directly.
 */
#include "core/src/logging/format.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tervo::logging::format {
namespace {

constexpr std::int64_t kMarch1 = 1772352902042;  // 2026-03-01T08:15:02.042Z

std::string line_for(log::Level level, std::string_view target, std::span<const Field> fields) {
  std::string out;
  // The clock is passed in as a callable; a constant one makes the first 24 characters the same on
  // every run.
  TervoFormat([] { return kMarch1; }).format(Record{level, target, fields}, out);
  return out;
}

std::string message_line(log::Level level, std::string_view target, std::string_view message) {
  const Field f{"message", message};
  // The span points at the local field, which is enough because the line is finished before this
  // returns.
  return line_for(level, target, {&f, 1});
}

TEST(LogFormat, RecordLine) {
  EXPECT_EQ(message_line(log::Level::Warn, "tervo_lib::capture", "capture.skipped app=Safari"),
            "2026-03-01T08:15:02.042Z  WARN   capture    capture.skipped app=Safari\n");

  struct Case {
    log::Level level;
    std::string_view target;
    std::string_view message;
    std::string_view after_timestamp;
  };
  // The level is padded to five characters and the segment to ten, with two spaces around the
  // level and one before the body. "db" thus gets eight spaces of fill, while "window_bounds" with
  // its 13 characters is neither padded nor cut.
  const Case cases[] = {
      {log::Level::Info, "renderer", "ui.ready", "  INFO   renderer   ui.ready\n"},
      {log::Level::Error, "process", "x", "  ERROR  process    x\n"},
      {log::Level::Debug, "tervo_lib::window_bounds", "saved", "  DEBUG  window_bounds saved\n"},
      {log::Level::Trace, "a::b::c", "t", "  TRACE  c          t\n"},
      // No body: the line ends after the padded segment.
      {log::Level::Info, "tervo_lib::db", "", "  INFO   db        \n"},
      // Exactly ten characters: no fill, one space before the body.
      {log::Level::Info, "tervo_lib::abcdefghij", "m", "  INFO   abcdefghij m\n"},
      // Padding counts characters, not bytes.
      {log::Level::Info, "x::\xc3\xa4pfel", "m", "  INFO   \xc3\xa4pfel      m\n"},
  };
  for (const auto& c : cases) {
    const auto line = message_line(c.level, c.target, c.message);
    // The timestamp takes 24 characters; a shorter line would make substr() throw, so the test
    // stops here instead.
    ASSERT_GE(line.size(), 24u) << c.target;
    EXPECT_EQ(line.substr(24), c.after_timestamp) << c.target;
  }
}

TEST(LogFormat, MessageIsWrittenAsGiven) {
  // Call sites quote embedded values themselves; a raw line feed stays one.
  EXPECT_EQ(message_line(log::Level::Info, "tervo_lib::x", "a\nb").substr(24), "  INFO   x          a\nb\n");
}

TEST(LogFormat, Timestamps) {
  EXPECT_EQ(timestamp_at(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(timestamp_at(kMarch1), "2026-03-01T08:15:02.042Z");
  // This value and the next are the last and first milliseconds that a four-digit year can show.
  EXPECT_EQ(timestamp_at(253402300799999), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(timestamp_at(-62167219200000), "0000-01-01T00:00:00.000Z");
  // One millisecond before the epoch belongs to the previous day, so the division into days must
  // round down, not toward zero.
  EXPECT_EQ(timestamp_at(-1), "1969-12-31T23:59:59.999Z");
  const auto now = timestamp_now();
  // The current time is unknown, so only its shape is checked; the length comes first because
  // fixed positions are read next.
  ASSERT_EQ(now.size(), 24u);
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now[19], '.');
  EXPECT_EQ(now.back(), 'Z');
}

TEST(LogFormat, QuoteValue) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // A value stays bare only if it is non-empty and made of ASCII letters, digits and marks such as
  // + - . / : @ _. Everything else is quoted, with quotes, backslashes and control characters
  // escaped. The byte 0x7f and UTF-8 text bring quotes but are written unchanged. The case holding
  // a zero byte passes its length, since a plain literal would end there.
  const Case cases[] = {
      {"Safari", "Safari"},
      {"a+b-c.d/e:f@g_h09", "a+b-c.d/e:f@g_h09"},
      {"/home/user/file.txt", "/home/user/file.txt"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"k=v", "\"k=v\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"a\nb\rc\td\be\ff", "\"a\\nb\\rc\\td\\be\\ff\""},
      {std::string_view("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"a/b c", "\"a/b c\""},
      {"<non-string panic>", "\"<non-string panic>\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_value(c.in), c.out) << c.in;
    // The logging front end has its own entry point for quoting, which must agree with this one in
    // every case.
    EXPECT_EQ(log::quote_value(c.in), c.out) << c.in;
  }
}

TEST(LogFormat, OptionalValues) {
  EXPECT_EQ(opt_value(std::nullopt), "null");
  EXPECT_EQ(opt_value(true), "true");
  EXPECT_EQ(opt_value(false), "false");
  EXPECT_EQ(opt_text(std::nullopt), "null");
  EXPECT_EQ(opt_text(std::string("Safari")), "Safari");
  EXPECT_EQ(opt_text(std::string("null")), "null");
  // An empty text prints as a pair of quotes, which keeps it apart from an absent one.
  EXPECT_EQ(opt_text(std::string("")), "\"\"");
  EXPECT_EQ(opt_text(std::string("My App")), "\"My App\"");
}

TEST(LogFormat, FieldsOfEveryKind) {
  // The message is written first and without its key. Text values follow the quoting rule, but an
  // Other value goes out as it is, spaces included. The largest unsigned value would come out as
  // -1 if it passed through a signed type.
  const std::vector<Field> fields = {
      {"message", std::string_view("evt.name")},
      {"app", std::string_view("My App")},
      {"plain", std::string_view("word")},
      {"n", std::int64_t{-42}},
      {"u", std::numeric_limits<std::uint64_t>::max()},
      {"f", 1.5},
      {"ok", true},
      {"err", Other{"Os { code: 2 }"}},
  };
  EXPECT_EQ(line_for(log::Level::Info, "tervo_lib::x", fields).substr(24),
            "  INFO   x          evt.name app=\"My App\" plain=word n=-42 u=18446744073709551615 f=1.5 ok=true "
            "err=Os { code: 2 }\n");
}

TEST(LogFormat, BookkeepingValues) {
  // The log.* entries are not printed as fields. They supply the segment, which reads "backend"
  // although the record's own target is "log". The message leads the line even though it comes
  // fifth.
  const std::vector<Field> fields = {
      {"log.target", std::string_view("tervo_lib::backend")},
      {"log.module_path", std::string_view("tervo_lib::backend")},
      {"log.file", std::string_view("backend.cpp")},
      {"log.line", std::uint64_t{12}},
      {"message", Other{"formatted args"}},
      {"k", std::string_view("v")},
  };
  EXPECT_EQ(line_for(log::Level::Warn, "log", fields).substr(24), "  WARN   backend    formatted args k=v\n");

  // Fields without a message; an empty message is left out.
  const std::vector<Field> no_message = {{"message", std::string_view("")}, {"k", std::int64_t{1}}};
  EXPECT_EQ(line_for(log::Level::Info, "t", no_message).substr(24), "  INFO   t          k=1\n");
}

TEST(LogFormat, Floats) {
  struct Case {
    double in;
    std::string_view out;
  };
  // Floats are written out in full without an exponent, and whole numbers carry no decimal point.
  const Case cases[] = {
      {1.5, "1.5"},
      {0.1, "0.1"},
      {100.0, "100"},
      {-0.25, "-0.25"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.in), c.out) << c.out;
  // The largest double has 309 digits before the point, so any fixed buffer must hold at least
  // that many.
  EXPECT_EQ(format_float(std::numeric_limits<double>::max()).size(), 309u);
  // The smallest positive double needs over 300 decimal places; this asks only that some text
  // comes back.
  EXPECT_FALSE(format_float(std::numeric_limits<double>::denorm_min()).empty());
}

TEST(LogFormat, PanicMessage) {
  // The spaces in the message bring the quotes; the single word "boom" below stays bare.
  EXPECT_EQ(panic_message("core/src/app/assembly.cpp:12", "index out of range"),
            "process.panicked location=core/src/app/assembly.cpp:12 msg=\"index out of range\"");
  EXPECT_EQ(panic_message("a.cpp:1", "boom"), "process.panicked location=a.cpp:1 msg=boom");
  EXPECT_EQ(panic_message("a.cpp:1", "<non-string panic>"),
            "process.panicked location=a.cpp:1 msg=\"<non-string panic>\"");
}

}  // namespace
}  // namespace tervo::logging::format
