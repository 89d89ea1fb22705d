// Texts that stand for a file's content.
#pragma once

#include <string>
#include <string_view>

namespace tervo::file_content {

// The text to store in place of `current`: when `current` holds at least one
// CRLF and every LF in it belongs to a CRLF, `replacement` with every CRLF
// first turned into LF and then every LF into CRLF; otherwise `replacement`
// unchanged.
std::string with_line_ends_of(std::string_view current, std::string_view replacement);

}  // namespace tervo::file_content
