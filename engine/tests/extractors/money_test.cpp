/*
 * Tests how amounts of money are found and read in text, from the currency table and the pattern
 * built on it, through number parsing and formatting, to the finder and the extractor on top. Fast
 * paths are held to slower references: parse_amount to reference_parse below, and find_all to
 * find_all_searching_every_run. The later tests cover the list kept for the last long text, which
 * find_all_shared hands out again and for_each can read from. That kept list outlives a single
 * call, so those tests depend on the order of their calls.
 */
#include "engine/src/text/money.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/extractors/extractors.h"
#include "engine/src/text/text_memo.h"
#include "engine/tests/extractors/entity_helpers.h"

namespace tervo::engine::money {
namespace {

using Style = DecimalStyle;

std::string ascii_lower(std::string_view s) {
  // Shifts A to Z by 32 and leaves other bytes alone, so the bytes of a multi-byte UTF-8 character
  // pass through unchanged.
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

TEST(MoneyAlternation, ListsSymbolsLongestFirstPerSide) {
  // Side 0 lists what may stand before a number. Length is counted in UTF-8 bytes and ties keep
  // table order: "CN¥" has four bytes, "US$" and "€" three, "£" two and "$" one. The dollar sign
  // is escaped because it is a regex operator.
  EXPECT_EQ(
      alternation(0),
      R"(CN¥|JP¥|US\$|CA\$|AU\$|NZ\$|HK\$|MX\$|€|₹|₴|₩|₺|₪|₫|₱|₦|฿|USD|EUR|GBP|JPY|CHF|CAD|AUD|NZD|CNY|INR|KRW|BRL|MXN|UAH|PLN|CZK|SEK|NOK|DKK|HUF|ZAR|HKD|SGD|ILS|AED|SAR|THB|VND|NGN|C\$|A\$|S\$|R\$|£|¥|\$)");
  // Side 1 lists what may follow a number. "грн" leads with six bytes, and PHP and TRY appear here
  // but not on side 0.
  EXPECT_EQ(
      alternation(1),
      R"(грн|€|₹|₴|₩|₺|₪|₫|₱|₦|฿|zł|Kč|USD|EUR|GBP|JPY|CHF|CAD|AUD|NZD|CNY|INR|KRW|BRL|MXN|UAH|PLN|CZK|SEK|NOK|DKK|HUF|ZAR|HKD|SGD|ILS|AED|SAR|THB|VND|NGN|PHP|TRY|£|¥|\$)");
}

TEST(MoneyCurrencies, TableOfSymbolsAndCodes) {
  using S = CurrencySide;
  // The symbols and their codes, before the upper-case ISO codes.
  const std::vector<Currency> symbols = {
      {"US$", "usd", S::Prefix}, {"C$", "cad", S::Prefix},  {"CA$", "cad", S::Prefix}, {"A$", "aud", S::Prefix},
      {"AU$", "aud", S::Prefix}, {"NZ$", "nzd", S::Prefix}, {"HK$", "hkd", S::Prefix}, {"S$", "sgd", S::Prefix},
      {"R$", "brl", S::Prefix},  {"MX$", "mxn", S::Prefix}, {"CN¥", "cny", S::Prefix}, {"JP¥", "jpy", S::Prefix},
      {"$", "usd", S::Either},   {"€", "eur", S::Either},   {"£", "gbp", S::Either},   {"¥", "jpy", S::Either},
      {"₹", "inr", S::Either},   {"₴", "uah", S::Either},   {"₩", "krw", S::Either},   {"₺", "try", S::Either},
      {"₪", "ils", S::Either},   {"₫", "vnd", S::Either},   {"₱", "php", S::Either},   {"₦", "ngn", S::Either},
      {"฿", "thb", S::Either},   {"zł", "pln", S::Suffix},  {"Kč", "czk", S::Suffix},  {"грн", "uah", S::Suffix},
  };
  const std::vector<std::string_view> codes = {"USD", "EUR", "GBP", "JPY", "CHF", "CAD", "AUD", "NZD", "CNY", "INR",
                                               "KRW", "BRL", "MXN", "UAH", "PLN", "CZK", "SEK", "NOK", "DKK", "HUF",
                                               "ZAR", "HKD", "SGD", "ILS", "AED", "SAR", "THB", "VND", "NGN"};
  // The 28 symbols, 29 two-sided codes and the suffix-only PHP and TRY add up to 59. A new
  // currency changes this count, both alternation strings and perhaps the number of distinct codes
  // below.
  ASSERT_EQ(CURRENCIES.size(), 59u);
  std::set<std::string_view> distinct;
  for (std::size_t k = 0; k < CURRENCIES.size(); ++k) {
    const Currency& c = CURRENCIES[k];
    SCOPED_TRACE(c.symbol);
    distinct.insert(c.iso_code);
    if (k < symbols.size()) {
      EXPECT_EQ(c.symbol, symbols[k].symbol);
      EXPECT_EQ(c.iso_code, symbols[k].iso_code);
      EXPECT_EQ(c.side, symbols[k].side);
      continue;
    }
    // Past the symbols the index starts again at 0 for the codes: entry 28 is USD, entry 57 gives
    // 29 and so PHP, and entry 58 is TRY.
    const std::size_t i = k - symbols.size();
    const std::string_view symbol = i < codes.size() ? codes[i] : i == codes.size() ? "PHP" : "TRY";
    EXPECT_EQ(c.symbol, symbol);
    EXPECT_EQ(c.iso_code, ascii_lower(symbol));
    EXPECT_EQ(c.side, i < codes.size() ? S::Either : S::Suffix);
  }
  // Each symbol maps to a code that is also listed in its own right, so the distinct codes are the
  // 29 two-sided ones plus php and try.
  EXPECT_EQ(distinct.size(), 31u);
}

TEST(MoneyPattern, AssembledFromItsParts) {
  // The pattern object must exist before its text is read below.
  ASSERT_NE(MONEY_RE.get(), nullptr);
  // The separators are the plain, no-break, narrow no-break and thin space.
  const std::string sep = R"([ \x{a0}\x{202f}\x{2009}])";
  // Three forms, tried in order: space-separated groups of three with up to three decimals, a run
  // of digits and marks, and a single digit. Each ends in a digit, so the full stop in "$1. Then"
  // stays outside the number.
  const std::string number =
      "(?:[0-9]{1,3}(?:" + sep + R"([0-9]{3})+(?:[.,][0-9]{1,3})?|[0-9][0-9.,'\x{2019}]*[0-9]|[0-9]))";
  const std::string no_cents = R"((?:[.,][-\x{2013}]))";
  // A single letter such as "k" counts only when glued to the number, while whole words such as
  // "million" need a separator first. Short forms such as "bn" work both ways.
  const std::string mult =
      "(?:(?i:bn|mn|tn|mm)|[kKmMbBtT]|" + sep +
      R"((?:(?i:(?:thousand|million|billion|trillion|lakh|crore)s?)|(?i:mio|mrd|mln|mld|bn|mn|tn|mm|млн|млрд|тис)\.?)))";
  // The first branch has the currency before the number, the second after it. Each has its own
  // group names, so the filled groups tell which branch matched. A sign may stand before either
  // branch, or between currency and number in the first.
  EXPECT_EQ(MONEY_RE.get()->pattern(), "(?P<sign>[-−]?)(?:(?P<before>" + alternation(0) + ")" + sep +
                                           "?(?P<sign2>[-−]?)(?P<num1>" + number + ")(?P<nc1>" + no_cents +
                                           ")?(?P<mult1>" + mult + ")?|(?P<num2>" + number + ")(?P<nc2>" + no_cents +
                                           ")?(?P<mult2>" + mult + ")?" + sep + "?(?P<after>" + alternation(1) + "))");
}

// An empty expected value means that the text must be refused as a number.
struct ParseCase {
  std::string text;
  std::optional<ParsedAmount> expected;
};

TEST(MoneyParseAmount, InfersDecimalAndGroupSeparators) {
  // Takes value, group character, style and number of decimals in that order. The last counts
  // digits as written, so "1'234.50" has 2 although its value is 1234.5.
  const auto ok = [](double v, std::optional<char32_t> g, Style s, std::uint8_t d) {
    return std::optional<ParsedAmount>(ParsedAmount{v, g, s, d});
  };
  // A single mark followed by three digits is a group separator, so "1,234" is 1234, and by one or
  // two digits a decimal mark, so "1,23" is 1.23. A space or apostrophe group elsewhere in the
  // number turns three digits into decimals too.
  const std::vector<ParseCase> cases = {
      {"1,234", ok(1234, U',', Style::PointDecimal, 0)},
      {"1.234", ok(1234, U'.', Style::CommaDecimal, 0)},
      {"1,5", ok(1.5, std::nullopt, Style::CommaDecimal, 1)},
      {"1,23", ok(1.23, std::nullopt, Style::CommaDecimal, 2)},
      {"1.5", ok(1.5, std::nullopt, Style::PointDecimal, 1)},
      {"1,2345", std::nullopt},
      {"1,0000", std::nullopt},
      {"12,34,567", ok(1234567, U',', Style::PointDecimal, 0)},
      {"1,23,45,678", ok(12345678, U',', Style::PointDecimal, 0)},
      {"123,45,678", std::nullopt},
      {"1,234,567", ok(1234567, U',', Style::PointDecimal, 0)},
      {"1.234.567,891", ok(1234567.891, U'.', Style::CommaDecimal, 3)},
      {"1,234.56", ok(1234.56, U',', Style::PointDecimal, 2)},
      {"1.234,56", ok(1234.56, U'.', Style::CommaDecimal, 2)},
      {"1,234.5678", std::nullopt},
      {"1'234.50", ok(1234.5, U'\'', Style::PointDecimal, 2)},
      {"1'234'567", ok(1234567, U'\'', Style::Undetermined, 0)},
      {"1\u2019234", ok(1234, U'\u2019', Style::Undetermined, 0)},
      {"1 234,56", ok(1234.56, U' ', Style::CommaDecimal, 2)},
      {"1 234,567", ok(1234.567, U' ', Style::CommaDecimal, 3)},  // k = 3 with a space group
      {"1\u00a0234.567", ok(1234.567, U'\u00a0', Style::PointDecimal, 3)},
      {"1 234.567,8", std::nullopt},  // space group with both marks
      {"5", ok(5, std::nullopt, Style::Undetermined, 0)},
      {"1x234", ok(1234, U'x', Style::Undetermined, 0)},
      {"1,234.", std::nullopt},
      {".5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"$5", std::nullopt},
      {"5a", std::nullopt},
      {"1,2a", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_amount(c.text), c.expected);
  }
}

TEST(MoneyParseAmount, TooManyDigitsReadAsInfinity) {
  // 400 nines exceed the largest double, about 1.8e308. The result is still present but infinite,
  // so a caller cannot take a present value to be finite.
  const auto big = parse_amount(std::string(400, '9'));
  ASSERT_TRUE(big.has_value());
  EXPECT_TRUE(std::isinf(big->value));
}

struct FormatCase {
  double value;
  char32_t group;
  char32_t decimal;
  std::uint8_t digits;
  std::string expected;
};

TEST(MoneyFormatGrouped, GroupsAndRoundsHalfToEven) {
  // 0.5, 2.5 and 0.125 are exact ties in binary and go to the even digit, giving 0, 2 and 0.12.
  // The sign is dropped, so -42 prints as "42", and 1e21 is written out in full instead of with an
  // exponent.
  const std::vector<FormatCase> cases = {
      {1234567.891, U',', U'.', 2, "1,234,567.89"},
      {-42, U'.', U',', 0, "42"},
      {999, U',', U'.', 0, "999"},
      {1000, U',', U'.', 0, "1,000"},
      {0.5, U',', U'.', 0, "0"},
      {1.5, U',', U'.', 0, "2"},
      {2.5, U',', U'.', 0, "2"},
      {0.125, U',', U'.', 2, "0.12"},
      {0.375, U',', U'.', 2, "0.38"},
      {1.005, U',', U'.', 2, "1.00"},  // the double just below 1.005
      {1234.5, U'\u00a0', U',', 2, "1\u00a0234,50"},
      {123456, U'\'', U'.', 1, "123'456.0"},
      {-1234567.5, U'.', U',', 1, "1.234.567,5"},
      {1e21, U',', U'.', 0, "1,000,000,000,000,000,000,000"},
      {0, U',', U'.', 2, "0.00"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_grouped(c.value, c.group, c.decimal, c.digits), c.expected);
  }
}

TEST(MoneyMultiplierFactor, ReadsSizeWords) {
  // An absent, empty or unknown word gives 1, which leaves the amount as it is. Case, a leading
  // space, a plural s and a closing dot make no difference, and this holds for Cyrillic words as
  // well.
  const std::vector<std::pair<std::optional<std::string_view>, double>> cases = {
      {std::nullopt, 1},
      {"k", 1e3},
      {"K", 1e3},
      {" thousand", 1e3},
      {" Thousands", 1e3},
      {" тис.", 1e3},
      {" lakh", 1e5},
      {" lakhs", 1e5},
      {"m", 1e6},
      {"mn", 1e6},
      {"MM", 1e6},
      {" Mio.", 1e6},
      {" mln", 1e6},
      {"\u00a0million", 1e6},
      {" МЛН", 1e6},
      {" crores", 1e7},
      {"b", 1e9},
      {"bn", 1e9},
      {" mrd.", 1e9},
      {" mld", 1e9},
      {" billions", 1e9},
      {" млрд", 1e9},
      {"T", 1e12},
      {"tn", 1e12},
      {" trillion", 1e12},
      {" dozen", 1},
      {"", 1},
  };
  for (const auto& [text, factor] : cases) {
    // An absent word has no text to show, so the trace needs a substitute.
    SCOPED_TRACE(text.value_or("<absent>"));
    EXPECT_EQ(multiplier_factor(text), factor);
  }
}

// `currency value` of every amount found, e.g. "usd -5".
std::vector<std::string> amounts(std::string_view text) {
  std::vector<std::string> out;
  for (const Found& f : find_all(text)) {
    // std::to_string writes six decimals, so "-$5" becomes "usd -5.000000 @0-3".
    out.push_back(std::string(f.currency()) + " " + std::to_string(f.value()) + " @" + std::to_string(f.start) + "-" +
                  std::to_string(f.end));
  }
  return out;
}

std::string amount(std::string_view currency, double value, std::size_t start, std::size_t end) {
  // Must build the same string as amounts() above, down to the spacing, or every expected entry
  // would differ.
  return std::string(currency) + " " + std::to_string(value) + " @" + std::to_string(start) + "-" + std::to_string(end);
}

TEST(MoneyFindAll, SignsAndBoundaries) {
  // Offsets count bytes: in "(−€5)" the minus and the euro sign take three each, so the amount
  // spans 1 to 8. A minus right after a letter is a hyphen, so "a-$5" is +5 from offset 2. In "$10
  // 2024" the four digits are no group of three, and the number ends after 10.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"$5", {amount("usd", 5, 0, 2)}},
      {"-$5", {amount("usd", -5, 0, 3)}},
      {"a-$5", {amount("usd", 5, 2, 4)}},
      {"(−€5)", {amount("eur", -5, 1, 8)}},
      {"total: -5 USD", {amount("usd", -5, 7, 13)}},
      {"x-5 USD", {amount("usd", 5, 2, 7)}},
      {"€−5", {amount("eur", -5, 0, 7)}},
      {"€ -5", {amount("eur", -5, 0, 6)}},
      {"5 EUR", {amount("eur", 5, 0, 5)}},
      {"5EUR", {amount("eur", 5, 0, 4)}},
      {"5 €", {amount("eur", 5, 0, 5)}},
      {"5 EURO", {}},
      {"x$5", {}},
      {"$5kg", {}},
      {"$$5", {}},
      {"v.5 USD", {amount("usd", 5, 2, 7)}},
      {" .5 USD", {}},
      {".5 USD", {}},
      {"1.5 USD", {amount("usd", 1.5, 0, 7)}},
      {"$10 2024", {amount("usd", 10, 0, 3)}},
      {"10 zł", {amount("pln", 10, 0, 6)}},
      {"zł10", {}},
      {"5 PHP", {amount("php", 5, 0, 5)}},
      {"PHP 5", {}},
      {"US$5", {amount("usd", 5, 0, 4)}},
      {"CA$5 C$6", {amount("cad", 5, 0, 4), amount("cad", 6, 5, 8)}},
      {"JP¥1000 CN¥5", {amount("jpy", 1000, 0, 8), amount("cny", 5, 9, 14)}},
      {"$5 and €7", {amount("usd", 5, 0, 2), amount("eur", 7, 7, 11)}},
      {"5 EURO 7 USD", {amount("usd", 7, 7, 12)}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(amounts(text), expected);
  }
}

TEST(MoneyFindAll, BareDollarNeedsContext) {
  // The neighbours decide for a lone dollar sign. Quotes on both sides drop the single digit in
  // "'$5'" but not the longer "'$50'" or "'$5k'", and a slash after the amount is accepted in
  // "$5/m" but not in "$5/ x".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"$5", true},    {"$0", false},   {"'$5'", false}, {"\"$5\"", false}, {"`$5`", false},     {"a/$5", false},
      {"x=$5", false}, {"{$5}", false}, {"$5/", false},  {"$5/ x", false},  {"$5/m", true},      {"$5_", false},
      {"$5}", false},  {"$5]", false},  {"$5|", false},  {"$5&", false},    {"$1.", true},       {"$1. Then", true},
      {"$05", true},   {"'$50'", true}, {"'$5k'", true}, {"$ 5'", true},    {"(cost $5)", true},
  };
  for (const auto& [text, found] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(find_all(text).size(), found ? 1u : 0u);
  }
}

TEST(MoneyFindAll, FillsEveryField) {
  const auto found = find_all("Pay USD 1,234.56 now");
  ASSERT_EQ(found.size(), 1u);
  const Found& f = found[0];
  // The prefix includes the space before the number, which is why the number starts at 8 and the
  // amount at 4. With no suffix, both end at 16.
  EXPECT_EQ(f.prefix(), "USD ");
  EXPECT_EQ(f.suffix(), "");
  EXPECT_EQ(f.currency(), "usd");
  EXPECT_EQ(f.start, 4u);
  EXPECT_EQ(f.end, 16u);
  EXPECT_EQ(f.number_start, 8u);
  EXPECT_EQ(f.number_end, 16u);
  EXPECT_DOUBLE_EQ(f.amount, 1234.56);
  EXPECT_DOUBLE_EQ(f.value(), 1234.56);
  EXPECT_EQ(f.multiplier, 1.0);
  EXPECT_EQ(f.group, U',');
  EXPECT_FALSE(f.negative);
  EXPECT_FALSE(f.no_cents);
  EXPECT_EQ(f.style, Style::PointDecimal);
  EXPECT_EQ(f.decimals, 2);
}

TEST(MoneyFindAll, NumberStylesMultipliersAndMarkers) {
  struct Case {
    std::string text;
    std::string currency;
    // The amount is the number as written, without sign or multiplier. The value applies both: "5k
    // USD" has amount 5 and value 5000, "-€ 3" has amount 3 and value -3.
    double amount, multiplier, value;
    std::optional<char32_t> group;
    Style style;
    std::uint8_t decimals;
    bool no_cents;
    std::string prefix, suffix;
  };
  // The multiplier belongs to neither side, so "5k USD" has the suffix " USD". In "5,- CHF" the
  // comma still sets the comma style although there are no decimals.
  const std::vector<Case> cases = {
      {"1,234.56 USD", "usd", 1234.56, 1, 1234.56, U',', Style::PointDecimal, 2, false, "", " USD"},
      {"1.234,56 €", "eur", 1234.56, 1, 1234.56, U'.', Style::CommaDecimal, 2, false, "", " €"},
      {"€1 234,56", "eur", 1234.56, 1, 1234.56, U' ', Style::CommaDecimal, 2, false, "€", ""},
      {"₹12,34,567", "inr", 1234567, 1, 1234567, U',', Style::PointDecimal, 0, false, "₹", ""},
      {"CHF 1'234.50", "chf", 1234.5, 1, 1234.5, U'\'', Style::PointDecimal, 2, false, "CHF ", ""},
      {"€5 million", "eur", 5, 1e6, 5e6, std::nullopt, Style::Undetermined, 0, false, "€", ""},
      {"5k USD", "usd", 5, 1e3, 5000, std::nullopt, Style::Undetermined, 0, false, "", " USD"},
      {"2.5 crore INR", "inr", 2.5, 1e7, 25000000, std::nullopt, Style::PointDecimal, 1, false, "", " INR"},
      {"$3bn", "usd", 3, 1e9, 3e9, std::nullopt, Style::Undetermined, 0, false, "$", ""},
      {"5,- CHF", "chf", 5, 1, 5, std::nullopt, Style::CommaDecimal, 0, true, "", " CHF"},
      {"CHF 5.-", "chf", 5, 1, 5, std::nullopt, Style::PointDecimal, 0, true, "CHF ", ""},
      {"R$ 10,50", "brl", 10.5, 1, 10.5, std::nullopt, Style::CommaDecimal, 2, false, "R$ ", ""},
      {"-€ 3", "eur", 3, 1, -3, std::nullopt, Style::Undetermined, 0, false, "€ ", ""},
      {"12 грн", "uah", 12, 1, 12, std::nullopt, Style::Undetermined, 0, false, "", " грн"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto found = find_all(c.text);
    ASSERT_EQ(found.size(), 1u);
    const Found& f = found[0];
    EXPECT_EQ(f.currency(), c.currency);
    EXPECT_DOUBLE_EQ(f.amount, c.amount);
    EXPECT_EQ(f.multiplier, c.multiplier);
    EXPECT_DOUBLE_EQ(f.value(), c.value);
    EXPECT_EQ(f.group, c.group);
    EXPECT_EQ(f.style, c.style);
    EXPECT_EQ(f.decimals, c.decimals);
    EXPECT_EQ(f.no_cents, c.no_cents);
    EXPECT_EQ(f.prefix(), c.prefix);
    EXPECT_EQ(f.suffix(), c.suffix);
    // Each text is one amount from end to end, so the match must cover its sign, multiplier,
    // marker and currency.
    EXPECT_EQ(f.start, 0u);
    EXPECT_EQ(f.end, c.text.size());
  }
}

TEST(MoneyFindAll, CutNumberDropsMarkerAndMultiplier) {
  // The "k" of "kg" cannot be a multiplier because a letter follows it, so the match falls back to
  // "$10". A multiplier left over from the longer attempt would turn 10 into 10,000.
  const auto found = find_all("$10 000kg");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].end, 3u);
  EXPECT_EQ(found[0].number_end, 3u);
  EXPECT_EQ(found[0].multiplier, 1.0);
  EXPECT_EQ(found[0].value(), 10.0);
}

TEST(MoneyFindAll, LongDigitRunsAroundAmounts) {
  using test::repeat;
  // A run of space-grouped digits that no currency follows is passed over.
  const std::string far = repeat("123 ", 30) + "and then, much later on, far away, we pay $5";
  // The run takes 120 bytes and the words after it 42, which puts the dollar sign at 162.
  EXPECT_EQ(amounts(far), (std::vector<std::string>{amount("usd", 5, 162, 164)}));
  // The same run right after a currency is the amount's number.
  const auto grouped = find_all("USD " + repeat("123 ", 30));
  ASSERT_EQ(grouped.size(), 1u);
  EXPECT_EQ(grouped[0].number_start, 4u);
  // 4 bytes of "USD " and 120 of digits make 124. The last space is not part of the number, so it
  // ends at 123.
  EXPECT_EQ(grouped[0].number_end, 123u);
  EXPECT_EQ(grouped[0].group, U' ');
  // And right before one.
  const auto before = find_all(repeat("123 ", 30) + "EUR");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].start, 0u);
  EXPECT_EQ(before[0].suffix(), " EUR");
  EXPECT_TRUE(find_all(repeat("123 ", 500)).empty());
  // A currency close after the run that no amount can reach leaves it unsearched too.
  EXPECT_TRUE(find_all(repeat("123 ", 500) + "x USD").empty());
  // A size word or a no-cents marker may stand between number and currency, so neither may cause
  // the run to be skipped.
  EXPECT_EQ(find_all(repeat("123 ", 30) + "5 million USD").size(), 1u);
  EXPECT_EQ(find_all(repeat("123 ", 30) + "5,- CHF").size(), 1u);
}

