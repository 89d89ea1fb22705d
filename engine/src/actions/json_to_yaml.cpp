/*
 * Block YAML is written by two functions that call each other: emit writes the items of a
 * container, and emit_after_key decides whether a member's value stays on the key's line or starts
 * a deeper block. Leaves go through format_scalar, and strings and keys through format_string,
 * which quotes whatever a YAML reader could take for syntax or another type. Each emit call ends
 * its output with a line feed, and convert removes the last one. suggest performs the full
 * conversion to learn whether it changes anything.
 */
#include "engine/src/actions/json_to_yaml.h"

#include <array>

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::json_to_yaml {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Empty containers are left out because a block without items would read as null; they are written
// as [] or {} on the key's line.
bool is_non_empty_container(const json::Value& v) {
  return (v.is_array() && !v.as_array().empty()) || (v.is_object() && !v.as_object().empty());
}

// A decimal floating-point number, or inf, infinity or nan in any letter case,
// each with an optional sign.
bool reads_as_decimal(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  const std::string lower = ascii_lower(s);
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  std::size_t i = 0;
  // Moves `i` over a run of digits and returns its length, so a caller can demand at least one.
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i - from;
  };
  if (digits() > 0) {
    // "1." and "1.5" both pass here, and ".5" passes through the other branch, where "." alone is
    // refused.
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  } else {
    if (i >= s.size() || s[i] != '.') return false;
    ++i;
    if (digits() == 0) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // The whole text must be used up: "1.2.3" stops at its second dot and is no number.
  return i == s.size();
}

// Characters are lower-cased before the lookup, so `allowed` must be in lower case. With nothing
// after `from` the result is true, which is why callers check the length first.
bool all_of_after(std::string_view s, std::size_t from, std::string_view allowed) {
  for (std::size_t i = from; i < s.size(); ++i)
    if (allowed.find(ascii_lower(s[i])) == std::string_view::npos) return false;
  return true;
}

// Characters that YAML does not keep as they stand in a plain scalar: line
// breaks and tabs, every other C0 control, DEL, NEL, the line and paragraph
// separators and the byte-order mark.
bool is_unsafe_char(char32_t c) {
  return c <= 0x1F || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

bool has_unsafe_char(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (is_unsafe_char(next_char(s, i))) return true;
  return false;
}

// The string literal, with the characters a YAML reader would take for line
// breaks or refuse as unprintable written as \u escapes as well.
std::string yaml_literal(std::string_view s) {
  // json_literal comes first so that quotes and backslashes are already escaped; the loop only
  // replaces characters that are still raw, and its own backslashes are not escaped again.
  const std::string literal = json_literal(s);
  std::string out;
  out.reserve(literal.size());
  for (std::size_t i = 0; i < literal.size();) {
    const std::size_t from = i;
    const char32_t c = next_char(literal, i);
    if (c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0xFEFF) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    } else {
      out.append(literal, from, i - from);
    }
  }
  return out;
}

// Only the first character of a string is checked against these. That quotes more than YAML
// demands, such as "-a", but never changes the value.
constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";

bool needs_quotes(std::string_view s) {
  // The empty test must stay ahead of `s.front()`, which has no valid result on an empty view.
  return s.empty() || trim(s).size() != s.size() || kIndicators.find(s.front()) != std::string_view::npos ||
         s.find(':') != std::string_view::npos || s.find(" #") != std::string_view::npos || has_unsafe_char(s) ||
         looks_like_keyword(s) || reads_as_decimal(s) || looks_like_yaml_number(s) || looks_like_yaml_date(s);
}

}  // namespace

bool looks_like_keyword(std::string_view s) {
  static constexpr std::array<std::string_view, 14> kWords = {
      "n", "y", "~", "no", "on", "yes", "off", "true", "null", ".inf", ".nan", "false", "-.inf", "+.inf"};
  // Five is the length of the longest entries, such as "false"; a longer word added to the list
  // would never match unless this limit grows too.
  if (s.size() > 5) return false;
  const std::string lower = ascii_lower(s);
  for (std::string_view w : kWords)
    if (lower == w) return true;
  return false;
}

bool looks_like_yaml_number(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  // A single digit is left to reads_as_decimal, and the prefix tests below need two characters.
  if (s.size() <= 1) return false;
  const std::string prefix = ascii_lower(s.substr(0, 2));
  if (prefix == "0x") return s.size() > 2 && all_of_after(s, 2, "0123456789abcdef_");
  if (prefix == "0o") return s.size() > 2 && all_of_after(s, 2, "01234567_");
  if (prefix == "0b") return s.size() > 2 && all_of_after(s, 2, "01_");
  // Leading-zero octal as in YAML 1.1; "0_7" matches here.
  if (s.front() == '0' && all_of_after(s, 1, "01234567_")) return true;
  // YAML 1.1 allows underscores between digits: "1_000" is tested as "1000" and matches, while
  // "a_b" becomes "ab" and does not.
  if (s.find('_') != std::string_view::npos) {
    std::string without;
    for (char c : s)
      if (c != '_') without += c;
    return reads_as_decimal(without);
  }
  return false;
}

