// Payment card numbers: 13 to 19 digits, the Luhn checksum and the brand.
#include "engine/src/extractors/common.h"
#include "engine/src/extractors/extractors.h"
#include "engine/src/text/text_scan.h"

namespace tervo::engine::extractors {

namespace {

const LazyRegex CREDIT_CARD_RE{R"((?-u:\b)[0-9](?:[ -]?[0-9]){12,18}(?-u:\b))"};

bool luhn_valid(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

int leading_number(std::string_view digits, std::size_t count) {
  int n = 0;
  for (std::size_t i = 0; i < count && i < digits.size(); ++i) n = n * 10 + (digits[i] - '0');
  return n;
}

}  // namespace

std::string card_digits(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (text_scan::is_ascii_digit(c)) digits.push_back(c);
  }
  return digits;
}

std::optional<std::string_view> card_brand(std::string_view digits) {
  const std::size_t n = digits.size();
  if (n == 0) return std::nullopt;
  const int p2 = leading_number(digits, 2);
  const int p4 = leading_number(digits, 4);
  if ((n == 13 || n == 16 || n == 19) && digits[0] == '4') return "visa";
  if (n == 16 && ((p2 >= 51 && p2 <= 55) || (p4 >= 2221 && p4 <= 2720))) return "mastercard";
  if (n >= 16 && n <= 19 && (digits.starts_with("6011") || p2 == 65)) return "discover";
  if (n == 15 && (p2 == 34 || p2 == 37)) return "amex";
  return std::nullopt;
}

namespace {

// The first position at or after `from` where a card number with a brand
// may start: every brand starts with a digit from 2 to 6, and the number
// starts after a byte that is no ASCII word character. A candidate that
// starts anywhere else is refused and the search goes on one byte later, so
// the search may as well go on from here.
std::size_t next_branded_start(std::string_view text, std::size_t from) {
  const auto word = [](char c) { return text_scan::is_ascii_alnum(c) || c == '_'; };
  for (std::size_t p = from; p < text.size(); ++p) {
    if (text[p] >= '2' && text[p] <= '6' && (p == 0 || !word(text[p - 1]))) return p;
  }
  return text.size();
}

}  // namespace

std::vector<Entity> CreditCardExtractor::extract(std::string_view text) const {
  std::vector<Entity> out;
  if (!CREDIT_CARD_RE.ok()) return out;
  std::size_t p = 0;
  while (p <= text.size()) {
    p = next_branded_start(text, p);
    if (p >= text.size()) break;
    const auto m = CREDIT_CARD_RE.captures(text, p);
    if (!m) break;
    const Span span = m->whole();
    const std::string digits = card_digits(m->text(0));
    const auto brand = card_brand(digits);
    if (digits.size() < 13 || digits.size() > 19 || !luhn_valid(digits) || !brand) {
      p = span.start + 1;
      continue;
    }
    out.push_back({EntityType::CreditCard, std::string(m->text(0)), {span.start, span.end}, attributes(*brand)});
    p = std::max(span.start + 1, span.end);
  }
  return out;
}

}  // namespace tervo::engine::extractors
