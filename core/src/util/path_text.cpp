/*
 * Finds the last meaningful name in a slash-separated path.
 */
#include "core/src/util/path_text.h"

#include <algorithm>

namespace tervo::path_text {

std::optional<std::string> last_component(std::string_view stored) {
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= stored.size()) {
    const std::size_t slash = std::min(stored.find('/', pos), stored.size());
    const std::string_view part = stored.substr(pos, slash - pos);
    // Empty and "." parts are skipped: "/a/b/./" gives "b", while "/a/.." ends on ".." and gives
    // nothing.
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

}  // namespace tervo::path_text
