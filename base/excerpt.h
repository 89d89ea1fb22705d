// How much of an outside value an answer or a message quotes back: a short
// excerpt, so that a hostile value of any size costs a few bytes to refuse.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tervo::excerpt {

// The most of an offending text that a rejection quotes.
inline constexpr std::size_t kBytes = 64;

// At most the first kBytes of `text`, cut at a character boundary, with "…"
// appended when something was cut.
inline std::string of(std::string_view text) {
  if (text.size() <= kBytes) return std::string(text);
  std::size_t end = kBytes;
  // Back up to the start of the character that straddles the cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += "\u2026";
  return out;
}

}  // namespace tervo::excerpt
