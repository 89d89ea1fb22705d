/*
 * Checks the licence manifest from raw JSON to the answer a caller receives. parse_manifest turns
 * text into a DTO or an error with line and column, and a Cell wraps it so that the parse happens
 * once and its outcome, good or bad, is kept for later calls. The last test holds the manifest
 * built into the program to the exact form and order expected of it.
 */
#include "core/src/services/attributions.h"

#include <set>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

namespace tervo::attributions {
namespace {

// The unknown "extra" value hides a closing brace and bracket inside a string, so a skipper that
// counts brackets without reading strings would stop too early. The licence's "name" and the
// top-level "more" are unknown keys as well.
constexpr const char* kSmall = R"({
  "generatedAt": "2025-01-02T03:04:05.006Z",
  "licenses": [
    {
      "spdx": "MIT",
      "name": "The MIT License",
      "text": "Permission is hereby granted\n",
      "packages": [
        {"name": "a", "version": "1.0", "source": "native", "extra": {"x": [1, "}"]}}
      ]
    }
  ],
  "more": null
}
)";

TEST(Attributions, ParsesAndSkipsUnknownKeys) {
  const auto parsed = parse_manifest(kSmall);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(json::dump(parsed->to_json()),
            R"({"generatedAt":"2025-01-02T03:04:05.006Z","licenses":[{"spdx":"MIT","text":"Permission is hereby )"
            R"(granted\n","packages":[{"name":"a","version":"1.0","source":"native"}]}]})");
  // The keys may come in either order, and generatedAt is taken as plain text: "t" passes.
  EXPECT_TRUE(parse_manifest(R"({"licenses": [], "generatedAt": "t"})")->licenses.empty());
}

TEST(Attributions, FailuresNameTheirPlace) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{\"generatedAt\": \"t\",\n \"licenses\": [{\"spdx\": \"MIT\", \"text\": \"x\"}]}",
       "missing field `packages` at line 2 column 42"},
      {"{\"generatedAt\": 5, \"licenses\": []}", "invalid type: integer `5`, expected a string at line 1 column 17"},
      {"{\"generatedAt\": \"t\"}", "missing field `licenses` at line 1 column 20"},
      {"{\"generatedAt\": \"t\", \"licenses\": {}}", "invalid type: map, expected a sequence at line 1 column 35"},
      {"{\"generatedAt\": \"t\", \"licenses\": [1]}",
       "invalid type: integer `1`, expected struct AttributionLicenseDto at line 1 column 35"},
      {"[]", "invalid type: sequence, expected struct AttributionsDto at line 1 column 2"},
      {"{\"generatedAt\": \"t\", \"generatedAt\": \"u\", \"licenses\": []}",
       "duplicate field `generatedAt` at line 1 column 34"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_manifest(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
  const auto trailing = parse_manifest("{\"generatedAt\": \"t\", \"licenses\": []} x");
  ASSERT_FALSE(trailing);
  // Only the place is pinned here: the stray x is the 38th character, after a 36-character
  // document and a space.
  EXPECT_TRUE(trailing.error().ends_with(" at line 1 column 38")) << trailing.error();
}

TEST(Attributions, TheCellParsesOnceAndKeepsAFailure) {
  const Cell good(kSmall);
  // The second thread competes with answer() below for the first parse; the count of 1 shows that
  // one of them used the other's result.
  std::thread other([&] { (void)good.get(); });
  const auto first = answer(good);
  other.join();
  const auto second = answer(good);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(good.parses(), 1);

  const Cell bad("{\"generatedAt\": \"t\", \"licenses\": [{\"spdx\": \"MIT\", \"text\": \"x\"}]}");
  // The second round must give the same refusal from the kept failure, without another parse.
  for (int i = 0; i < 2; ++i) {
    const auto refused = answer(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), HostError::internal("attributions manifest is unparseable: missing field `packages` "
                                                   "at line 1 column 62"));
  }
  EXPECT_EQ(bad.parses(), 1);
}

TEST(Attributions, TheCompiledInManifestKeepsItsForm) {
  const std::string_view text = manifest();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_TRUE(text.starts_with("{\n  \"generatedAt\": \""));
  const auto& parsed = attributions();
  ASSERT_TRUE(parsed) << parsed.error();
  // Writing the parsed form back must give the same bytes, so an unknown key, another key order or
  // other indentation in the manifest fails here.
  EXPECT_EQ(json::pretty(parsed->to_json()) + "\n", text);
  // The form 2025-01-02T03:04:05.006Z has 24 characters.
  EXPECT_EQ(parsed->generated_at.size(), 24u);
  EXPECT_TRUE(parsed->generated_at.ends_with("Z"));

  std::set<std::string> texts;
  std::set<std::string> names;
  const dto::AttributionLicenseDto* previous = nullptr;
  for (const auto& license : parsed->licenses) {
    EXPECT_TRUE(texts.insert(license.text).second) << "one text, one entry";
    // Has to stop the test when it fails, as front() below needs at least one package.
    ASSERT_FALSE(license.packages.empty());
    if (previous) {
      EXPECT_LE(std::tie(previous->spdx, previous->packages.front().name),
                std::tie(license.spdx, license.packages.front().name));
    }
    previous = &license;
    for (const auto& p : license.packages) names.insert(p.name);
  }
  for (const char* linked : {"libicu72", "libpcre2-8-0", "libfmt9", "nlohmann-json3-dev", "sqlite", "libstdc++6"}) {
    EXPECT_TRUE(names.contains(linked)) << linked;
  }
}

}  // namespace
}  // namespace tervo::attributions
