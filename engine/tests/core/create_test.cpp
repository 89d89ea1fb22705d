/*
 * Checks that create_tervo_engine returns an engine with the built-in parts registered in a fixed
 * order. The expected ids stand in constant arrays, and two helpers turn both these arrays and the
 * engine's registries into string vectors, so that one comparison covers content, count and order.
 * The context rules are compared with the shared rule table instead of a copied list. A second
 * test sends one input through detect to show that the registered rules take effect on the source
 * and target windows.
 */
#include "engine/src/create.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/context/built_in_rules.h"

namespace tervo::engine {
namespace {

// Builds owned strings because ids_of returns owned strings too, so EXPECT_EQ compares two values
// of the same type and prints both lists on failure.
std::vector<std::string> names(std::span<const std::string_view> ids) { return {ids.begin(), ids.end()}; }

// A template because each registry holds a different component type. It needs only iteration over
// pointer-like elements whose target has id().
template <typename Registry>
std::vector<std::string> ids_of(const Registry& registry) {
  std::vector<std::string> ids;
  for (const auto& component : registry) ids.emplace_back(component->id());
  return ids;
}

// Order matters in this and the following arrays: they are compared as whole vectors, so swapping
// two registrations fails the test just as a missing one does.
constexpr std::array<std::string_view, 8> kDetectors = {"json", "url",      "timestamp", "yaml",
                                                        "csv",  "markdown", "markup",    "code"};
constexpr std::array<std::string_view, 13> kExtractors = {
    "email", "url-entity", "ip",          "phone",       "uuid", "secret", "file-path", "timestamp-entity",
    "color", "username",   "measurement", "credit-card", "money"};
constexpr std::array<std::string_view, 2> kLanguageDetectors = {"extension-language", "heuristic-language"};
// Checked twice below, against the provider registry and against the catalogue, so a new provider
// must be added here at the position where it is registered.
constexpr std::array<std::string_view, 35> kProviders = {"redact-secrets",
                                                         "anonymize-pii",
                                                         "wrap-codeblock",
                                                         "minify-json",
                                                         "prettify-json",
                                                         "normalize-timestamp",
                                                         "csv-to-markdown-table",
                                                         "clean-url",
                                                         "extract-emails",
                                                         "deduplicate-lines",
                                                         "strip-ansi",
                                                         "json-to-yaml",
                                                         "json-to-env",
                                                         "escape-json-string",
                                                         "unescape-json-string",
                                                         "convert-case",
                                                         "convert-units",
                                                         "to-unix-timestamp",
                                                         "strip-html-tags",
                                                         "strip-markdown",
                                                         "mask-ips",
                                                         "mask-card",
                                                         "anonymize-paths",
                                                         "summarize-numbers",
                                                         "reflow-text",
                                                         "clean-formatting",
                                                         "replace-em-dashes",
                                                         "sum-money",
                                                         "normalize-money",
                                                         "mask-money",
                                                         "extract-money",
                                                         "strip-currency",
                                                         "unindent",
                                                         "strip-quote-prefix",
                                                         "strip-separators"};

TEST(CreateEngine, RegistersEveryBuiltInRuleAndComponentInItsPlace) {
  const TervoEngine engine = create_tervo_engine();
  // Pins the version, so a version change has to be made here as well.
  EXPECT_EQ(kEngineVersion, "2.6.0");

  const auto& rules = context::RULES();
  // Fatal on a mismatch, because the loop below indexes the engine's rules up to the size of the
  // table and could otherwise read past the end.
  ASSERT_EQ(engine.context_rules().size(), rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(engine.context_rules()[i].id, rules[i].id);

  EXPECT_EQ(ids_of(engine.format_detectors()), names(kDetectors));
  EXPECT_EQ(ids_of(engine.entity_extractors()), names(kExtractors));
  EXPECT_EQ(ids_of(engine.language_detectors()), names(kLanguageDetectors));
  EXPECT_EQ(ids_of(engine.action_providers()), names(kProviders));

  // The catalogue lists the 35 providers in registration order.
  std::vector<std::string> catalogue;
  for (const auto& entry : engine.list_actions()) catalogue.push_back(entry.id);
  // Holds only while list_actions yields one entry per built-in provider, with the entry's id
  // equal to the provider's id.
  EXPECT_EQ(catalogue, names(kProviders));
}

// Source and target are resolved independently: one input gives Chat for the first window and
// Browser for the second.
TEST(CreateEngine, ResolvesWindowsWithItsRules) {
  const TervoEngine engine = create_tervo_engine();
  const auto d = engine.detect(
      RawInput{.text = "hi", .source = {.app_name = "Slack"}, .target = RawWindowInfo{.app_name = "Google Chrome"}});
  EXPECT_EQ(d.source.category, AppCategory::Chat);
  EXPECT_EQ(d.source.app_id, "slack");
  // Has to be fatal, since the next lines dereference the optional.
  ASSERT_TRUE(d.target.has_value());
  EXPECT_EQ(d.target->category, AppCategory::Browser);
  EXPECT_EQ(d.target->app_id, "chrome");
  EXPECT_EQ(d.text_length, 2u);
}

}  // namespace
}  // namespace tervo::engine