// The reading of a number, code point by code point, as the rules state it:
// the reference the in-place reading of ASCII numbers is held to.
std::optional<ParsedAmount> reference_parse(std::string_view text) {
  // Decodes UTF-8 so that each group character is one element. The text must be valid UTF-8, since
  // continuation bytes are not checked.
  std::u32string s;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t len = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three. For
    // the bytes C2 A0 that gives 2, and the loop makes (2 << 6) | 0x20, which is 0xA0.
    char32_t c = len == 1 ? byte : byte & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    s.push_back(c);
    i += len;
  }
  const auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  const auto all_digits = [&](std::u32string_view v) { return std::all_of(v.begin(), v.end(), digit); };
  // Apostrophes count here as well as spaces. Such a character must already be the group
  // separator, which frees a lone dot or comma to be the decimal mark.
  const bool space_like = s.find_first_of(U" '\u00a0\u2009\u2019\u202f") != std::u32string::npos;
  const auto dots = std::count(s.begin(), s.end(), U'.');
  const auto commas = std::count(s.begin(), s.end(), U',');
  std::optional<char32_t> decimal;
  // Exactly one mark in the whole text, so its role depends on the digits after it. A mark that
  // repeats alone, as in "1,234,567", matches neither branch and is left to be the group
  // character.
  if ((dots == 1 && commas == 0) || (commas == 1 && dots == 0)) {
    const char32_t sep = dots == 1 ? U'.' : U',';
    const std::size_t after = s.size() - s.find(sep) - 1;
    // "1 234,567" gives 1234.567, while "1,234" has no space and falls through with no decimal
    // mark set. No digits, or more than three, is refused below.
    if (after == 1 || after == 2 || (after == 3 && space_like)) {
      decimal = sep;
    } else if (after != 3) {
      return std::nullopt;
    }
  } else if (dots > 0 && commas > 0) {
    if (space_like) return std::nullopt;
    // With both marks present the later one is the decimal mark: in "1.234,56" that is the comma,
    // and one to three digits must follow it.
    const std::size_t last = std::max(s.rfind(U'.'), s.rfind(U','));
    if (s.size() - last - 1 < 1 || s.size() - last - 1 > 3) return std::nullopt;
    decimal = s[last];
  }
  std::u32string integer = s;
  std::u32string fraction;
  if (decimal) {
    fraction = s.substr(s.rfind(*decimal) + 1);
    integer = s.substr(0, s.rfind(*decimal));
    if (!all_digits(fraction)) return std::nullopt;
  }
  std::optional<char32_t> group;
  // The first character that is no digit becomes the group separator, whatever it is, and the
  // others must equal it. That is why "1x234" reads as 1234.
  for (const char32_t c : integer) {
    if (digit(c)) continue;
    if (!group) group = c;
    if (c != *group) return std::nullopt;
  }
  if (group && decimal && *group == *decimal) return std::nullopt;
  std::vector<std::u32string> pieces;
  std::size_t from = 0;
  while (true) {
    // Without a group character the whole integer part becomes a single piece.
    const std::size_t at = group ? integer.find(*group, from) : std::u32string::npos;
    pieces.push_back(integer.substr(from, at == std::u32string::npos ? at : at - from));
    if (at == std::u32string::npos) break;
    from = at + 1;
  }
  for (const auto& piece : pieces) {
    // The check for an empty piece is needed because all_digits is true for an empty string. It
    // refuses "", ".5" and doubled, leading or trailing separators.
    if (piece.empty() || !all_digits(piece)) return std::nullopt;
  }
  if (pieces.size() >= 2) {
    const std::size_t n = pieces.size();
    // Western grouping has one to three digits first and then threes. Indian grouping has one or
    // two first, twos in the middle and three at the end: "12,34,567" passes, while "123,45,678"
    // fits neither.
    bool standard = pieces[0].size() <= 3;
    for (std::size_t i = 1; i < n; ++i) standard = standard && pieces[i].size() == 3;
    bool indian = pieces[0].size() <= 2 && pieces[n - 1].size() == 3;
    for (std::size_t i = 1; i + 1 < n; ++i) indian = indian && pieces[i].size() == 2;
    if (!standard && !indian) return std::nullopt;
  }
  std::string digits;
  for (const auto& piece : pieces) {
    for (const char32_t c : piece) digits.push_back(static_cast<char>(c));
  }
  digits += '.';
  // A dot and at least one decimal are always written, so "1,234" is converted from "1234.0".
  digits += fraction.empty() ? std::string("0") : std::string(fraction.begin(), fraction.end());
  ParsedAmount out;
  // std::stod throws when a number is too large for a double, so this reference suits short
  // numbers and not the 400 digits tested above.
  out.value = std::stod(digits);
  out.group = group;
  out.decimals = static_cast<std::uint8_t>(fraction.size());
  // A decimal mark settles the style. Without one, a comma or dot used for grouping implies that
  // the other is the decimal mark, and any other group character leaves the default style.
  if (decimal) {
    out.style = *decimal == U'.' ? Style::PointDecimal : Style::CommaDecimal;
  } else if (group == U',') {
    out.style = Style::PointDecimal;
  } else if (group == U'.') {
    out.style = Style::CommaDecimal;
  }
  return out;
}

