#include "engine/src/actions/strip_html_tags.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "engine/src/actions/text_local.h"
#include "engine/src/core/regex.h"

namespace tervo::engine::actions::strip_html_tags {

using namespace text_local;

namespace {

const LazyRegex COMMENT_RE("(?s)<!--.*?-->");
const LazyRegex SCRIPT_RE("(?is)<script\\b[^>]*>.*?</script>");
const LazyRegex STYLE_RE("(?is)<style\\b[^>]*>.*?</style>");
const LazyRegex BR_RE("(?i)<br\\s*/?>");
const LazyRegex TAG_RE("<[^>]*>");
const LazyRegex ENTITY_RE("&(#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z][a-zA-Z0-9]*);");
const LazyRegex BLANK_LINES_RE("\\n[ \\t]*(?:\\n[ \\t]*){2,}");

struct NamedEntity {
  std::string_view name;
  char32_t c;
};

// The named character references that are decoded; names are case-sensitive.
constexpr std::array<NamedEntity, 46> HTML_ENTITIES{{
    {"amp", U'&'},      {"lt", U'<'},       {"gt", U'>'},       {"quot", U'"'},     {"apos", U'\''},
    {"nbsp", U' '},     {"ensp", U' '},     {"emsp", U' '},     {"thinsp", U' '},   {"ndash", 0x2013},
    {"mdash", 0x2014},  {"hellip", 0x2026}, {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"sbquo", 0x201A},
    {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"dagger", 0x2020}, {"Dagger", 0x2021},
    {"bull", 0x2022},   {"prime", 0x2032},  {"Prime", 0x2033},  {"lsaquo", 0x2039}, {"rsaquo", 0x203A},
    {"laquo", 0x00AB},  {"raquo", 0x00BB},  {"middot", 0x00B7}, {"copy", 0x00A9},   {"reg", 0x00AE},
    {"trade", 0x2122},  {"sect", 0x00A7},   {"para", 0x00B6},   {"deg", 0x00B0},    {"micro", 0x00B5},
    {"plusmn", 0x00B1}, {"times", 0x00D7},  {"divide", 0x00F7}, {"minus", 0x2212},  {"frac12", 0x00BD},
    {"frac14", 0x00BC}, {"frac34", 0x00BE}, {"euro", 0x20AC},   {"pound", 0x00A3},  {"cent", 0x00A2},
    {"yen", 0x00A5},
}};

// The character of a reference's inside (between "&" and ";"), when known.
std::optional<char32_t> decode_reference(std::string_view g) {
  if (g.starts_with('#')) {
    std::string_view digits = g.substr(1);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
      digits.remove_prefix(1);
      base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(value);
  }
  for (const NamedEntity& e : HTML_ENTITIES) {
    if (e.name == g) return e.c;
  }
  return std::nullopt;
}

// A reference that does not decode stays as written.
std::string decode_entities(std::string_view text) {
  return replace_each(text, ENTITY_RE, [](const Captures& caps, std::string& out) {
    if (const std::optional<char32_t> c = decode_reference(caps.text(1))) {
      append_utf8(out, *c);
    } else {
      out += caps.text(0);
    }
  });
}

}  // namespace

std::string strip_html(std::string_view text) {
  std::string s = COMMENT_RE.replace_all(text, "");
  s = SCRIPT_RE.replace_all(s, "");
  s = STYLE_RE.replace_all(s, "");
  s = BR_RE.replace_all(s, "\n");
  s = TAG_RE.replace_all(s, "");
  s = decode_entities(s);
  s = BLANK_LINES_RE.replace_all(s, "\n\n");
  return std::string(trim(s));
}

std::string_view StripHtmlTagsAction::id() const { return "strip-html-tags"; }
std::string_view StripHtmlTagsAction::catalog_label() const { return "Strip HTML tags"; }
std::string_view StripHtmlTagsAction::description() const { return "Remove HTML tags, keeping the text content."; }

std::vector<ActionExample> StripHtmlTagsAction::examples() const {
  return {
      ActionExample("strip-html-tags", "Strip HTML tags",
                    "<div><p>Hello <b>world</b>, visit <a href=\"https://example.com\">our site</a>.</p></div>",
                    "Hello world, visit our site."),
      ActionExample("strip-html-tags", "Strip HTML tags", "<p>Fish &amp; chips<br>Open daily</p>",
                    "Fish & chips\nOpen daily"),
  };
}

ActionCategory StripHtmlTagsAction::category() const { return ActionCategory::Text; }
bool StripHtmlTagsAction::keeps_document() const { return false; }

std::vector<ProviderActionDraft> StripHtmlTagsAction::suggest(const ActionInput& input) const {
  bool html = false;
  for (const FormatSignal& s : input.formats) html = html || s.format == "html";
  if (!html) return {};
  if (strip_html(input.text) == trim(input.text)) return {};
  return one_draft("strip-html-tags", "Strip HTML tags", 55, false);
}

std::expected<TransformOutput, std::string> StripHtmlTagsAction::transform(std::string_view,
                                                                           const ActionInput& input) const {
  std::string r = strip_html(input.text);
  if (r == trim(input.text)) return unchanged(input.text);
  return TransformOutput{std::move(r), {}};
}

}  // namespace tervo::engine::actions::strip_html_tags
