// Currency amounts in free text: finding them, reading their numbers in the
// point-decimal (1,234.56), comma-decimal (1.234,56), space, apostrophe and
// Indian (12,34,567) styles, and writing numbers back in either style.
//
// Shared by the "money" entity extractor and the money text actions. Pure
// functions; the only shared state is the lazily compiled `MONEY_RE`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/regex.h"

namespace tervo::engine::money {

// Where a currency symbol may stand relative to its number.
enum class CurrencySide : std::uint8_t { Prefix = 0, Suffix = 1, Either = 2 };

struct Currency {
  std::string_view symbol;    // as written in the input, compared byte for byte
  std::string_view iso_code;  // lower-case ISO 4217 code
  CurrencySide side;
};

// The 59 known currency symbols and codes, in their fixed order.
extern const std::array<Currency, 59> CURRENCIES;

// The amount pattern, assembled from `CURRENCIES` on first use.
extern const LazyRegex MONEY_RE;

enum class DecimalStyle : std::uint8_t {
  PointDecimal = 0,  // decimal point, comma groups
  CommaDecimal = 1,  // decimal comma, point groups
  Undetermined = 2,
};

struct ParsedAmount {
  double value = 0.0;             // never negative
  std::optional<char32_t> group;  // the grouping separator the number used
  DecimalStyle style = DecimalStyle::Undetermined;
  std::uint8_t decimals = 0;  // digits after the decimal separator

  friend bool operator==(const ParsedAmount&, const ParsedAmount&) = default;
};

// One amount found in a text; offsets are UTF-8 byte offsets into it.
struct Found {
  std::string prefix;         // prefix form: currency and separator, minus signs removed
  std::string suffix;         // suffix form: from the number (or multiplier) end to the currency end
  std::string_view currency;  // iso_code of the matched `CURRENCIES` record
  std::size_t start = 0;      // the whole amount: sign, currency and multiplier included
  std::size_t end = 0;
  std::size_t number_start = 0;  // the number, its no-cents marker included
  std::size_t number_end = 0;
  double amount = 0.0;      // the number as written
  double value = 0.0;       // amount × multiplier, negated for a negative amount
  double multiplier = 1.0;  // the size word's factor
  std::optional<char32_t> group;
  bool negative = false;
  bool no_cents = false;  // a marker such as ",-" follows the number
  DecimalStyle style = DecimalStyle::Undetermined;
  std::uint8_t decimals = 0;

  friend bool operator==(const Found&, const Found&) = default;
};

// Every amount in `text`, in text order, never overlapping.
std::vector<Found> find_all(std::string_view text);
// The same list, shared: the last long text's list is kept for the process
// (one text, dropped by text_scan::release_idle_memos once unused), so
// the callers that read the amounts of one text in turn scan it once.
std::shared_ptr<const std::vector<Found>> find_all_shared(std::string_view text);
// The same amounts searched for around every run of number characters, even
// those that no amount can use: the reference the finder is tested against.
std::vector<Found> find_all_searching_every_run(std::string_view text);

// Reads a number made of digits and separators; absent for anything else.
std::optional<ParsedAmount> parse_amount(std::string_view text);

// |value| with exactly `digits` fraction digits (correctly rounded, halves to
// even), integer digits grouped by threes with `group`; never a sign.
std::string format_grouped(double value, char32_t group, char32_t decimal, std::uint8_t digits);

// The symbols usable on one side (0 prefix, 1 suffix) as a pattern
// alternation, longest first.
std::string alternation(std::uint8_t side);

// The factor of a size word such as "k", "million" or "crore"; 1 when absent
// or unknown.
double multiplier_factor(std::optional<std::string_view> text);

}  // namespace tervo::engine::money