TEST(MoneyParseAmount, AsciiAndOtherNumbersReadByOneRule) {
  // Every text of up to five characters over digits, the marks, an ASCII
  // letter and the non-ASCII group characters: ASCII texts are read in
  // place, the others code point by code point, and both agree with the rule.
  const std::vector<std::string> alphabet = {"1", "2", ".", ",", " ", "'", "x", "\u00a0", "\u2019", "\u202f"};
  // Holds every text of the length just checked, starting with the empty one. Each round appends
  // each of the ten alphabet entries to each text, so the list grows tenfold.
  std::vector<std::string> texts = {""};
  std::size_t checked = 0;
  for (std::size_t length = 1; length <= 5; ++length) {
    std::vector<std::string> longer;
    for (const std::string& t : texts) {
      for (const std::string& c : alphabet) longer.push_back(t + c);
    }
    texts = std::move(longer);
    for (const std::string& t : texts) {
      ASSERT_EQ(parse_amount(t), reference_parse(t)) << t;
      ++checked;
    }
  }
  // 10 + 100 + 1,000 + 10,000 + 100,000 texts. The sum has to be updated when the alphabet or the
  // longest length changes.
  EXPECT_EQ(checked, 111110u);
  // Longer groupings, both ways of writing them.
  for (const std::string t : {"1,234,567.89", "12,34,567", "1.234.567,8", "1 234 567,891", "1'234'567.5",
                              "1\u00a0234\u00a0567", "12,34,56,789", "123,45,678", "1,23,4567", "1,234.", ".5"}) {
    EXPECT_EQ(parse_amount(t), reference_parse(t)) << t;
  }
}

