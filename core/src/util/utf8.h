// UTF-8 checks for names that come from the file system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tervo::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid(std::string_view text);

// Length of the well-formed sequence starting at byte `i` of `text`, or 0
// when it is ill-formed; then `bad` holds the length of its maximal
// ill-formed prefix (at least 1), which reads as one U+FFFD.
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t& bad);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view text);

}  // namespace tervo::utf8
