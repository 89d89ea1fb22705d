/*
 * Pins the exact output of the attributions generator: the JSON manifest, its time stamp, the C++
 * source that embeds it and the packages read from an npm lock file. The manifest, time and source
 * tests work on literals in memory, while the npm test writes a small node_modules tree under the
 * temporary folder and reads it back.
 */
#include "tools/attributions/attributions_gen.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"

namespace tervo::attributions_gen {
namespace {

// Six entries become four groups holding five packages. Of the two MIT groups, text B comes first
// although it arrives later and sorts after text A, which fits the order of their first packages,
// a-lib before b-lib.
TEST(BuildManifest, GroupsByTextAndSortsEntriesAndPackages) {
  const auto manifest = build_manifest(
      {
          {"native", "zlib-pkg", "1.0", "Zlib", "zlib text\r\n"},
          {"native", "b-lib", "2.0", "MIT", "mit text A\n"},
          {"npm", "a-lib", "1.0", "MIT", "mit text B\n"},
          {"native", "c-lib", "3.0", "MIT", "mit text A\r\n"},  // same text once the line ends agree
          {"native", "b-lib", "2.0", "MIT", "mit text A\n"},    // a repeat
          {"native", "sqlite", "3.52.0", "Public Domain", "blessing\n"},
      },
      "2025-01-02T03:04:05.006Z");
  ASSERT_TRUE(manifest) << manifest.error();
  // Compared byte for byte, so indentation, key order and the final newline all count. Inside the
  // raw string \n is a backslash and an n, the JSON escape, not a line break.
  EXPECT_EQ(*manifest, R"({
  "generatedAt": "2025-01-02T03:04:05.006Z",
  "licenses": [
    {
      "spdx": "MIT",
      "text": "mit text B\n",
      "packages": [
        {
          "name": "a-lib",
          "version": "1.0",
          "source": "npm"
        }
      ]
    },
    {
      "spdx": "MIT",
      "text": "mit text A\n",
      "packages": [
        {
          "name": "b-lib",
          "version": "2.0",
          "source": "native"
        },
        {
          "name": "c-lib",
          "version": "3.0",
          "source": "native"
        }
      ]
    },
    {
      "spdx": "Public Domain",
      "text": "blessing\n",
      "packages": [
        {
          "name": "sqlite",
          "version": "3.52.0",
          "source": "native"
        }
      ]
    },
    {
      "spdx": "Zlib",
      "text": "zlib text\n",
      "packages": [
        {
          "name": "zlib-pkg",
          "version": "1.0",
          "source": "native"
        }
      ]
    }
  ]
}
)");
}

TEST(BuildManifest, OneTextUnderTwoIdentifiersIsRefused) {
  const auto manifest = build_manifest({{"native", "a", "1", "MIT", "same"}, {"native", "b", "1", "ISC", "same"}},
                                       "2025-01-01T00:00:00.000Z");
  ASSERT_FALSE(manifest);
  // The later entry is reported, with its version, against the package that first brought the
  // text.
  EXPECT_EQ(manifest.error(), "b 1 names ISC for a text that a gives as MIT");
}

TEST(Rfc3339, MillisecondsInUtc) {
  EXPECT_EQ(rfc3339_ms(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(rfc3339_ms(1'700'000'000'123), "2023-11-14T22:13:20.123Z");
  // Times before 1970 must round down: -1 ms is second -1 plus 999 ms, where plain division would
  // give second 0 and -1 ms.
  EXPECT_EQ(rfc3339_ms(-1), "1969-12-31T23:59:59.999Z");
}

TEST(ManifestSource, HoldsTheBytesAndTheirCount) {
  const std::string source = manifest_source("{\"é\"}\n");
  // The é is two UTF-8 bytes, 0xC3 and 0xA9, written as signed chars: 195 - 256 = -61 and 169 -
  // 256 = -87. The closing 0 is a terminator that the size of 7 leaves out.
  EXPECT_NE(source.find("const char kManifest[] = {\n123,34,-61,-87,34,125,10,0};"), std::string::npos) << source;
  EXPECT_NE(source.find("const std::size_t kManifestSize = 7;"), std::string::npos);
}

TEST(NpmPackages, ProductionPackagesWithTheirLicenceFiles) {
  const auto dir = std::filesystem::temp_directory_path() / "tervo-attributions-npm";
  // The folder name is fixed, so what an aborted run left behind has to go first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "node_modules/react");
  std::filesystem::create_directories(dir / "node_modules/@scope/tool");
  std::filesystem::create_directories(dir / "node_modules/vite");
  // Neither the "" entry, the project itself, nor vite, marked "dev", may come back, hence the two
  // packages below.
  std::ofstream(dir / "package-lock.json") << R"({"lockfileVersion": 3, "packages": {
    "": {"name": "renderer"},
    "node_modules/react": {"version": "18.3.1", "license": "MIT"},
    "node_modules/@scope/tool": {"version": "1.2.0", "license": "ISC"},
    "node_modules/vite": {"version": "5.0.0", "license": "MIT", "dev": true}}})";
  std::ofstream(dir / "node_modules/react/LICENSE") << "react licence\n";
  std::ofstream(dir / "node_modules/@scope/tool/license.md") << "tool licence\n";

  const auto packages = npm_packages(dir);
  ASSERT_TRUE(packages) << packages.error();
  ASSERT_EQ(packages->size(), 2u);
  EXPECT_EQ((*packages)[0].name, "react");
  EXPECT_EQ((*packages)[0].text, "react licence\n");
  EXPECT_EQ((*packages)[1].name, "@scope/tool");
  EXPECT_EQ((*packages)[1].spdx, "ISC");
  EXPECT_EQ((*packages)[1].source, "npm");

  std::filesystem::remove(dir / "node_modules/react/LICENSE");
  EXPECT_EQ(npm_packages(dir).error(), "node_modules/react: no LICENSE file (run npm ci first)");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tervo::attributions_gen
