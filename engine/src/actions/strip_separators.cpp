/*
 * Joins a single number or code by dropping the spaces and dashes inside it. The text is first
 * narrowed to its only non-blank line; that candidate then passes a series of vetoes on its shape,
 * and a last loop over its characters builds the output and counts what decides whether it
 * qualifies. Suggesting and transforming run the same two steps, one using the label and the other
 * the output. An absent result from either step means no suggestion and an unchanged text.
 */
#include "engine/src/actions/strip_separators.h"

#include <algorithm>
#include <charconv>

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::strip_separators {

namespace {

bool is_dash(char32_t c) { return c == U'-' || c == U'\u2212' || (c >= U'\u2010' && c <= U'\u2014'); }
// White space other than the line breaks, which disqualify a candidate.
bool is_space(char32_t c) { return c != U'\n' && c != U'\r' && is_white_space(c); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The empty case needs its own test, since all_of is true for an empty range. Adjacent dashes do
// produce empty parts.
bool all_digits(std::u32string_view s) { return !s.empty() && std::ranges::all_of(s, is_ascii_digit); }

// The parts are views into s, so its characters must outlive them. Each dash ends a part, even an
// empty one: "a--b" gives "a", "" and "b".
std::vector<std::u32string_view> split_on_dashes(std::u32string_view s) {
  std::vector<std::u32string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character to close the final part.
  for (std::size_t k = 0; k <= s.size(); ++k) {
    if (k == s.size() || is_dash(s[k])) {
      parts.push_back(s.substr(start, k - start));
      start = k + 1;
    }
  }
  return parts;
}

// Expects digits only and doesn't check for overflow; each call passes one or two digits.
int number(std::u32string_view digits) {
  int n = 0;
  for (char32_t c : digits) n = n * 10 + static_cast<int>(c - U'0');
  return n;
}

bool reads_as_date(const std::vector<std::u32string_view>& parts) {
  if (parts.size() != 3 || !std::ranges::all_of(parts, all_digits)) return false;
  const auto len = [&](std::size_t k) { return parts[k].size(); };
  const auto short_part = [&](std::size_t k) { return len(k) >= 1 && len(k) <= 2; };
  // Year first, as in "2024-1-31". With 13 as the month it is no date and may still be joined as a
  // code.
  if (len(0) == 4 && short_part(1) && short_part(2)) {
    const int month = number(parts[1]);
    const int day = number(parts[2]);
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31) return true;
  }
  if (short_part(0) && short_part(1) && len(2) == 4) {
    const int a = number(parts[0]);
    const int b = number(parts[1]);
    // Year last, with day and month in either order: "31-12-2024" and "12-31-2024" are dates,
    // "13-13-2024" is not.
    if (a >= 1 && a <= 31 && b >= 1 && (b <= 12 || (a <= 12 && b <= 31))) return true;
  }
  return false;
}

// Byte length of the UTF-8 form of a run of characters.
std::size_t utf8_length(std::u32string_view s) {
  std::size_t n = 0;
  for (char32_t c : s) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return n;
}

}  // namespace

// The result is a view into the given text and lives no longer than it.
std::optional<std::string_view> parse_candidate(std::string_view text) {
  // Line by line (a "\r" before a line break is trimmed with the line).
  std::optional<std::string_view> candidate;
  for (std::size_t start = 0; start < text.size();) {
    // Without a further line break nl becomes the text size, and start then lands past the end and
    // stops the loop.
    const std::size_t nl = std::min(text.find('\n', start), text.size());
    const std::string_view trimmed = trim(text.substr(start, nl - start));
    start = nl + 1;
    if (trimmed.empty()) continue;
    // A second non-blank line means the text is not a single candidate.
    if (candidate) return std::nullopt;
    candidate = trimmed;
  }
  if (candidate && candidate->size() > 100) return std::nullopt;
  return candidate;
}

std::optional<Inspection> inspect_candidate(std::string_view candidate) {
  // Decoded into characters so that the tests below see a multi-byte dash or space as one unit.
  std::u32string chars;
  for (std::size_t i = 0; i < candidate.size();) chars.push_back(next_char(candidate, i));
  if (chars.empty() || is_dash(chars.front())) return std::nullopt;

  const auto parts = split_on_dashes(chars);
  if (reads_as_date(parts)) return std::nullopt;

  const auto plus = std::ranges::count(chars, U'+');
  // One plus sign is allowed, at the front and with something after it: "+1 415" passes, "1+2" and
  // a lone "+" don't.
  if (plus > 1 || (plus == 1 && (chars.front() != U'+' || chars.size() == 1))) return std::nullopt;

  const auto open = std::ranges::count(chars, U'(');
  const auto close = std::ranges::count(chars, U')');
  // At most one pair of parentheses, and the next test requires them in order.
  if (open > 1 || open != close) return std::nullopt;
  if (open == 1 && chars.find(U')') < chars.find(U'(')) return std::nullopt;

  for (std::size_t k = 0; k < chars.size(); ++k) {
    if (!is_dash(chars[k])) continue;
    // A dash beside a space reads as punctuation or a range, as in "10 - 20", so dashes must touch
    // the characters they join.
    if ((k > 0 && is_space(chars[k - 1])) || (k + 1 < chars.size() && is_space(chars[k + 1]))) return std::nullopt;
  }

  // Two parts can be a short range or a hyphenated label. "10-20" has 4 digits and is left alone,
  // "555-0132" has 7 and passes; "A-1" fails because its parts are under 2 bytes.
  if (parts.size() == 2) {
    if (utf8_length(parts[0]) < 2 || utf8_length(parts[1]) < 2) return std::nullopt;
    if (all_digits(parts[0]) && all_digits(parts[1]) && parts[0].size() + parts[1].size() < 6) return std::nullopt;
  }

  std::size_t spaces = 0, dashes = 0, digits = 0, upper = 0, hex_lower = 0;
  std::string output;
  for (char32_t c : chars) {
    if (is_space(c)) {
      ++spaces;
      continue;
    }
    if (is_dash(c)) {
      ++dashes;
      continue;
    }
    if (is_ascii_digit(c)) {
      ++digits;
    } else if (c >= U'A' && c <= U'Z') {
      ++upper;
    } else if (c >= U'a' && c <= U'f') {
      ++hex_lower;
    } else if (c != U'(' && c != U')' && c != U'+') {
      // Lower-case letters beyond "f" end up here, which rules out most ordinary words.
      // Parentheses and the plus sign are kept, so "(415) 555-0132" gives "(415)5550132".
      return std::nullopt;  // line breaks and every other character
    }
    append_utf8(output, c);
  }
  // Needs at least one separator. Lower-case hex letters need a digit beside them, so "dead-beef"
  // is refused; without digits it takes a dash and two capitals, so "AB-CD" passes and "AB CD"
  // doesn't.
  const bool qualifies =
      spaces + dashes > 0 && (hex_lower == 0 || digits > 0) && (digits > 0 || (dashes > 0 && upper >= 2));
  if (!qualifies || output.empty() || output == candidate) return std::nullopt;
  const std::string_view label = spaces == 0   ? "Remove dashes"
                                 : dashes == 0 ? "Remove spaces"
                                               : "Remove spaces and dashes";
  return Inspection{label, std::move(output)};
}

std::vector<ActionExample> StripSeparatorsAction::examples() const {
  return {
      ActionExample(std::string(kInfo.id), "Remove dashes", "4111-1111-1111-1111", "4111111111111111"),
      ActionExample(std::string(kInfo.id), "Remove spaces and dashes", "+1 415-555-0132", "+14155550132"),
  };
}
OutputDestroys StripSeparatorsAction::output_destroys() const {
  return OutputDestroys::of({EntityType::Uuid, EntityType::Money});
}

std::vector<ProviderActionDraft> StripSeparatorsAction::suggest(const ActionInput& input) const {
  const auto candidate = parse_candidate(input.text);
  if (!candidate) return {};
  const auto inspection = inspect_candidate(*candidate);
  if (!inspection) return {};
  return one_draft(kInfo.id, inspection->label, 45, true);
}

std::expected<TransformOutput, std::string> StripSeparatorsAction::transform(std::string_view,
                                                                             const ActionInput& input) const {
  const auto candidate = parse_candidate(input.text);
  if (!candidate) return unchanged(input.text);
  // Not const, unlike in suggest, so that the output can be moved out.
  auto inspection = inspect_candidate(*candidate);
  if (!inspection) return unchanged(input.text);
  return TransformOutput{std::move(inspection->output), {}};
}

}  // namespace tervo::engine::actions::strip_separators
