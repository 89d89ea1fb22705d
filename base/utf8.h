// Counting the characters (Unicode scalar values) of UTF-8 text: every byte
// that does not continue a sequence starts one.
#pragma once

#include <cstddef>
#include <string_view>

namespace tervo::utf8 {

// Whether `byte` starts a character rather than continuing one.
constexpr bool starts_char(unsigned char byte) { return (byte & 0xC0) != 0x80; }

// The characters of `text`.
constexpr std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (const char ch : text) n += starts_char(static_cast<unsigned char>(ch));
  return n;
}

// The characters of `text`, counted no further than `limit` + 1.
constexpr std::size_t char_count_up_to(std::string_view text, std::size_t limit) {
  std::size_t n = 0;
  for (const char ch : text) {
    if (starts_char(static_cast<unsigned char>(ch)) && ++n > limit) break;
  }
  return n;
}

// Whether `text` has more than `limit` characters (counting stops past it).
constexpr bool longer_than(std::string_view text, std::size_t limit) {
  // A text of at most `limit` bytes cannot have more characters.
  return text.size() > limit && char_count_up_to(text, limit) > limit;
}

}  // namespace tervo::utf8
