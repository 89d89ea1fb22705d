// UTF-8 checks for names that come from the file system.
#pragma once

#include <string>
#include <string_view>

namespace tervo::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view text);

}  // namespace tervo::utf8
