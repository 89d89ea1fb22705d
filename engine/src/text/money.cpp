#include "engine/src/text/money.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "engine/src/text/text_memo.h"
#include "engine/src/text/text_scan.h"

namespace tervo::engine::money {

namespace ts = text_scan;

const std::array<Currency, 59> CURRENCIES = {{
    {"US$", "usd", CurrencySide::Prefix}, {"C$", "cad", CurrencySide::Prefix},  {"CA$", "cad", CurrencySide::Prefix},
    {"A$", "aud", CurrencySide::Prefix},  {"AU$", "aud", CurrencySide::Prefix}, {"NZ$", "nzd", CurrencySide::Prefix},
    {"HK$", "hkd", CurrencySide::Prefix}, {"S$", "sgd", CurrencySide::Prefix},  {"R$", "brl", CurrencySide::Prefix},
    {"MX$", "mxn", CurrencySide::Prefix}, {"CN¥", "cny", CurrencySide::Prefix}, {"JP¥", "jpy", CurrencySide::Prefix},
    {"$", "usd", CurrencySide::Either},   {"€", "eur", CurrencySide::Either},   {"£", "gbp", CurrencySide::Either},
    {"¥", "jpy", CurrencySide::Either},   {"₹", "inr", CurrencySide::Either},   {"₴", "uah", CurrencySide::Either},
    {"₩", "krw", CurrencySide::Either},   {"₺", "try", CurrencySide::Either},   {"₪", "ils", CurrencySide::Either},
    {"₫", "vnd", CurrencySide::Either},   {"₱", "php", CurrencySide::Either},   {"₦", "ngn", CurrencySide::Either},
    {"฿", "thb", CurrencySide::Either},   {"zł", "pln", CurrencySide::Suffix},  {"Kč", "czk", CurrencySide::Suffix},
    {"грн", "uah", CurrencySide::Suffix}, {"USD", "usd", CurrencySide::Either}, {"EUR", "eur", CurrencySide::Either},
    {"GBP", "gbp", CurrencySide::Either}, {"JPY", "jpy", CurrencySide::Either}, {"CHF", "chf", CurrencySide::Either},
    {"CAD", "cad", CurrencySide::Either}, {"AUD", "aud", CurrencySide::Either}, {"NZD", "nzd", CurrencySide::Either},
    {"CNY", "cny", CurrencySide::Either}, {"INR", "inr", CurrencySide::Either}, {"KRW", "krw", CurrencySide::Either},
    {"BRL", "brl", CurrencySide::Either}, {"MXN", "mxn", CurrencySide::Either}, {"UAH", "uah", CurrencySide::Either},
    {"PLN", "pln", CurrencySide::Either}, {"CZK", "czk", CurrencySide::Either}, {"SEK", "sek", CurrencySide::Either},
    {"NOK", "nok", CurrencySide::Either}, {"DKK", "dkk", CurrencySide::Either}, {"HUF", "huf", CurrencySide::Either},
    {"ZAR", "zar", CurrencySide::Either}, {"HKD", "hkd", CurrencySide::Either}, {"SGD", "sgd", CurrencySide::Either},
    {"ILS", "ils", CurrencySide::Either}, {"AED", "aed", CurrencySide::Either}, {"SAR", "sar", CurrencySide::Either},
    {"THB", "thb", CurrencySide::Either}, {"VND", "vnd", CurrencySide::Either}, {"NGN", "ngn", CurrencySide::Either},
    {"PHP", "php", CurrencySide::Suffix}, {"TRY", "try", CurrencySide::Suffix},
}};

std::string_view Found::currency() const { return CURRENCIES[currency_index].iso_code; }

namespace {

constexpr std::string_view kSep = R"([ \x{a0}\x{202f}\x{2009}])";
// The size words that follow a separator, and those written right after the number.
constexpr std::string_view kSpacedWords =
    "(?:(?i:(?:thousand|million|billion|trillion|lakh|crore)s?)|"
    "(?i:mio|mrd|mln|mld|bn|mn|tn|mm|млн|млрд|тис)\\.?)";
constexpr std::string_view kCloseWords = "(?i:bn|mn|tn|mm)|[kKmMbBtT]";

std::string money_pattern() {
  const std::string sep(kSep);
  const std::string number =
      "(?:[0-9]{1,3}(?:" + sep + "[0-9]{3})+(?:[.,][0-9]{1,3})?|[0-9][0-9.,'\\x{2019}]*[0-9]|[0-9])";
  const std::string no_cents = "(?:[.,][-\\x{2013}])";
  const std::string mult = "(?:" + std::string(kCloseWords) + "|" + sep + std::string(kSpacedWords) + ")";
  return "(?P<sign>[-−]?)(?:(?P<before>" + alternation(0) + ")" + sep + "?(?P<sign2>[-−]?)(?P<num1>" + number +
         ")(?P<nc1>" + no_cents + ")?(?P<mult1>" + mult + ")?|(?P<num2>" + number + ")(?P<nc2>" + no_cents +
         ")?(?P<mult2>" + mult + ")?" + sep + "?(?P<after>" + alternation(1) + "))";
}

// What follows a run of number characters when an amount's currency comes
// after a number in it: the rest of a no-cents marker, a size word (its
// separator lies in the run, or after the marker's dash), a separator, then
// the currency.
const LazyRegex RUN_TAIL_RE{std::function<std::string()>([] {
  return "\\A[-\\x{2013}]?(?:" + std::string(kCloseWords) + "|" + std::string(kSep) + "?" + std::string(kSpacedWords) +
         ")?" + std::string(kSep) + "?(?:" + alternation(1) + ")";
})};

// Bytes after which a leading minus sign makes the amount negative.
bool opens_signed_amount(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case ' ':
    case '"':
    case '\'':
    case '(':
    case ',':
    case ':':
    case ';':
    case '=':
    case '[':
    case '`':
    case '{':
      return true;
    default:
      return false;
  }
}

bool blocks_bare_dollar_before(char c) { return std::string_view("\"'`\\&/<=>[{|").find(c) != std::string_view::npos; }

bool blocks_bare_dollar_after(char c) { return std::string_view("\"'`\\&<>]_|}").find(c) != std::string_view::npos; }

// Offset of the first space, no-break space, narrow no-break space or thin
// space in `text`.
std::optional<std::size_t> first_separator(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') return i;
    if (text.substr(i, 2) == "\u00a0" || text.substr(i, 3) == "\u202f" || text.substr(i, 3) == "\u2009") {
      return i;
    }
  }
  return std::nullopt;
}

