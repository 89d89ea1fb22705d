#include "engine/src/detectors/csv_detector.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tests/detectors/detector_test_support.h"

namespace tervo::engine::detectors {
namespace {

using csv_detector::best_reading;
using csv_detector::split_records;
using testing::check_table;
using testing::Expected;
using testing::kPlain;
using testing::none;
using testing::repeat_lines;
using testing::Row;
using testing::signal;
using testing::Source;

using Records = std::vector<std::string_view>;

TEST(CsvDetector, Table) {
  const Source& plain = kPlain;
  const Source prose{{ContentKind::PlainText, ContentKind::Prose}, std::nullopt};
  const std::string ten_by_five = repeat_lines("a,b,c,d,e", 10);
  const std::string nine_of_ten = repeat_lines("a,b,c", 9) + "\nx,y";
  const std::string quoted_break = "name,note\n\"x\",\"line1\nline2\"\ny,z";
  const std::vector<Row> rows = {
      {"a,b\nc,d", plain, signal(0.5)},
      {ten_by_five, plain, signal(0.9)},
      {ten_by_five, Source{{}, "data.csv"}, signal(0.95)},
      {"a\tb\tc\n1\t2\t3\n4\t5\t6", Source{{}, "table.TSV - Numbers"}, signal(0.85)},
      {"a;b;c;d;e\n1;2;3;4;5\n6;7;8;9;0\n1;1;1;1;1\n2;2;2;2;2", plain, signal(0.85)},
      {"a,b\nc,d", Source{{ContentKind::Table}, std::nullopt}, signal(0.6)},
      // Nine of ten records consistent.
      {nine_of_ten, plain, signal(0.7)},
      // Three of four records with the mode: accepted at the lowest score.
      {"a,b\nc,d\ne,f\ng", plain, signal(0.35)},
      // Two of three: refused.
      {"a,b\nc,d\ne", plain, none()},
      // Empty last column throughout.
      {"a,\nb,\nc,", plain, none()},
      // Brackets outside quotes read as code; inside quotes they are fine.
      {"a,[b]\nc,d", plain, none()},
      {"f(x) {,\nreturn 1,}", plain, none()},
      {"a,\"[b]\"\nc,d", plain, signal(0.5)},
      // A Markdown table is never pipe-separated; plain pipe rows are.
      {"| a | b |\n|---|---|\n| 1 | 2 |", plain, none()},
      {"a|b\nc|d", plain, signal(0.5)},
      // A quoted line break: one record per row, or per line for prose sources.
      {quoted_break, plain, signal(0.55)},
      {quoted_break, prose, signal(0.35)},
      // One record, one column, blank.
      {"just one line", plain, none()},
      {"one\ntwo\nthree", plain, none()},
      {"  \n ", plain, none()},
  };
  const CsvDetector detector;
  check_table(detector, rows);
}

TEST(CsvDetector, SplitRecords) {
  struct Case {
    std::string text;
    char delimiter;
    bool quoted;
    Records records;
  };
  const std::vector<Case> cases = {
      {"a,b\r\nc,d", ',', false, {"a,b", "c,d"}},
      {"a,b\n", ',', false, {"a,b"}},
      {"a,b\n", ',', true, {"a,b", ""}},
      {"", ',', true, {""}},
      {"x,\"1\n2\",y\nz", ',', true, {"x,\"1\n2\",y", "z"}},
      {"x,\"say \"\"hi\"\"\nthere\"\nz", ',', true, {"x,\"say \"\"hi\"\"\nthere\"", "z"}},
      // A quote opens a field only at a field start.
      {"a\"b\nc\"d", ',', true, {"a\"b", "c\"d"}},
      // Unterminated quoted field: the plain lines.
      {"a,\"b\nc,d", ',', true, {"a,\"b", "c,d"}},
      // Tab: the closing quote must be followed by a tab or a line break.
      {"\"a\nb\"\tc\nd\te", '\t', true, {"\"a\nb\"\tc", "d\te"}},
      {"\"a\"b\tc\nd\te", '\t', true, {"\"a\"b\tc", "d\te"}},
      {"\"a\nb\tc\nd", '\t', true, {"\"a", "b\tc", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_records(c.text, c.delimiter, c.quoted), c.records);
  }
}

TEST(CsvDetector, BestReading) {
  struct Case {
    std::string text;
    bool lines_only;
    char delimiter;
    std::size_t columns;
    std::size_t consistent;
    std::size_t records;
  };
  const std::vector<Case> cases = {
      // More columns wins between equally consistent readings; "," wins a tie.
      {"a;b;c,d\ne;f;g,h", false, ';', 3, 2, 2},
      {"a;b,c\nd;e,f", false, ',', 2, 2, 2},
      // A higher ratio wins over more columns, even from a later delimiter.
      {"a,b,c;d\ne,f,g;h\ni,j,k;l\nm;n", false, ';', 2, 4, 4},
      // The mode is the most frequent field count.
      {"a,b\nc,d\ne,f\ng,h,i", false, ',', 2, 3, 4},
      // Blank records are left out.
      {"a,b\n\n  \nc,d", false, ',', 2, 2, 2},
      // Quoted line breaks follow the flag.
      {"name,note\n\"x\",\"line1\nline2\"\ny,z", false, ',', 2, 3, 3},
      {"name,note\n\"x\",\"line1\nline2\"\ny,z", true, ',', 2, 3, 4},
      // A tab-field quote whose closing quote is followed by a letter is an
      // ordinary character and hides no tab.
      {"x\t\"a\tb\"c\td\n1\t2\t3\t4", false, '\t', 4, 2, 2},
      {"\"a b\"\tc\n1\t2", false, '\t', 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reading = best_reading(c.text, c.lines_only);
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->delimiter, c.delimiter);
    EXPECT_EQ(reading->columns, c.columns);
    EXPECT_EQ(reading->consistent_rows, c.consistent);
    EXPECT_EQ(reading->records.size(), c.records);
  }
  EXPECT_FALSE(best_reading("a,b\nc,d\ne", false));        // 2 of 3
  EXPECT_FALSE(best_reading("\"a\tb\"\tc\n1\t2", false));  // a tab inside quotes splits
  EXPECT_FALSE(best_reading("single,line", false));
  EXPECT_FALSE(best_reading("| a | b |\n| --- | --- |\n| 1 | 2 |", false));
  const auto pipes = best_reading("a|b\nc|d", false);
  ASSERT_TRUE(pipes);
  EXPECT_EQ(pipes->delimiter, '|');
}

}  // namespace
}  // namespace tervo::engine::detectors
