#include "engine/src/actions/common.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace tervo::engine::actions {

char32_t next_char(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  }
  if (n == 0 || i + n > text.size()) {
    ++i;
    return U'\uFFFD';
  }
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return U'\uFFFD';
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return U'\uFFFD';
  }
  i += n;
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_char_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_white_space(next_char(text, next))) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last character.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t probe = begin;
    const char32_t c = next_char(text, probe);
    if (probe != end || !is_white_space(c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

namespace {

template <typename Map>
std::string map_case(std::string_view text, Map map) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  map(s);
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  return map_case(text, [](icu::UnicodeString& s) { s.toLower(icu::Locale::getRoot()); });
}

std::string to_upper(std::string_view text) {
  return map_case(text, [](icu::UnicodeString& s) { s.toUpper(icu::Locale::getRoot()); });
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

bool has_format(std::span<const FormatSignal> formats, std::string_view format) {
  return std::any_of(formats.begin(), formats.end(), [&](const FormatSignal& s) { return s.format == format; });
}

bool has_signal(std::span<const FormatSignal> formats, std::string_view format, double min_confidence) {
  return std::any_of(formats.begin(), formats.end(),
                     [&](const FormatSignal& s) { return s.format == format && s.confidence >= min_confidence; });
}

bool has_entity(std::span<const Entity> entities, std::initializer_list<EntityType> types) {
  return std::any_of(entities.begin(), entities.end(),
                     [&](const Entity& e) { return std::find(types.begin(), types.end(), e.type) != types.end(); });
}

std::vector<const Entity*> entities_of(std::span<const Entity> entities, std::initializer_list<EntityType> types) {
  std::vector<const Entity*> out;
  for (const Entity& e : entities) {
    if (std::find(types.begin(), types.end(), e.type) != types.end()) out.push_back(&e);
  }
  return out;
}

std::optional<json::Value> parse_json(std::string_view text) {
  json::ParseOptions options;
  options.max_depth = 128;
  options.duplicates = json::DuplicateKeys::LastValueFirstPos;
  auto value = json::parse(text, options);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string json_literal(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

std::string splice_right_to_left(std::string_view text, std::vector<SpanEdit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const SpanEdit& a, const SpanEdit& b) { return a.start > b.start; });
  // Edits that do not overlap see the original text around them whatever the
  // order, so they can be written in one pass from the left.
  bool disjoint = true;
  for (std::size_t k = 0; k < edits.size() && disjoint; ++k) {
    if (edits[k].start > edits[k].end) disjoint = false;
    if (k > 0 && edits[k].end > edits[k - 1].start) disjoint = false;
  }
  if (disjoint) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
      if (!is_char_boundary(text, it->start) || !is_char_boundary(text, it->end)) continue;
      out.append(text.substr(copied, it->start - copied));
      out += it->replacement;
      copied = it->end;
    }
    out.append(text.substr(copied));
    return out;
  }
  std::string current(text);
  for (const SpanEdit& e : edits) {
    if (e.start > e.end || !is_char_boundary(current, e.start) || !is_char_boundary(current, e.end)) continue;
    current.replace(e.start, e.end - e.start, e.replacement);
  }
  return current;
}

std::optional<MaskedEntities> mask_entities(const ActionInput& input, std::initializer_list<EntityType> types,
                                            const std::function<std::string(const Entity&)>& replacement) {
  std::vector<const Entity*> selected = entities_of(input.entities, types);
  if (selected.empty()) return std::nullopt;
  std::vector<SpanEdit> edits;
  edits.reserve(selected.size());
  for (const Entity* e : selected) edits.push_back(SpanEdit{e->position.start, e->position.end, replacement(*e)});
  MaskedEntities out{splice_right_to_left(input.text, std::move(edits)), std::move(selected)};
  std::stable_sort(out.selected.begin(), out.selected.end(),
                   [](const Entity* a, const Entity* b) { return a->position.start < b->position.start; });
  return out;
}

}  // namespace tervo::engine::actions
