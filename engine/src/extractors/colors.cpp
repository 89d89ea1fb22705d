// Hexadecimal colours and the CSS colour functions.
#include <algorithm>
#include <array>

#include "engine/src/extractors/common.h"
#include "engine/src/extractors/extractors.h"
#include "engine/src/text/text_scan.h"

namespace tervo::engine::extractors {

namespace ts = text_scan;

namespace {

// The fragments from here on are joined by plain string concatenation into the colour patterns.
// This one is a single character class, so a quantifier can be appended to it directly.
constexpr std::string_view WS = R"([ \t\n\r\x0C])";
// Matches "12", "-.5" and "1.5e3", but not all of "5.", since a digit must follow the point. It
// has no enclosing group, so a quantifier appended here would bind to the exponent part alone;
// wrap it before repeating it.
constexpr std::string_view NUMBER = R"([+-]?(?:[0-9]*\.)?[0-9]+(?:[eE][+-]?[0-9]+)?)";

std::string ws() { return std::string(WS); }
std::string number() { return std::string(NUMBER); }
// Built on the first call and kept, as are the fragments below. The outer group keeps the "|" from
// splitting the pattern it is inserted into.
const std::string& channel() {
  static const std::string s = "(?:" + number() + "%?|(?i:none))";
  return s;
}
const std::string& hue() {
  static const std::string s = number() + "(?i:deg|rad|grad|turn)?";
  return s;
}
const std::string& hue_or_none() {
  static const std::string s = "(?:" + hue() + "|(?i:none))";
  return s;
}
const std::string& slash_alpha() {
  static const std::string s = ws() + "*/" + ws() + "*(?:" + number() + "%?|(?i:none))";
  return s;
}
// Unlike the slash form, the comma form takes no "none".
const std::string& comma_alpha() {
  static const std::string s = ws() + "*," + ws() + "*" + number() + "%?";
  return s;
}

// The closing word boundary refuses other lengths: in "#12345" neither the four-digit nor the
// three-digit branch ends at a boundary, so nothing matches.
const LazyRegex HEX_COLOR_RE{R"(#(?:[0-9a-fA-F]{8}|[0-9a-fA-F]{6}|[0-9a-fA-F]{4}|[0-9a-fA-F]{3})(?-u:\b))"};
// With commas, the three channels are all numbers or all percentages, so "rgb(10%, 20, 30)" fails;
// the space-separated body may mix them, as in "rgb(10% 20 none / .5)".
const LazyRegex RGB_RE{std::function<std::string()>([] {
  const std::string sep = ws() + "*," + ws() + "*";
  return color_function("rgba?", {number() + "(?:" + sep + number() + "){2}(?:" + comma_alpha() + ")?",
                                  number() + "%(?:" + sep + number() + "%){2}(?:" + comma_alpha() + ")?",
                                  modern_body(channel(), channel())});
})};
// The comma form insists on "%" for the second and third values; the space form does not, so
// "hsl(120 50 50)" matches and "hsl(120, 50, 50)" does not.
const LazyRegex HSL_RE{std::function<std::string()>([] {
  const std::string sep = ws() + "*," + ws() + "*";
  return color_function("hsla?", {hue() + sep + number() + "%" + sep + number() + "%(?:" + comma_alpha() + ")?",
                                  modern_body(hue_or_none(), channel())});
})};
const LazyRegex HWB_RE{
    std::function<std::string()>([] { return color_function("hwb", {modern_body(hue_or_none(), channel())}); })};
const LazyRegex LAB_RE{
    std::function<std::string()>([] { return color_function("lab", {modern_body(channel(), channel())}); })};
const LazyRegex OKLAB_RE{
    std::function<std::string()>([] { return color_function("oklab", {modern_body(channel(), channel())}); })};
// The hue comes third here, but first in hwb and hsl, hence the swapped arguments.
const LazyRegex LCH_RE{
    std::function<std::string()>([] { return color_function("lch", {modern_body(channel(), hue_or_none())}); })};
const LazyRegex OKLCH_RE{
    std::function<std::string()>([] { return color_function("oklch", {modern_body(channel(), hue_or_none())}); })};
const LazyRegex COLOR_FN_RE{std::function<std::string()>([] {
  return color_function("color", {"(?i:srgb-linear|srgb|display-p3-linear|display-p3|a98-rgb|prophoto-rgb|rec2020|"
                                  "xyz-d50|xyz-d65|xyz)" +
                                  ws() + "+" + modern_body(channel(), channel())});
})};

// A "#" and digits only: a colour where a value is expected.
bool digits_only_hex_accepted(std::string_view text, std::size_t s, std::size_t e) {
  // `s` is the index of the "#" and `e` is one past the last digit.
  const std::size_t digits = e - s - 1;
  // As the whole text, "#123456" passes but "#1234" does not: it falls through to the test below
  // and finds nothing before it.
  if ((digits == 6 || digits == 8) && s == 0 && e == text.size()) return true;
  std::size_t j = s;
  while (j > 0 && (text[j - 1] == ' ' || text[j - 1] == '\t')) --j;
  if (j == 0) return false;
  const char c = text[j - 1];
  // "color: #123" is accepted through the colon, while "issue #123" is refused because the "e"
  // introduces no value.
  return c == '(' || c == ',' || c == ':' || c == '=';
}

}  // namespace

// `a` and `b` are the first and third components; the middle one is always a plain channel. Both
// must be safe to concatenate, with any alternation already grouped.
std::string modern_body(std::string_view a, std::string_view b) {
  return std::string(a) + ws() + "+" + channel() + ws() + "+" + std::string(b) + "(?:" + slash_alpha() + ")?";
}

// `name` is inserted as a pattern, so "rgba?" covers both spellings. The leading word boundary
// keeps the "lab" pattern from matching inside "oklab(", which would report one colour twice.
std::string color_function(std::string_view name, const std::vector<std::string>& alternatives) {
  std::string joined;
  for (const std::string& alternative : alternatives) {
    if (!joined.empty()) joined += "|";
    joined += alternative;
  }
  // Without the group around `joined`, its "|" would cut the opening and closing parentheses off
  // from some alternatives.
  return R"((?-u:\b)(?i:)" + std::string(name) + R"()\()" + ws() + "*(?:" + joined + ")" + ws() + R"(*\))";
}

// Collects hex colours first, then one pass per function, so the list is in text order only after
// the final sort.
std::vector<Entity> ColorExtractor::extract(std::string_view input) const {
  // Colours are looked for in the trimmed text; their positions are in the input.
  const ts::Bounds bounds = ts::trimmed_bounds(input);
  // Trimming first lets " #123456 " count as a whole-text colour in the digits-only test.
  const std::string_view text = input.substr(bounds.start, bounds.end - bounds.start);
  std::vector<Entity> out;

  const AttributesBox hex = attributes("hex");
  scan(text, HEX_COLOR_RE, [&](const Captures& m) {
    const Span s = m.whole();
    const std::string_view digits = m.text(0).substr(1);
    const bool has_letter = std::any_of(digits.begin(), digits.end(), [](char c) { return ts::is_ascii_alpha(c); });
    // A letter from a to f is evidence enough, so "#fff" is taken anywhere. A refused match
    // resumes one byte further on, an accepted one at its end.
    if (!has_letter && !digits_only_hex_accepted(text, s.start, s.end)) return s.start + 1;
    out.push_back(entity(m, EntityType::Color, hex));
    return std::max(s.start + 1, s.end);
  });

  struct Function {
    const LazyRegex* re;
    std::string_view subtype;
  };
  static constexpr std::array<Function, 8> kFunctions = {{{&RGB_RE, "rgb"},
                                                          {&HSL_RE, "hsl"},
                                                          {&HWB_RE, "hwb"},
                                                          {&LAB_RE, "lab"},
                                                          {&OKLAB_RE, "oklab"},
                                                          {&LCH_RE, "lch"},
                                                          {&OKLCH_RE, "oklch"},
                                                          {&COLOR_FN_RE, "color"}}};
  for (const Function& f : kFunctions) {
    for (Entity& e : match_all(text, *f.re, EntityType::Color, attributes(f.subtype))) {
      out.push_back(std::move(e));
    }
  }

  // Matches are relative to the trimmed text: in "  #fff" the match at 0 to 4 becomes 2 to 6.
  for (Entity& e : out) {
    e.position.start += bounds.start;
    e.position.end += bounds.start;
  }
  sort_by_start(out);
  return out;
}

}  // namespace tervo::engine::extractors
