/*
 * Orders two parsed versions by going through their parts from the most to the least significant
 * and returning at the first difference. Major, minor and patch compare directly as numbers.
 * Pre-release and build texts share one routine, which cuts them at the dots and compares them
 * piece by piece. The pieces are views into the caller's versions, so no text is copied.
 */
#include "core/src/util/semver.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace tervo::semver {
namespace {

std::vector<std::string_view> identifiers(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    // "rc.1" gives "rc" and "1"; a text without a dot gives itself, and two dots in a row give an
    // empty piece.
    out.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::optional<std::uint64_t> numeric(std::string_view id) {
  // The empty check is needed because all_of is true for an empty range.
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  // A value above 2^64 - 1 does not fit and yields nothing, like a piece with letters in it.
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Dot-separated identifiers: numeric ones by value and below alphanumeric
// ones, alphanumeric ones by their bytes, a shorter list below a longer one
// that it begins.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto xs = identifiers(a);
  const auto ys = identifiers(b);
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    const auto nx = numeric(xs[i]);
    const auto ny = numeric(ys[i]);
    if (nx && ny) {
      // By value, "rc.9" ranks below "rc.10", where a byte comparison would put it above.
      if (auto c = *nx <=> *ny; c != 0) return c;
      // Equal values written differently (a long run of digits): by the text.
      if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) return c;
    } else if (nx) {
      return std::strong_ordering::less;
    } else if (ny) {
      return std::strong_ordering::greater;
    } else if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) {
      return c;
    }
  }
  return xs.size() <=> ys.size();
}

}  // namespace

std::strong_ordering compare(const shell::SemVer& a, const shell::SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Here exactly one side has a pre-release part: 1.0.0-rc ranks below 1.0.0.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a.pre.empty()) {
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  }
  // The other way round from the pre-release: the version with build metadata ranks higher.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (a.build.empty()) return std::strong_ordering::equal;
  return compare_identifiers(a.build, b.build);
}

}  // namespace tervo::semver