bool looks_like_yaml_date(std::string_view s) {
  const std::size_t a = s.find('-');
  if (a == std::string_view::npos) return false;
  const std::size_t b = s.find('-', a + 1);
  if (b == std::string_view::npos || s.find('-', b + 1) != std::string_view::npos) return false;
  const auto digits = [](std::string_view p, std::size_t min, std::size_t max) {
    if (p.size() < min || p.size() > max) return false;
    for (char c : p)
      if (!is_digit(c)) return false;
    return true;
  };
  // Checks the shape and not the calendar: four digits, then one or two, then one or two, so
  // "9999-99-9" matches and is quoted.
  return digits(s.substr(0, a), 4, 4) && digits(s.substr(a + 1, b - a - 1), 1, 2) && digits(s.substr(b + 1), 1, 2);
}

std::string format_string(std::string_view s) {
  if (needs_quotes(s)) return yaml_literal(s);
  return std::string(s);
}

std::string format_scalar(const json::Value& value) {
  switch (value.type()) {
    case json::Type::String:
      return format_string(value.as_string());
    case json::Type::Array:
      // emit and emit_after_key handle filled containers themselves, so from them only empty ones
      // arrive here. A filled one would lose its contents.
      return "[]";
    case json::Type::Object:
      return "{}";
    default:
      return json::dump(value);
  }
}

void emit_after_key(const json::Value& value, std::size_t indent, std::string& out) {
  if (is_non_empty_container(value)) {
    // The key's line ends right after the colon, and the nested block sits two columns deeper than
    // the key.
    out += '\n';
    emit(value, indent + 2, out);
  } else {
    out += ' ';
    out += format_scalar(value);
    out += '\n';
  }
}

void emit(const json::Value& value, std::size_t indent, std::string& out) {
  if (value.is_array() && !value.as_array().empty()) {
    for (const json::Value& e : value.as_array()) {
      out.append(indent, ' ');
      out += '-';
      if (e.is_array() && !e.as_array().empty()) {
        // An array inside an array leaves the dash alone on its line and puts its own items two
        // columns deeper.
        out += '\n';
        emit(e, indent + 2, out);
      } else if (e.is_object() && !e.as_object().empty()) {
        bool first = true;
        for (const auto& [key, member] : e.as_object()) {
          // The first member shares the dash's line. The others are indented by two more, the
          // width of "- ", so that all keys line up: "- a: 1", then "  b: 2".
          if (first) {
            out += ' ';
          } else {
            out.append(indent + 2, ' ');
          }
          first = false;
          out += format_string(key);
          out += ':';
          // The keys of this object stand at `indent + 2`, so that is the level passed on; a
          // nested block then starts at `indent + 4`.
          emit_after_key(member, indent + 2, out);
        }
      } else {
        out += ' ';
        out += format_scalar(e);
        out += '\n';
      }
    }
  } else if (value.is_object() && !value.as_object().empty()) {
    for (const auto& [key, member] : value.as_object()) {
      out.append(indent, ' ');
      out += format_string(key);
      out += ':';
      emit_after_key(member, indent, out);
    }
  } else {
    // Reached when the root is a scalar or an empty container, since the recursive calls pass only
    // filled ones.
    out.append(indent, ' ');
    out += format_scalar(value);
    out += '\n';
  }
}

std::optional<std::string> convert(std::string_view text) {
  const auto value = parse_json(text);
  if (!value) return std::nullopt;
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  emit(*value, 0, out);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<ActionExample> JsonToYamlAction::examples() const {
  return {example(kInfo, "{\"name\":\"Ada\",\"tags\":[\"math\",\"code\"]}", "name: Ada\ntags:\n  - math\n  - code")};
}

std::vector<ProviderActionDraft> JsonToYamlAction::suggest(const ActionInput& input) const {
  if (!has_json_signal(input.formats)) return {};
  const std::string_view trimmed = trim(input.text);
  const auto yaml = convert(trimmed);
  // Some JSON is the same in YAML, such as the number 5, and then there is nothing to offer.
  if (!yaml || *yaml == trimmed) return {};
  return one_draft(kInfo.id, kInfo.label, 20, false);
}

std::expected<TransformOutput, std::string> JsonToYamlAction::transform(std::string_view,
                                                                        const ActionInput& input) const {
  auto yaml = convert(input.text);
  // Failed parsing is not an error result: the caller gets the input text back with a note.
  if (!yaml) return with_note(std::string(input.text), "json-to-yaml: could not parse JSON");
  return TransformOutput{std::move(*yaml), {}};
}

}  // namespace tervo::engine::actions::json_to_yaml
