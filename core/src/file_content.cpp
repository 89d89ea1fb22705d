/*
 * Gives a replacement text CRLF line ends when the current text uses them throughout.
 */
#include "core/src/file_content.h"

#include <algorithm>

namespace tervo::file_content {

std::string with_line_ends_of(std::string_view current, std::string_view replacement) {
  std::size_t crlf = 0;
  for (std::size_t at = current.find("\r\n"); at != std::string_view::npos; at = current.find("\r\n", at + 2)) ++crlf;
  const auto lf = static_cast<std::size_t>(std::count(current.begin(), current.end(), '\n'));
  // Every CRLF holds one LF, so equal counts mean no bare LF: "a\r\nb\n" counts 1 and 2, and the
  // replacement goes back as it came.
  if (crlf == 0 || crlf != lf) return std::string(replacement);
  std::string out;
  out.reserve(replacement.size() + replacement.size() / 16);
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c == '\r' && i + 1 < replacement.size() && replacement[i + 1] == '\n') continue;  // the LF follows
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace tervo::file_content