// Characters of a number: digits, decimal and group marks.
bool is_number_char(char32_t c) {
  return (c >= U'0' && c <= U'9') || c == U'.' || c == U',' || c == U'\'' || c == U' ' || c == U'\u00a0' ||
         c == U'\u202f' || c == U'\u2009' || c == U'\u2019';
}

// The bytes an amount may not start right after.
bool refuses_amount_after(char c) { return ts::is_ascii_alnum(c) || c == '$'; }

// The currencies by the byte their symbol starts with.
const std::array<std::vector<const Currency*>, 256> CURRENCIES_BY_LEAD = [] {
  std::array<std::vector<const Currency*>, 256> by_lead{};
  for (const Currency& c : CURRENCIES) by_lead[static_cast<unsigned char>(c.symbol.front())].push_back(&c);
  return by_lead;
}();

// Whether the run tail pattern may match at the start of `tail`: each of
// its parts starts with a dash, a separator, a letter, "$" or a byte beyond
// ASCII.
bool may_start_run_tail(std::string_view tail) {
  if (tail.empty()) return false;
  const char c = tail.front();
  return c == '-' || c == ' ' || c == '$' || ts::is_ascii_alpha(c) || static_cast<unsigned char>(c) >= 0x80;
}

bool currency_lead_in(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return !CURRENCIES_BY_LEAD[static_cast<unsigned char>(c)].empty(); });
}

bool currency_starts_at(std::string_view text, std::size_t i) {
  for (const Currency* c : CURRENCIES_BY_LEAD[static_cast<unsigned char>(text[i])]) {
    if (text.substr(i, c->symbol.size()) == c->symbol) return true;
  }
  return false;
}

