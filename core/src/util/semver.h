// Semantic-version precedence over the shell's parsed versions: major, minor
// and patch as numbers, then the pre-release part (a version with one ranks
// below the same version without), then the build metadata as the last
// tie-break.
#pragma once

#include <compare>
#include <optional>
#include <string_view>

#include "shell/include/context.h"

namespace tervo::semver {

std::strong_ordering compare(const shell::SemVer& a, const shell::SemVer& b);

// A complete version: three numeric components with optional pre-release and
// build parts, no prefix, no surrounding spaces.
inline std::optional<shell::SemVer> parse(std::string_view text) { return shell::SemVer::parse(text); }

}  // namespace tervo::semver
