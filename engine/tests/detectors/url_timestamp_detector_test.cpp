/*
 * Holds two pattern detectors to tables of text, source and expected signal, which check_table
 * runs against a default-built detector. The URL rows separate full addresses, which score 1.0,
 * from bare domains, which score less and gain from what the source prefers. The timestamp rows
 * grade a text by how complete its date and time are. In both tables a match has to cover the
 * whole text apart from surrounding white space.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/detectors/timestamp_detector.h"
#include "engine/src/detectors/url_detector.h"
#include "engine/tests/detectors/detector_test_support.h"

namespace tervo::engine::detectors {
namespace {

using testing::check_table;
using testing::Expected;
using testing::kPlain;
using testing::none;
using testing::Row;
using testing::signal;
using testing::Source;

TEST(UrlDetector, Table) {
  // A source that prefers links and carries no title. It lifts the bare domain "example.com" from
  // 0.7 to 0.8.
  const Source browser{{ContentKind::Link, ContentKind::PlainText}, std::nullopt};
  const std::vector<Row> rows = {
      {"https://example.com/path?q=1#top", kPlain, signal(1.0, true)},
      {"  HTTPS://EXAMPLE.COM\n", kPlain, signal(1.0, true)},
      {"ftp://files.example.org", kPlain, signal(1.0, true)},
      {"https://example.com/a\nsecond line", kPlain, none()},
      {"mailto:someone@example.com", kPlain, none()},
      {"https://exa mple.com", kPlain, none()},
      {"example.com", kPlain, signal(0.7, false)},
      {"example.com", browser, signal(0.8, false)},
      {"sub.example.co.uk/path?x=1#f", kPlain, signal(0.7, false)},
      // File names with a well-known extension are no domains.
      {"README.md", kPlain, none()},
      {"main.go", kPlain, none()},
      {"backup.tar.GZ", kPlain, none()},
      {"report.docx", kPlain, signal(0.7, false)},
      // A version number ends in a digit.
      {"1.2.3", kPlain, none()},
      {"localhost", kPlain, none()},
      {"", kPlain, none()},
  };
  const UrlDetector detector;
  check_table(detector, rows);
}

TEST(TimestampDetector, Table) {
  // A date and time with a zone scores 1.0, without one 0.9, and a date alone 0.8. Bare numbers
  // need ten or thirteen digits and no leading zero, so the eleven digits of "17000000000" give
  // nothing.
  const std::vector<Row> rows = {
      {"2024-01-15T10:30:00Z", kPlain, signal(1.0, true)},
      {"2024-01-15 10:30+02:00", kPlain, signal(1.0, true)},
      {"2024-01-15T10:30:00.123-05:30", kPlain, signal(1.0, true)},
      {"2024-01-15T10:30:00.123", kPlain, signal(0.9, true)},
      {"2024-01-15 23:59", kPlain, signal(0.9, true)},
      {"2024-01-15", kPlain, signal(0.8, true)},
      {"2024-02-31", kPlain, signal(0.8, true)},  // the shape only
      {"1700000000", kPlain, signal(0.85)},
      {"1700000000000", kPlain, signal(0.85)},
      {"  2024-01-15 \n", kPlain, signal(0.8, true)},
      {"2024-13-01", kPlain, none()},
      {"2024-01-15T24:00:00Z", kPlain, none()},
      {"0700000000", kPlain, none()},
      {"17000000000", kPlain, none()},
      {"2024-01-15T10:30:00z", kPlain, none()},
      {"2024-01-15T10:30:00+0200", kPlain, none()},
      {"at 2024-01-15", kPlain, none()},
      {"2024-01-15 is the day", kPlain, none()},
      {"2024-01-15\n10:30", kPlain, none()},
      {"", kPlain, none()},
  };
  const TimestampDetector detector;
  check_table(detector, rows);
  // The text actions' parser relies on format and floor.
  const auto direct = timestamp_detector::recognize("1700000000");
  // Stops the test here on an empty result, since the next lines dereference it.
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->format, "timestamp");
  EXPECT_GE(direct->confidence, 0.8);
}

}  // namespace
}  // namespace tervo::engine::detectors
