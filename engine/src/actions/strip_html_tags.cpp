#include "engine/src/actions/strip_html_tags.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "engine/src/actions/text_local.h"
#include "engine/src/core/regex.h"

namespace tervo::engine::actions::strip_html_tags {

using namespace text_local;

namespace {

// Comments, script and style elements and tags are removed by the scanners
// below rather than by the patterns `(?s)<!--.*?-->`,
// `(?is)<script\b[^>]*>.*?</script>`, `(?is)<style\b[^>]*>.*?</style>` and
// `<[^>]*>`: they take the same leftmost-first, shortest matches, but stop as
// soon as no later match can exist, so unclosed markup costs one pass.
const LazyRegex BR_RE("(?i)<br\\s*/?>");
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

// The end of `word` (ASCII lower-case letters) at `i`, compared the way a
// case-insensitive pattern compares it: any letter case, and the long s
// (U+017F) for "s".
std::optional<std::size_t> match_caseless(std::string_view text, std::size_t i, std::string_view word) {
  for (char w : word) {
    if (i >= text.size()) return std::nullopt;
    const char c = text[i];
    if (c == w || (w >= 'a' && w <= 'z' && c == w - 'a' + 'A')) {
      ++i;
    } else if (w == 's' && text.substr(i, 2) == "\u017F") {
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return i;
}

// Whether a word boundary follows a word character ending at `i`.
bool boundary_after_word(std::string_view text, std::size_t i) {
  if (i >= text.size()) return true;
  const char32_t c = next_char(text, i);
  return !is_word_char(c);
}

// Removes every `open` ... `close` span found by `find_open` (the start of
// the next opening at or after a position, with the end of what it
// consumed) and `find_close` (the end of the first closing at or after a
// position). Nothing after an opening without a closing can match either.
template <typename FindOpen, typename FindClose>
std::string remove_spans(std::string_view text, FindOpen find_open, FindClose find_close) {
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (true) {
    const std::optional<std::pair<std::size_t, std::size_t>> open = find_open(text, pos);
    if (!open) break;
    const std::optional<std::size_t> end = find_close(text, open->second);
    if (!end) break;
    out.append(text.substr(copied, open->first - copied));
    copied = pos = *end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string remove_comments(std::string_view text) {
  return remove_spans(
      text,
      [](std::string_view t, std::size_t pos) -> std::optional<std::pair<std::size_t, std::size_t>> {
        const std::size_t i = t.find("<!--", pos);
        if (i == std::string_view::npos) return std::nullopt;
        return std::pair{i, i + 4};
      },
      [](std::string_view t, std::size_t pos) -> std::optional<std::size_t> {
        const std::size_t j = t.find("-->", pos);
        if (j == std::string_view::npos) return std::nullopt;
        return j + 3;
      });
}

// `<name\b[^>]*>.*?</name>`, any letter case.
std::string remove_elements(std::string_view text, std::string_view name) {
  return remove_spans(
      text,
      [name](std::string_view t, std::size_t pos) -> std::optional<std::pair<std::size_t, std::size_t>> {
        for (std::size_t i = t.find('<', pos); i != std::string_view::npos; i = t.find('<', i + 1)) {
          const std::optional<std::size_t> e = match_caseless(t, i + 1, name);
          if (!e || !boundary_after_word(t, *e)) continue;
          const std::size_t gt = t.find('>', *e);
          // Without a ">" later no opening tag can be complete.
          if (gt == std::string_view::npos) return std::nullopt;
          return std::pair{i, gt + 1};
        }
        return std::nullopt;
      },
      [name](std::string_view t, std::size_t pos) -> std::optional<std::size_t> {
        for (std::size_t i = t.find("</", pos); i != std::string_view::npos; i = t.find("</", i + 1)) {
          const std::optional<std::size_t> e = match_caseless(t, i + 2, name);
          if (e && *e < t.size() && t[*e] == '>') return *e + 1;
        }
        return std::nullopt;
      });
}

std::string remove_tags(std::string_view text) {
  return remove_spans(
      text,
      [](std::string_view t, std::size_t pos) -> std::optional<std::pair<std::size_t, std::size_t>> {
        const std::size_t i = t.find('<', pos);
        if (i == std::string_view::npos) return std::nullopt;
        return std::pair{i, i + 1};
      },
      [](std::string_view t, std::size_t pos) -> std::optional<std::size_t> {
        const std::size_t j = t.find('>', pos);
        if (j == std::string_view::npos) return std::nullopt;
        return j + 1;
      });
}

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
  std::string s = remove_comments(text);
  s = remove_elements(s, "script");
  s = remove_elements(s, "style");
  s = BR_RE.replace_all(s, "\n");
  s = remove_tags(s);
  s = decode_entities(s);
  s = BLANK_LINES_RE.replace_all(s, "\n\n");
  return std::string(trim(s));
}

std::vector<ActionExample> StripHtmlTagsAction::examples() const {
  return {
      example(kInfo, "<div><p>Hello <b>world</b>, visit <a href=\"https://example.com\">our site</a>.</p></div>",
              "Hello world, visit our site."),
      example(kInfo, "<p>Fish &amp; chips<br>Open daily</p>", "Fish & chips\nOpen daily"),
  };
}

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