// The finder leaves out the runs of number characters that no amount can
// use; what it finds must be what a search around every run finds.
TEST(MoneyFindAll, LeavesOutOnlyRunsNoAmountUses) {
  const std::vector<std::string> alphabet = {"$",  "1",  "2",   " ",   ",", ".",      "-",      "USD",  "€",
                                             "x",  "k",  "EUR", "US$", "'", "\u00a0", "\u2212", "5,-",  " million",
                                             "\n", "12", "a",   "(",   "0", "¥",      "zł",     "$1$2", "1km"};
  // A fixed start value makes every run test the same texts, so a failure can be repeated.
  std::uint64_t state = 7;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so the upper 31 are used.
    return static_cast<std::size_t>(state >> 33);
  };
  for (std::size_t n = 0; n < 30000; ++n) {
    std::string text;
    // From 0 to 31 pieces, which includes the empty text.
    const std::size_t length = next() % 32;
    for (std::size_t k = 0; k < length; ++k) text += alphabet[next() % alphabet.size()];
    ASSERT_EQ(find_all(text), find_all_searching_every_run(text)) << text;
  }
  // Glued amounts: every one after the first follows a digit.
  EXPECT_EQ(test::repeat("$1$2$3", 50).size(), 300u);
  EXPECT_EQ(find_all(test::repeat("$1$2$3", 50)), find_all_searching_every_run(test::repeat("$1$2$3", 50)));
  EXPECT_EQ(find_all(test::repeat("$1$2$3", 50)).size(), 1u);
  // A no-cents marker, then a size word and a currency after it.
  const auto marked = find_all("5,- million zł");
  ASSERT_EQ(marked.size(), 1u);
  // "ł" takes two bytes, so the 14 characters end at byte 15. Marker, size word and currency are
  // all part of the one amount.
  EXPECT_EQ(marked[0].end, 15u);
  EXPECT_EQ(marked[0].value(), 5e6);
  EXPECT_EQ(marked[0].suffix(), " zł");
  EXPECT_EQ(find_all(test::repeat("a1 EUR b2$ ", 20)), find_all_searching_every_run(test::repeat("a1 EUR b2$ ", 20)));
}