// Whether a currency symbol starts somewhere in [from, to), for windows
// whose ends never decrease: each position of the text is looked at once.
// `clean` counts only the symbols that an amount may start at: an amount
// that starts at a symbol right after an ASCII letter or digit or a "$" is
// refused (and a sign before the symbol is none of these).
class CurrencyStarts {
 public:
  struct Found {
    bool any = false;
    bool clean = false;
  };
  explicit CurrencyStarts(std::string_view text) : text_(text) {}
  Found between(std::size_t from, std::size_t to) {
    for (std::size_t i = std::max(from, scanned_); i < to; ++i) {
      if (!currency_starts_at(text_, i)) continue;
      last_ = i;
      if (i == 0 || !refuses_amount_after(text_[i - 1])) last_clean_ = i;
    }
    scanned_ = std::max(scanned_, to);
    const auto in = [&](const std::optional<std::size_t>& at) { return at && *at >= from && *at < to; };
    return {in(last_), in(last_clean_)};
  }

 private:
  std::string_view text_;
  std::size_t scanned_ = 0;
  std::optional<std::size_t> last_;        // the last symbol start before scanned_
  std::optional<std::size_t> last_clean_;  // the last one an amount may start at
};

// The first record in table order whose symbol is `symbol`: among those
// that start with its first byte, which keep table order.
const Currency* currency_of(std::string_view symbol) {
  if (symbol.empty()) return nullptr;
  for (const Currency* c : CURRENCIES_BY_LEAD[static_cast<unsigned char>(symbol.front())]) {
    if (c->symbol == symbol) return c;
  }
  return nullptr;
}

bool is_space_like_group(char32_t c) {
  return c == U' ' || c == U'\'' || c == U'\u00a0' || c == U'\u2009' || c == U'\u2019' || c == U'\u202f';
}

double read_decimal(const std::string& digits) {
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Too many integer digits for a double: the reading overflows.
    return std::numeric_limits<double>::infinity();
  }
  return value;
}

}  // namespace

const LazyRegex MONEY_RE{std::function<std::string()>(money_pattern)};

std::string alternation(std::uint8_t side) {
  std::vector<std::string_view> symbols;
  for (const Currency& c : CURRENCIES) {
    if (static_cast<std::uint8_t>(c.side) == side || c.side == CurrencySide::Either) {
      symbols.push_back(c.symbol);
    }
  }
  return ts::longest_first_alternation(std::move(symbols));
}

namespace {

// The reading of `s`, one element per code point: the bytes of an ASCII
// text as they are, or the decoded code points of any other.
template <class View>
std::optional<ParsedAmount> parse_code_points(View s, bool space_like) {
  using Char = typename View::value_type;
  const auto is_digit = [](Char c) { return c >= Char('0') && c <= Char('9'); };
  const auto all_digits = [&](View v) { return std::all_of(v.begin(), v.end(), is_digit); };
  const auto dots = std::count(s.begin(), s.end(), Char('.'));
  const auto commas = std::count(s.begin(), s.end(), Char(','));

  std::optional<Char> decimal;
  if ((dots == 1 && commas == 0) || (commas == 1 && dots == 0)) {
    const Char sep = dots == 1 ? Char('.') : Char(',');
    const std::size_t after = s.size() - s.find(sep) - 1;
    if (after == 1 || after == 2 || (after == 3 && space_like)) {
      decimal = sep;
    } else if (after != 3) {
      return std::nullopt;
    }
  } else if (dots > 0 && commas > 0) {
    if (space_like) return std::nullopt;
    const std::size_t last_dot = s.rfind(Char('.'));
    const std::size_t last_comma = s.rfind(Char(','));
    const std::size_t last = std::max(last_dot, last_comma);
    const std::size_t after = s.size() - last - 1;
    if (after < 1 || after > 3) return std::nullopt;
    decimal = s[last];
  }

  View integer = s;
  View fraction;
  if (decimal) {
    const std::size_t at = s.rfind(*decimal);
    fraction = s.substr(at + 1);
    integer = s.substr(0, at);
    if (!all_digits(fraction)) return std::nullopt;
  }
  if (fraction.size() > 255) return std::nullopt;

  std::optional<Char> group;
  for (const Char c : integer) {
    if (is_digit(c)) continue;
    if (!group) group = c;
    if (c != *group) return std::nullopt;
  }
  if (group && decimal && *group == *decimal) return std::nullopt;

  // The pieces between group characters, checked as they come.
  std::size_t pieces = 0;
  std::size_t first_size = 0;
  std::size_t last_size = 0;
  bool standard = true;
  bool indian = true;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = group ? integer.find(*group, from) : View::npos;
    const View piece = integer.substr(from, at == View::npos ? at : at - from);
    if (piece.empty() || !all_digits(piece)) return std::nullopt;
    if (pieces == 0) {
      first_size = piece.size();
    } else {
      standard = standard && piece.size() == 3;
      // Every piece between the first and the last has two digits; the last
      // one is checked below, once it is known to be the last.
      if (pieces >= 2) indian = indian && last_size == 2;
    }
    last_size = piece.size();
    ++pieces;
    if (at == View::npos) break;
    from = at + 1;
  }
  if (pieces >= 2) {
    standard = standard && first_size <= 3;
    indian = indian && first_size <= 2 && last_size == 3;
    if (!standard && !indian) return std::nullopt;
  }

