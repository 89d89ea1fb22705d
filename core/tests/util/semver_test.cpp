/*
 * Checks version parsing and ordering, comparing each neighbouring pair of a sorted list in both
 * directions.
 */
#include "core/src/util/semver.h"

#include <gtest/gtest.h>

namespace tervo::semver {
namespace {

// Numbers compare as numbers, so 1.9.9 ranks below 1.10.0. Build text counts too: 1.0.0 ranks
// below 1.0.0+build.1, where SemVer's own precedence ignores it.
TEST(Semver, PrecedenceOrder) {
  // Each version ranks below the next.
  const char* ordered[] = {
      "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",    "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",    "1.0.0",         "1.0.0+build.1",    "1.0.0+build.2", "1.0.1",        "1.9.9",
      "1.10.0-beta.1", "1.10.0",        "1.10.1",           "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = *parse(ordered[i]);
    const auto b = *parse(ordered[i + 1]);
    EXPECT_EQ(compare(a, b), std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(compare(b, a), std::strong_ordering::greater) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_EQ(compare(*parse("1.10.0"), *parse("1.10.0")), std::strong_ordering::equal);
  // Parsing must match the whole text: a prefix, outer space, leading zero or empty part refuses
  // it.
  for (const char* bad : {"1.10", "v1.10.0", " 1.10.0", "1.10.0 ", "01.1.0", "1.1.0-", "1..0"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace tervo::semver
