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
#include <functional>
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

// The currency text written beside an amount's number: a currency symbol
// with at most one separator, never longer than `kCapacity` bytes.
class Affix {
 public:
  static constexpr std::size_t kCapacity = 11;

  Affix() = default;
  // Appends one byte; false, leaving it unchanged, when it is full.
  bool push_back(char c) {
    if (size_ == kCapacity) return false;
    bytes_[size_++] = c;
    return true;
  }
  std::string_view view() const { return {bytes_.data(), size_}; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const Affix& a, const Affix& b) { return a.view() == b.view(); }

 private:
  std::array<char, kCapacity> bytes_{};
  std::uint8_t size_ = 0;
};

// One amount found in a text; offsets are UTF-8 byte offsets into it. A
// text of a quarter of a million amounts keeps as many of these, so the
// record stays within one cache line: the texts read are at most a few
// megabytes, so the offsets fit 32 bits, and the currency text is kept inline.
struct Found {
  std::uint32_t start = 0;  // the whole amount: sign, currency and multiplier included
  std::uint32_t end = 0;
  std::uint32_t number_start = 0;  // the number, its no-cents marker included
  std::uint32_t number_end = 0;
  double amount = 0.0;      // the number as written
  double multiplier = 1.0;  // the size word's factor
  std::optional<char32_t> group;
  Affix affix;                      // see prefix() and suffix()
  std::uint8_t currency_index = 0;  // the matched `CURRENCIES` record
  bool prefix_form = false;         // the currency stands before the number
  bool negative = false;
  bool no_cents = false;  // a marker such as ",-" follows the number
  DecimalStyle style = DecimalStyle::Undetermined;
  std::uint8_t decimals = 0;

  // Prefix form: currency and separator, minus signs removed; else empty.
  std::string_view prefix() const { return prefix_form ? affix.view() : std::string_view(); }
  // Suffix form: from the number (or multiplier) end to the currency end; else empty.
  std::string_view suffix() const { return prefix_form ? std::string_view() : affix.view(); }
  // The iso_code of the matched `CURRENCIES` record.
  std::string_view currency() const;
  // amount × multiplier, negated for a negative amount.
  double value() const {
    const double v = multiplier * amount;
    return negative ? -v : v;
  }

  friend bool operator==(const Found&, const Found&) = default;
};
static_assert(sizeof(Found) <= 64);

// Every amount in `text`, in text order, never overlapping.
std::vector<Found> find_all(std::string_view text);
// The same list, shared: the last long text's list is kept for the process
// (one text, dropped by text_scan::release_idle_memos once unused), so
// the callers that read the amounts of one text in turn scan it once.
std::shared_ptr<const std::vector<Found>> find_all_shared(std::string_view text);
// The same amounts, each handed to `on_found` as it is read, with no list
// built (the kept list is read when it is this text's); `expect` hears first
// a guess at how many there are.
void for_each(std::string_view text, const std::function<void(std::size_t)>& expect,
              const std::function<void(const Found&)>& on_found);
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
