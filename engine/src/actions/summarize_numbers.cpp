/*
 * Reads a text as a list of numbers and turns it into six labelled lines of statistics.
 * parse_number_list lets decide_style choose point or comma decimals, then gives parse_list the
 * pattern, separator test and reader that belong together. parse_list walks the matches and
 * accepts the text only if nothing but separators lies around them. suggest and transform both
 * start from parse_number_list, so the action is offered for exactly the texts that transform can
 * summarize.
 */
#include "engine/src/actions/summarize_numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "engine/src/actions/text_local.h"
#include "engine/src/text/money.h"

namespace tervo::engine::actions::summarize_numbers {

using namespace text_local;

// The \n after each pattern comment ends it; in verbose mode a comment without one would swallow
// the rest of the pattern. The grouped form stands before the plain one, so 1,234 is tried as one
// number before the match settles for 1.
const LazyRegex NUMBER_RE(
    "(?x)\n"
    "        [-+]?                                  # sign\n"
    "        [$€£¥¢]?                                # currency\n"
    "        (?:\n"
    "            \\d{1,3}(?:,\\d{3})+(?:\\.\\d+)?        # grouped thousands, opt fraction\n"
    "          | \\d+(?:\\.\\d+)?                       # plain integer, opt fraction\n"
    "          | \\.\\d+                               # bare fraction (.5)\n"
    "        )\n"
    "        (?:[eE][-+]?\\d+)?                       # exponent\n"
    "        %?                                      # percent\n"
    "        ");

const LazyRegex NUMBER_EU_RE(
    "(?x)\n"
    "        [-+]?                                  # sign\n"
    "        [$€£¥¢]?                                # currency\n"
    "        (?:\n"
    "            \\d{1,3}(?:\\.\\d{3})+(?:,\\d{1,2})?    # grouped thousands, opt fraction\n"
    "          | \\d+(?:,\\d{1,2})?                    # plain integer, opt fraction\n"
    "        )\n"
    "        %?                                      # percent\n"
    "        ");

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

enum class Style { Point, Comma };

// Answers Comma only when every comma has a digit before it and one or two digits after it, and no
// point looks like a decimal point. "1,5 2,25" gives Comma; "1,234" gives Point for its three
// digits, and so does "1,2,3", where another comma follows the 2.
Style decide_style(std::string_view text) {
  std::size_t decimal_commas = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ',') {
      std::size_t k = 0;
      while (i + 1 + k < text.size() && is_ascii_digit(text[i + 1 + k])) ++k;
      const bool digit_before = i > 0 && is_ascii_digit(text[i - 1]);
      const bool comma_after = i + 1 + k < text.size() && text[i + 1 + k] == ',';
      if (!digit_before || k == 0 || k > 2 || comma_after) return Style::Point;
      ++decimal_commas;
    } else if (c == '.' && i + 1 < text.size()) {
      std::size_t k = 0;
      while (i + 1 + k < text.size() && is_ascii_digit(text[i + 1 + k])) ++k;
      const bool digit_before = i > 0 && is_ascii_digit(text[i - 1]);
      // One or two digits after a point make it a decimal point, as in 3.75; three, as in
      // 1.234,56, may be grouping, so the scan goes on.
      if (digit_before && (k == 1 || k == 2)) return Style::Point;
    }
  }
  return decimal_commas == 0 ? Style::Point : Style::Comma;
}

// True for an empty piece as well, which is why parse_list tests for touching numbers separately.
bool all_separators(std::string_view text, const std::function<bool(char32_t)>& is_sep) {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_sep(next_char(text, i))) return false;
  }
  return true;
}

