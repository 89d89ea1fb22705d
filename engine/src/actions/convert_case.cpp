#include "engine/src/actions/convert_case.h"

#include <unicode/uchar.h>

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::convert_case {

namespace {

bool is_upper(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)) != 0; }
bool is_lower(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)) != 0; }
bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::vector<std::string> to_words(std::string_view text) {
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size();) chars.push_back(next_char(text, i));

  std::vector<std::string> words;
  std::string current;
  const auto end_word = [&] {
    if (!current.empty()) words.push_back(to_lower(current));
    current.clear();
  };
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const char32_t c = chars[k];
    if (c == U' ' || c == U'-' || c == U'_') {
      end_word();
      continue;
    }
    if (is_upper(c) && k > 0) {
      const char32_t prev = chars[k - 1];
      const bool next_lower = k + 1 < chars.size() && is_lower(chars[k + 1]);
      if (is_lower(prev) || is_numeric(prev) || (is_upper(prev) && next_lower)) end_word();
    }
    append_utf8(current, c);
  }
  end_word();
  return words;
}

}  // namespace tervo::engine::actions::convert_case
