// Names inside stored path texts, read as text without touching the disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tervo::path_text {

// The last component of a stored path, or nothing when it has no plain last
// name: empty, "/", ".", or ending in "..". Trailing slashes and "."
// components are passed over ("a/b/" and "a/b/." give "b").
std::optional<std::string> last_component(std::string_view stored);

}  // namespace tervo::path_text