// A decimal floating-point reading: sign, digits with an optional fraction
// (or a bare fraction), optional exponent; also inf, infinity and nan.
// Values beyond the double range become infinity or zero.
std::optional<double> read_double(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is taken off by hand because from_chars accepts no leading plus. A second sign has to
  // be refused here, or from_chars would accept the minus in "+-5".
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // from_chars sets end behind the number even when the value is out of range, so leftover text,
  // as in 1.2.3, can be refused first.
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: tell which by the exponent's sign
    // and the leading digits.
    const std::size_t e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

bool is_separator(char32_t c) {
  return c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U' ' || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == U',' || c == U';' || c == U'|';
}

bool is_separator_eu(char32_t c) { return c != U',' && is_separator(c); }

std::optional<double> parse_value(std::string_view match) {
  // A match of plain digits and a point, the common case, is read as it is.
  if (std::all_of(match.begin(), match.end(), [](char c) { return is_ascii_digit(c) || c == '.'; })) {
    return read_double(match);
  }
  // Currency, percent and grouping marks are dropped, so -$1,234.50 is read as -1234.50 and 12% as
  // 12, not 0.12.
  std::string kept;
  for (std::size_t i = 0; i < match.size();) {
    const std::size_t start = i;
    const char32_t c = next_char(match, i);
    if (c == U'$' || c == U'%' || c == U',' || c == U'¢' || c == U'£' || c == U'¥' || c == U'€') continue;
    kept.append(match.substr(start, i - start));
  }
  return read_double(kept);
}

std::optional<double> parse_value_eu(std::string_view match) {
  // The filter below drops signs along with currency and percent marks, so a leading minus is
  // remembered here: -€1.234,56 reaches parse_amount as 1.234,56 and is negated afterwards.
  const bool negative = !match.empty() && match[0] == '-';
  std::string kept;
  for (char c : match) {
    if (is_ascii_digit(c) || c == '.' || c == ',') kept += c;
  }
  const std::optional<money::ParsedAmount> amount = money::parse_amount(kept);
  if (!amount) return std::nullopt;
  return negative ? -amount->value : amount->value;
}

std::optional<std::vector<double>> parse_list(std::string_view text, const LazyRegex& pattern,
                                              const std::function<bool(char32_t)>& is_sep,
                                              const std::function<std::optional<double>(std::string_view)>& reader) {
  if (!pattern.ok()) return std::nullopt;
  std::vector<double> values;
  std::size_t position = 0;
  bool touching = false;
  bool failed = false;
  pattern.for_each(text, [&](const Captures& caps) {
    const Span m = caps.whole();
    if (!all_separators(text.substr(position, m.start - position), is_sep)) {
      failed = true;
      return false;
    }
    const std::optional<double> value = reader(text.substr(m.start, m.size()));
    if (!value) {
      failed = true;
      return false;
    }
    // Two numbers with nothing between them make no list: no need to read on.
    if (m.start == position && !values.empty()) {
      touching = true;
      return false;
    }
    values.push_back(*value);
    position = m.end;
    return true;
  });
  if (touching) return std::nullopt;
  // The text after the last number gets the same test as the gaps, so "3 4 apples" is no list.
  if (failed || !all_separators(text.substr(position), is_sep)) return std::nullopt;
  if (values.size() < 2) return std::nullopt;
  return values;
}

std::optional<std::vector<double>> parse_number_list(std::string_view text) {
  if (decide_style(text) == Style::Point) return parse_list(text, NUMBER_RE, is_separator, parse_value);
  return parse_list(text, NUMBER_EU_RE, is_separator_eu, parse_value_eu);
}

std::string format_num(double x) {
  if (x == 0.0) return "0";
  // 1e999 and -1e999 are read as infinities of opposite sign, and their sum is NaN.
  if (std::isnan(x)) return "NaN";
  // The bound keeps the cast within std::int64_t; larger values, infinity included, go to
  // fixed_trimmed.
  if (std::fabs(x) < 1e15 && std::trunc(x) == x) return fmt::format("{}", static_cast<std::int64_t>(x));
  return fixed_trimmed(x, 6);
}

std::vector<ActionExample> SummarizeNumbersAction::examples() const {
  // 54 / 4 is 13.5; sorted, the list is 4, 7, 12, 31, so the median is (7 + 12) / 2 = 9.5.
  return {example(kInfo, "12\n7\n31\n4", "Count:  4\nSum:    54\nMin:    4\nMax:    31\nMean:   13.5\nMedian: 9.5")};
}

OutputDestroys SummarizeNumbersAction::output_destroys() const { return OutputDestroys::all(); }

std::vector<ProviderActionDraft> SummarizeNumbersAction::suggest(const ActionInput& input) const {
  if (!parse_number_list(input.text)) return {};
  return one_draft("summarize-numbers", "Summarize numbers", 44, false);
}

std::expected<TransformOutput, std::string> SummarizeNumbersAction::transform(std::string_view,
                                                                              const ActionInput& input) const {
  const std::optional<std::vector<double>> list = parse_number_list(input.text);
  if (!list) return with_note(std::string(input.text), "summarize-numbers: not a list of numbers");
  std::vector<double> values = *list;
  const std::size_t n = values.size();
  double sum = 0.0;
  for (double v : values) sum += v;
  // parse_number_list returns at least two values or none at all, so dereferencing the iterators
  // and dividing by n need no check for an empty list.
  const double min = *std::min_element(values.begin(), values.end());
  const double max = *std::max_element(values.begin(), values.end());
  const double mean = sum / static_cast<double>(n);
  std::sort(values.begin(), values.end());
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5;
  std::string text = fmt::format("{:<8}{}\n{:<8}{}\n{:<8}{}\n{:<8}{}\n{:<8}{}\n{:<8}{}", "Count:", n,
                                 "Sum:", format_num(sum), "Min:", format_num(min), "Max:", format_num(max),
                                 "Mean:", format_num(mean), "Median:", format_num(median));
  return with_note(std::move(text), fmt::format("Summarized {} numbers", n));
}

}  // namespace tervo::engine::actions::summarize_numbers