  std::string digits;
  digits.reserve(s.size() + 2);
  for (const Char c : integer) {
    if (is_digit(c)) digits.push_back(static_cast<char>(c));
  }
  digits.push_back('.');
  if (fraction.empty()) digits.push_back('0');
  for (const Char c : fraction) digits.push_back(static_cast<char>(c));

  ParsedAmount out;
  out.value = read_decimal(digits);
  if (group) out.group = static_cast<char32_t>(*group);
  out.decimals = static_cast<std::uint8_t>(fraction.size());
  if (decimal) {
    out.style = *decimal == Char('.') ? DecimalStyle::PointDecimal : DecimalStyle::CommaDecimal;
  } else if (group == Char(',')) {
    out.style = DecimalStyle::PointDecimal;
  } else if (group == Char('.')) {
    out.style = DecimalStyle::CommaDecimal;
  }
  return out;
}

}  // namespace

std::optional<ParsedAmount> parse_amount(std::string_view text) {
  // An ASCII text is its own list of code points: read it in place.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const bool space_like =
        text.find_first_of(" '") != std::string_view::npos;  // the ASCII space-like group characters
    return parse_code_points(text, space_like);
  }
  std::u32string s;
  bool space_like = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    const char32_t c = ts::decode_at(text, i, &len);
    space_like = space_like || is_space_like_group(c);
    s.push_back(c);
    i += len;
  }
  return parse_code_points(std::u32string_view(s), space_like);
}

std::string format_grouped(double value, char32_t group, char32_t decimal, std::uint8_t digits) {
  // 309 integer digits, the point and 255 fraction digits at most.
  char buf[640];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, digits);
  const std::string_view fixed(buf, ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0);
  const std::size_t point = fixed.find('.');
  const std::string_view integer = fixed.substr(0, point);

  const std::string g = ts::encode(group);
  std::string out;
  out.reserve(fixed.size() + integer.size() / 3 * g.size() + 4);
  for (std::size_t i = 0; i < integer.size(); ++i) {
    if (i > 0 && (integer.size() - i) % 3 == 0) out += g;
    out.push_back(integer[i]);
  }
  if (digits > 0 && point != std::string_view::npos) {
    out += ts::encode(decimal);
    out += fixed.substr(point + 1);
  }
  return out;
}

double multiplier_factor(std::optional<std::string_view> text) {
  if (!text) return 1.0;
  std::string_view word = ts::trim(*text);
  while (!word.empty() && word.back() == '.') word.remove_suffix(1);
  std::string lower = ts::to_lower(word);
  if (!lower.empty() && lower.back() == 's') lower.pop_back();
  struct Factor {
    std::string_view word;
    double factor;
  };
  static constexpr Factor kFactors[] = {
      {"k", 1e3},  {"thousand", 1e3}, {"тис", 1e3},       {"lakh", 1e5},    {"m", 1e6},       {"mn", 1e6},
      {"mm", 1e6}, {"mio", 1e6},      {"mln", 1e6},       {"million", 1e6}, {"млн", 1e6},     {"crore", 1e7},
      {"b", 1e9},  {"bn", 1e9},       {"mrd", 1e9},       {"mld", 1e9},     {"billion", 1e9}, {"млрд", 1e9},
      {"t", 1e12}, {"tn", 1e12},      {"trillion", 1e12},
  };
  for (const Factor& f : kFactors) {
    if (lower == f.word) return f.factor;
  }
  return 1.0;
}

