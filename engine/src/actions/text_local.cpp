/*
 * Walks UTF-8 text one character at a time and builds trimming, counting and splitting into
 * characters on that walk. next_char is the decoder; prev_char runs it from an earlier byte, so
 * both use the same rules for malformed input. The property tests settle ASCII by plain ranges and
 * ask ICU for the rest. Trimmed texts and split lines are views into the caller's text, which has
 * to outlive them.
 */
#include "engine/src/actions/text_local.h"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tervo::engine::actions::text_local {

// Needs i < text.size(), since the first byte is read without a check.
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
  // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so they leave n
  // at 0, as does a stray continuation byte.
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
    // Moves on by one byte only, so the byte that broke the sequence is decoded on its own: E2 41
    // gives U+FFFD, then A.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return U'\uFFFD';
    }
    // E2 82 AC builds up as 0x2, 0x82, 0x20AC, the euro sign.
    cp = (cp << 6) | (b & 0x3F);
  }
  // min turns away overlong forms such as E0 80 80, which would decode to 0; surrogates are not
  // characters either.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return U'\uFFFD';
  }
  i += n;
  return cp;
}

// Needs i > 0. It steps back over at most three continuation bytes, decodes forward and accepts
// the result only if it ends exactly at i. With "a" and a stray byte 82, decoding starts at the a
// and ends one byte short, so the last byte alone becomes U+FFFD.
char32_t prev_char(std::string_view text, std::size_t& i) {
  std::size_t begin = i - 1;
  while (begin > 0 && i - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
  std::size_t probe = begin;
  const char32_t c = next_char(text, probe);
  if (probe != i) {
    i -= 1;
    return U'\uFFFD';
  }
  i = begin;
  return c;
}

// Expects a Unicode scalar value. U+20AC falls in the three-byte branch and gives E2 82 AC.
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

std::vector<char32_t> to_chars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(next_char(text, i));
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    next_char(text, i);
    ++n;
  }
  return n;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  const auto cp = static_cast<UChar32>(c);
  const auto mask = U_GET_GC_MASK(cp);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 ||
         u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL);
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0;
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t begin = end;
    const char32_t c = prev_char(text, begin);
    // A malformed byte arrives as U+FFFD, which is not white space, and so ends the trimming.
    if (!is_white_space(c)) break;
    end = begin;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_white_space(next_char(text, next))) break;
    start = next;
  }
  return trim_end(text.substr(start));
}

namespace {

// ICU strings are UTF-16, so the text goes there and back; malformed bytes come back as U+FFFD.
// The length may change: ß becomes SS in upper case.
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
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string replace_each(std::string_view text, const LazyRegex& pattern,
                         const std::function<void(const Captures&, std::string&)>& f) {
  std::string out;
  out.reserve(text.size());
  // The end of the last match in the source. Text between matches is copied from here, and a match
  // for which f appends nothing is simply left out.
  std::size_t copied = 0;
  pattern.for_each(text, [&](const Captures& caps) {
    const Span m = caps.whole();
    out.append(text.substr(copied, m.start - copied));
    f(caps, out);
    copied = m.end;
    return true;
  });
  out.append(text.substr(copied));
  return out;
}

std::string fixed_trimmed(double value, int decimals) {
  std::string s = fmt::format("{:.{}f}", value, decimals);
  // Without a point the zeros count: 1200 with no decimals must not shrink to 12. With one, the
  // loop stops at the point at the latest.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// One matching signal at or above the threshold is enough; an empty span gives false.
bool has_signal(std::span<const FormatSignal> formats, std::string_view format, double min_confidence) {
  for (const FormatSignal& s : formats) {
    if (s.format == format && s.confidence >= min_confidence) return true;
  }
  return false;
}

}  // namespace tervo::engine::actions::text_local