TEST(MoneyFindAll, LongTextsAnsweredAgainFromTheLastScan) {
  using test::repeat;
  // Long enough to be kept; the shared list is the same list while the text is.
  std::string text = repeat("$12.50 and 7 EUR; ", 400);
  const auto first = find_all_shared(text);
  ASSERT_EQ(first->size(), 800u);
  // The argument is a copy at another address, so the kept list has to be recognised by content.
  EXPECT_EQ(find_all_shared(std::string(text)).get(), first.get());
  EXPECT_EQ(find_all(text), *first);
  // A text changed in place, at the same address and length, is scanned again.
  text[0] = 'x';
  // Losing its dollar sign leaves "x12.50" without a currency, so 799 of the 800 amounts remain
  // and the first is now the euro one. The variable first still holds the old list, so a new list
  // cannot reuse its address and the pointer comparison means something.
  const auto changed = find_all_shared(text);
  EXPECT_NE(changed.get(), first.get());
  ASSERT_EQ(changed->size(), 799u);
  EXPECT_EQ((*changed)[0].currency(), "eur");
  // Another text in between replaces the kept one.
  EXPECT_EQ(find_all_shared(repeat("5 USD ", 1000))->size(), 1000u);
  // Counts alone are compared here, because the text has to be scanned anew after the other one
  // took its place.
  EXPECT_EQ(find_all_shared(text)->size(), 799u);
  // Short texts are scanned each time.
  EXPECT_EQ(find_all_shared("$5")->size(), 1u);
  // Both results live until the comparison is done, so different addresses show two separate
  // lists.
  EXPECT_NE(find_all_shared("$5").get(), find_all_shared("$5").get());
}