namespace {

// Reads every amount of `text` in order and hands each to `on_found`; `expect`
// hears first how many there may be.
void scan_each(std::string_view text, bool skip_hopeless_runs, const std::function<void(std::size_t)>& expect,
               const std::function<void(Found&&)>& on_found) {
  // Offsets are kept in 32 bits; the texts read are at most a few megabytes.
  if (!MONEY_RE.ok() || text.size() > std::numeric_limits<std::uint32_t>::max()) return;

  // The pattern has no assertions, so it can search a stretch cut out of the
  // text: long digit runs that no currency can reach are left out. A run of
  // digits alone can only be the number of a match, which starts at the
  // run, or at a currency or sign right before it: after a letter, a digit
  // or a "$" every such match is refused, so the run is left out as well.
  CurrencyStarts currency_starts(text);
  ts::NumberRuns runs(text, is_number_char, [&](std::size_t start, std::size_t end) {
    if (!skip_hopeless_runs) return true;
    const bool digits_only = std::ranges::all_of(text.substr(start, end - start), ts::is_ascii_digit);
    const auto before = currency_starts.between(start < 16 ? 0 : start - 16, start);
    if (digits_only ? before.clean : before.any) return true;
    if (digits_only && start > 0 && refuses_amount_after(text[start - 1])) return false;
    const std::string_view tail = text.substr(end, 48);
    return may_start_run_tail(tail) && currency_lead_in(tail) && RUN_TAIL_RE.is_match(tail);
  });

  // The groups by number: a text full of amounts reads them from every match.
  struct Groups {
    std::size_t sign, sign2, before, num1, nc1, mult1, after, num2, nc2, mult2;
  };
  static const Groups groups = [] {
    const Regex& re = *MONEY_RE.get();
    const auto at = [&re](std::string_view name) { return *re.group_index(name); };
    return Groups{at("sign"),  at("sign2"), at("before"), at("num1"), at("nc1"),
                  at("mult1"), at("after"), at("num2"),   at("nc2"),  at("mult2")};
  }();

  // Most usable runs hold one amount.
  expect(runs.usable_runs());

  runs.scan(MONEY_RE, [&](const Captures& caps, std::size_t base) -> std::size_t {
    const auto group = [&](std::size_t index) -> std::optional<Span> {
      const auto span = caps.group(index);
      if (!span) return std::nullopt;
      return Span{span->start + base, span->end + base};
    };
    const Span m{caps.whole().start + base, caps.whole().end + base};
    const bool prefix_form = group(groups.num1).has_value();
    const auto currency_span = group(prefix_form ? groups.before : groups.after);
    const auto number = group(prefix_form ? groups.num1 : groups.num2);
    auto marker = group(prefix_form ? groups.nc1 : groups.nc2);
    auto mult = group(prefix_form ? groups.mult1 : groups.mult2);

    // A rejected match: search again after its number.
    const auto reject = [&] { return std::max(number ? number->end : 0, m.start + 1); };
    if (!currency_span || !number) {
      return reject();
    }

    // Sign: part of the amount only after white space or an opening mark.
    std::size_t start = m.start;
    bool negative = false;
    if (const auto sign = group(groups.sign); sign && sign->size() > 0) {
      if (m.start == 0 || opens_signed_amount(text[m.start - 1])) {
        negative = true;
      } else {
        start = sign->end;
      }
    }

    if (start > 0) {
      const char c = text[start - 1];
      if (ts::is_ascii_alnum(c) || c == '$') {
        return reject();
      }
      if (!prefix_form && (c == '.' || c == ',')) {
        const bool after_number = start - 1 == 0 || ts::is_ascii_digit(text[start - 2]) ||
                                  std::string_view("\t\n\f\r ").find(text[start - 2]) != std::string_view::npos;
        if (after_number) {
          return reject();
        }
      }
    }

    std::size_t end = m.end;
    std::size_t number_end_raw = number->end;
    std::size_t number_end = marker ? marker->end : number->end;

    if (end < text.size() && ts::is_ascii_alnum(text[end])) {
      if (!prefix_form) {
        return reject();
      }
      // "$10 2024": keep the part of the number before its first space.
      const auto cut = first_separator(text.substr(number->start, number->size()));
      if (!cut) {
        return reject();
      }
      number_end_raw = number->start + *cut;
      end = number_end = number_end_raw;
      marker.reset();
      mult.reset();
    }

    const std::string_view currency_text = text.substr(currency_span->start, currency_span->size());
    if (prefix_form && currency_text == "$" && number_end_raw - number->start == 1 &&
        number->start == currency_span->end && !mult) {
      const char digit = text[number->start];
      const std::size_t after = number->start + 1;
      const bool blocked =
          digit == '0' || (currency_span->start > 0 && blocks_bare_dollar_before(text[currency_span->start - 1])) ||
          (after < text.size() &&
           (blocks_bare_dollar_after(text[after]) ||
            (text[after] == '/' && (after + 1 == text.size() || !ts::is_ascii_alnum(text[after + 1])))));
      if (blocked) {
        return reject();
      }
    }

    const auto parsed = parse_amount(text.substr(number->start, number_end_raw - number->start));
    const Currency* currency = currency_of(currency_text);
    if (!parsed || currency == nullptr) {
      return reject();
    }

    Found f;
    f.currency_index = static_cast<std::uint8_t>(currency - CURRENCIES.data());
    f.start = static_cast<std::uint32_t>(start);
    f.end = static_cast<std::uint32_t>(end);
    f.number_start = static_cast<std::uint32_t>(number->start);
    f.number_end = static_cast<std::uint32_t>(number_end);
    f.amount = parsed->value;
    f.multiplier = mult ? multiplier_factor(text.substr(mult->start, mult->size())) : 1.0;
    if (!negative) {
      const auto sign2 = group(groups.sign2);
      negative = sign2 && sign2->size() > 0;
    }
    f.group = parsed->group;
    f.negative = negative;
    f.no_cents = marker.has_value();
    f.style = parsed->style;
    if (f.style == DecimalStyle::Undetermined && marker) {
      f.style = text[marker->start] == ',' ? DecimalStyle::CommaDecimal : DecimalStyle::PointDecimal;
    }
    f.decimals = parsed->decimals;
    f.prefix_form = prefix_form;
    // The currency with at most one separator: the pattern gives no longer
    // text, and a longer one is refused rather than cut.
    bool fits = true;
    if (prefix_form) {
      // Minus signs belong to the value, not to the currency text.
      for (std::size_t i = currency_span->start; i < number->start && fits;) {
        if (text[i] == '-') {
          ++i;
        } else if (text.substr(i, 3) == "−") {
          i += 3;
        } else {
          fits = f.affix.push_back(text[i++]);
        }
      }
    } else {
      const std::size_t from = mult ? mult->end : number_end;
      for (std::size_t i = from; i < currency_span->end && fits; ++i) fits = f.affix.push_back(text[i]);
    }
    if (!fits) {
      return reject();
    }
    on_found(std::move(f));
    return std::max(end, m.start + 1);
  });
}

std::vector<Found> scan_all(std::string_view text, bool skip_hopeless_runs) {
  std::vector<Found> out;
  // Room for every usable run saves growing a long list step by step (and
  // touching fresh memory at every step).
  scan_each(
      text, skip_hopeless_runs, [&](std::size_t expected) { out.reserve(expected); },
      [&](Found&& f) { out.push_back(std::move(f)); });
  // Keep no room that the guess left unused, with the text's list kept for a while.
  if (out.capacity() > 2 * out.size() + 16) out.shrink_to_fit();
  return out;
}

}  // namespace

namespace {
ts::LastTextMemo<std::vector<Found>>& kept_amounts() {
  static ts::LastTextMemo<std::vector<Found>> memo;
  return memo;
}
}  // namespace

std::shared_ptr<const std::vector<Found>> find_all_shared(std::string_view text) {
  return kept_amounts().get(text, [](std::string_view t) { return scan_all(t, true); });
}

void for_each(std::string_view text, const std::function<void(std::size_t)>& expect,
              const std::function<void(const Found&)>& on_found) {
  if (const auto kept = kept_amounts().peek(text)) {
    expect(kept->size());
    for (const Found& f : *kept) on_found(f);
    return;
  }
  scan_each(text, true, expect, on_found);
}

std::vector<Found> find_all_searching_every_run(std::string_view text) { return scan_all(text, false); }

std::vector<Found> find_all(std::string_view text) {
  return text.size() < ts::kMemoMinBytes ? scan_all(text, true) : *find_all_shared(text);
}

}  // namespace tervo::engine::money
