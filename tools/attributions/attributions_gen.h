// The build-time side of the attributions: the manifest of the licences of
// what the program links and ships, grouped by licence text, and the C++
// source that compiles it into the program.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tervo::attributions_gen {

// One package with the licence text it ships.
struct PackageLicence {
  std::string source;  // "native" or "npm"
  std::string name;
  std::string version;
  std::string spdx;  // or "Public Domain"
  std::string text;
};

// The manifest: {"generatedAt", "licenses": [{"spdx", "text", "packages":
// [{"name", "version", "source"}]}]}, one entry per distinct text (line
// ends made LF), entries by identifier then first package name, packages by
// name, version and source; two-space layout ending with a line feed. Fails
// when one text is given under two identifiers.
std::expected<std::string, std::string> build_manifest(std::vector<PackageLicence> packages,
                                                       std::string_view generated_at);

// RFC 3339 UTC with milliseconds and "Z".
std::string rfc3339_ms(std::int64_t ms_since_epoch);

// The C++ source defining tervo::attributions::kManifest and kManifestSize.
std::string manifest_source(std::string_view manifest);

// The production packages of a front end: every entry of
// <dir>/package-lock.json under "packages" that is not marked dev, with the
// "license" it declares and the text of the LICENSE (LICENCE, COPYING) file
// in its folder under <dir>.
std::expected<std::vector<PackageLicence>, std::string> npm_packages(const std::filesystem::path& dir);

}  // namespace tervo::attributions_gen