TEST(MoneyFindAll, AKeptScanIsDroppedOnceNobodyAskedForItBetweenTwoLooks) {
  const std::string text = test::repeat("$12.50 and 7 EUR; ", 400);
  const auto first = find_all_shared(text);
  // Each call looks whether the list was asked for since the call before and starts a new
  // interval. The requests between the calls are therefore part of the test and cannot be moved or
  // merged.
  text_scan::release_idle_memos();  // asked for since the last look: kept
  EXPECT_EQ(find_all_shared(text).get(), first.get());
  text_scan::release_idle_memos();               // asked for again: kept
  EXPECT_TRUE(text_scan::release_idle_memos());  // nobody asked: dropped
  const auto again = find_all_shared(text);
  // The dropped list stays alive through first, so the new scan must have another address but
  // equal content.
  EXPECT_NE(again.get(), first.get());
  EXPECT_EQ(*again, *first);
}

// The amounts handed out one by one are the list's, whether the text's list
// is kept or not, and the guess given first leaves room for them all.
TEST(MoneyForEach, HandsOutTheListsAmountsInOrder) {
  using test::repeat;
  for (const std::string& text :
       {std::string("Paid $5, -€1.234,50 and 1,000.25 USD, 5,- million zł."), repeat("$1,", 30000),
        repeat("$1$2$3", 20000), repeat("12 USD 7 EUR ", 6000), repeat("1 000 000 ", 8000) + "$2"}) {
    const auto visit = [&] {
      std::vector<Found> seen;
      std::size_t expected = 0;
      // The first callback receives the estimate, the second each amount. A caller may reserve
      // room by the estimate, so it may be too high but not too low.
      for_each(
          text, [&](std::size_t n) { expected = n; }, [&](const Found& f) { seen.push_back(f); });
      EXPECT_GE(expected, seen.size()) << text.substr(0, 40);
      return seen;
    };
    // Two calls are needed: the first may find that a list was asked for and keep it, and the
    // second finds no request in between and drops it.
    text_scan::release_idle_memos();
    text_scan::release_idle_memos();
    const auto scanned = visit();  // nothing kept: read from the text
    EXPECT_EQ(scanned, find_all_searching_every_run(text)) << text.substr(0, 40);
    // Asking for the shared list between the visits lets the second visit take the other path,
    // with the same text and the same expected order.
    const auto kept = find_all_shared(text);
    EXPECT_EQ(visit(), *kept) << text.substr(0, 40);  // read from the kept list
  }
}

TEST(MoneyExtractor, ReportsCurrencyAndStyle) {
  const extractors::MoneyExtractor extractor;
  EXPECT_EQ(extractor.id(), "money");
  // "$5" reports no format because nothing in it shows a decimal style. The other two do, and the
  // three bytes of "€" explain the span from 9 to 20.
  EXPECT_EQ(test::describe(extractor.extract("Paid $5, €1.234,50 and 1,000.25 USD.")),
            (std::vector<std::string>{
                "$5@5-7 subtype=usd",
                "€1.234,50@9-20 subtype=eur format=comma-decimal",
                "1,000.25 USD@25-37 subtype=usd format=point-decimal",
            }));
}

}  // namespace
}  // namespace tervo::engine::money
