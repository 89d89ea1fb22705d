/*
 * Tests the action that turns a list of numbers into count, sum, min, max, mean and median. The
 * parsing and formatting helpers are checked directly, so a failure there points to the faulty
 * step. The action itself then runs through the shared test support, which covers its catalogue
 * entry, its output with the note, and when it is offered.
 */
#include "engine/src/actions/summarize_numbers.h"

#include <gtest/gtest.h>

#include "engine/tests/actions/text_action_support.h"

namespace tervo::engine::actions {
namespace {

using namespace testing;
using namespace summarize_numbers;
using Values = std::vector<double>;

TEST(SummarizeNumbers, CatalogueEntry) {
  const SummarizeNumbersAction p;
  expect_single_action_entry(p, {"summarize-numbers", "Summarize numbers",
                                 "Turn a list of numbers into count, sum, min, max, mean, and median.",
                                 ActionCategory::Data, false, 44, false});
  EXPECT_EQ(p.output_destroys(), OutputDestroys::all());
  // The even count makes the median an average: sorted, the input is 4, 7, 12, 31, so (7 + 12) / 2
  // = 9.5, while the mean is 54 / 4 = 13.5.
  EXPECT_EQ(p.examples(),
            (std::vector<ActionExample>{{"summarize-numbers", "Summarize numbers", "12\n7\n31\n4",
                                         "Count:  4\nSum:    54\nMin:    4\nMax:    31\nMean:   13.5\nMedian: 9.5"}}));
  EXPECT_EQ(apply(p, "summarize-numbers", "12\n7\n31\n4").messages, std::vector<std::string>{"Summarized 4 numbers"});
}

TEST(SummarizeNumbers, Lists) {
  const struct {
    std::string_view text;
    // No value means the whole text is refused: one bad token, as in "12 apples 7", discards the
    // good ones, and a lone "42" is no list. A comma may separate or mark decimals: "1,5,3" gives
    // three numbers, but "1,5 2,5 3" gives 1.5, 2.5 and 3.
    std::optional<Values> values;
  } cases[] = {
      {"1, 2, 3", Values{1, 2, 3}},
      {"1,5; 2,25", Values{1.5, 2.25}},
      {"1,5,3", Values{1, 5, 3}},
      {"$1,234.50\n$99", Values{1234.5, 99}},
      {"50% | 25%", Values{50, 25}},
      {"-5 5", Values{-5, 5}},
      {".5 .25", Values{0.5, 0.25}},
      {"1e3 2", Values{1000, 2}},
      {"1.234,56\n-2,5", Values{1234.56, -2.5}},
      {"€3,50; €4", Values{3.5, 4}},
      {"  7\u00A0\u3000 8  ", Values{7, 8}},
      {"+1 -2.5E-1", Values{1, -0.25}},
      {"42", std::nullopt},
      {"12 apples 7", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1 2x", std::nullopt},
      {"", std::nullopt},
      {"1,5 2,5 3", Values{1.5, 2.5, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number_list(c.text), c.values) << c.text;
}

TEST(SummarizeNumbers, Values) {
  EXPECT_EQ(parse_value("$1,234.50"), 1234.5);
  EXPECT_EQ(parse_value("-£5"), -5);
  EXPECT_EQ(parse_value("12%"), 12);
  EXPECT_EQ(parse_value("abc"), std::nullopt);
  // The _eu variant swaps the roles of the marks: the dot groups thousands and the comma starts
  // the decimals, so the comma cannot be a separator there.
  EXPECT_EQ(parse_value_eu("-1.234,5"), -1234.5);
  EXPECT_EQ(parse_value_eu("€7"), 7);
  EXPECT_TRUE(is_separator(U'|'));
  EXPECT_TRUE(is_separator(U','));
  EXPECT_FALSE(is_separator_eu(U','));
  EXPECT_TRUE(is_separator_eu(0x2029));
  EXPECT_FALSE(is_separator(U'x'));
}

// Results keep at most six decimals without trailing zeros, so 1e-7 becomes "0". Negative zero
// loses its sign, and large whole numbers are written without an exponent.
TEST(SummarizeNumbers, FormatNum) {
  const struct {
    double x;
    std::string_view text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {13.5, "13.5"},
      {1.0 / 3, "0.333333"},
      {-7, "-7"},
      {1e15, "1000000000000000"},
      {2.5e15, "2500000000000000"},
      {0.1234567, "0.123457"},
      {1e-7, "0"},
      {123456789012345.0, "123456789012345"},
      {-0.5, "-0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_num(c.x), c.text) << c.x;
}

TEST(SummarizeNumbers, Transform) {
  const SummarizeNumbersAction p;
  const struct {
    std::string_view in;
    std::string_view out;
    std::string_view note;
  } cases[] = {
      {"1, 2, 3", "Count:  3\nSum:    6\nMin:    1\nMax:    3\nMean:   2\nMedian: 2", "Summarized 3 numbers"},
      {"$1,234.50\n$99", "Count:  2\nSum:    1333.5\nMin:    99\nMax:    1234.5\nMean:   666.75\nMedian: 666.75",
       "Summarized 2 numbers"},
      {"-5 5", "Count:  2\nSum:    0\nMin:    -5\nMax:    5\nMean:   0\nMedian: 0", "Summarized 2 numbers"},
      {"0.1 0.2", "Count:  2\nSum:    0.3\nMin:    0.1\nMax:    0.2\nMean:   0.15\nMedian: 0.15",
       "Summarized 2 numbers"},
  };
  for (const auto& c : cases) {
    // Text and note are compared exactly, label padding included. For "0.1 0.2" the binary sum is
    // slightly above 0.3, so this row relies on the rounding in the output.
    EXPECT_EQ(apply(p, "summarize-numbers", c.in), (TransformOutput{std::string(c.out), {std::string(c.note)}}))
        << c.in;
  }
  // Refused input comes back unchanged, with a note naming the action.
  EXPECT_EQ(apply(p, "summarize-numbers", "12 apples 7"),
            (TransformOutput{"12 apples 7", {"summarize-numbers: not a list of numbers"}}));
  EXPECT_TRUE(offered(p, "42").empty());
  EXPECT_EQ(offered(p, "1 2"), std::vector<std::string>{"summarize-numbers"});
}

}  // namespace
}  // namespace tervo::engine::actions
