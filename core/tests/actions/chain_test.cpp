/*
 * Checks how a list of action ids is parsed and then accepted or refused as a chain, without
 * running any step. The fixture's tests go through refusal(), which hands an item and its ids to
 * prepare(), together with the shared engine and a registry built on fakes, and reduces the result
 * to one string. That string is the exact refusal message, or empty when the chain is accepted, so
 * rewording a message in the chain code breaks the tables here. Separate tests cover id parsing,
 * the window conversion and the registry's own duplicate check.
 */
#include "core/src/actions/chain.h"

#include <gtest/gtest.h>

#include "core/src/actions/host_providers/providers.h"
#include "core/tests/actions/host_fakes.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"
#include "engine/src/create.h"

namespace tervo::actions {
namespace {

using test::files_item;
using test::image_item;
using test::text_item;

// Built on the first call and kept until the program ends, so the cases that prepare chains share
// one engine instead of creating one per call.
const engine::TervoEngine& shared_engine() {
  static const engine::TervoEngine engine = engine::create_tervo_engine();
  return engine;
}

TEST(ActionIds, ParseOrRefuseWithTheirMessages) {
  struct Case {
    std::string id;
    std::string message;  // empty: parses
  };
  // The rows also fix the order of the checks. "plugin:" is reported for its empty bare id before
  // the plugin refusal is reached, and "Engine" is unknown because provider names are matched with
  // their case.
  const std::vector<Case> cases = {
      {"engine", "malformed action id: engine"},
      {":minify-json", "malformed action id: :minify-json"},
      {"engine:", "empty bare id in action id: engine:"},
      {"plugin:", "empty bare id in action id: plugin:"},
      {"plugin:x", "plugin actions are not supported in v1 (got plugin:x)"},
      {"Engine:minify-json", "unknown provider: Engine"},
      {"engine:minify-json", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_action_id(c.id);
    if (c.message.empty()) {
      ASSERT_TRUE(parsed) << c.id;
      EXPECT_EQ(parsed->bare_id, "minify-json");
      EXPECT_EQ(parsed->provider, ProviderKind::Engine);
    } else {
      ASSERT_FALSE(parsed) << c.id;
      EXPECT_EQ(parsed.error().code(), "invalid-argument");
      EXPECT_EQ(parsed.error().message(), c.message);
    }
  }
  // The id is split at the first colon, so "host:a:b" gives the provider host and the bare id
  // "a:b". Parsing does not ask whether such an action exists; prepare() refuses this same id
  // later as unknown.
  auto nested = parse_action_id("host:a:b");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->bare_id, "a:b");
  EXPECT_EQ(nested->provider, ProviderKind::Host);
}

// Member order matters. The fakes need the directory's path, and the registry is built from
// callbacks that point into the fakes, so it must be created last and destroyed first.
class PrepareTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::HostFakes fakes{dir.path()};
  HostRegistry registry = build_host_registry(fakes.deps());

  // An empty result means the chain was accepted. The override replaces the item's own text, which
  // lets a files item start with text as if its file had been read. The error code is checked here
  // so that callers compare just the message.
  std::string refusal(const dto::ClipboardItemDto& item, std::vector<std::string> ids,
                      dto::Surface surface = dto::Surface::History,
                      std::optional<std::string_view> text_override = std::nullopt) {
    auto text = text_override ? text_override : item_text(item);
    auto r = prepare(shared_engine(), registry, item, text, 0, kNoSourceFile, ids, std::nullopt, surface);
    if (r) return "";
    EXPECT_EQ(r.error().code(), "invalid-argument");
    return r.error().message();
  }
};

TEST_F(PrepareTest, StepRulesInOrder) {
  const auto text = text_item("{\"a\": 1}");
  const auto image = image_item();
  const auto files = files_item({"/a/x.txt"});
  const auto two_files = files_item({"/a/x.txt", "/b/y.txt"});
  struct Case {
    const dto::ClipboardItemDto* item;
    std::vector<std::string> ids;
    dto::Surface surface;
    std::string message;
  };
  // Several rows show which rule wins. A valid first step does not hide a bad later id, as with
  // "bogus". With two files, file-contents alone is merely unavailable, but after paths-as-text it
  // is refused for reading text that step made.
  const std::vector<Case> cases = {
      {&text, {}, dto::Surface::History, "chain requires at least one action id"},
      {&text, {"engine:minify-json", "bogus"}, dto::Surface::History, "malformed action id: bogus"},
      {&text, {"host:a:b"}, dto::Surface::History, "unknown host action: host:a:b"},
      {&image,
       {"engine:minify-json"},
       dto::Surface::History,
       "engine action engine:minify-json has no text at its position in the chain (item is image)"},
      {&text, {"host:paths-as-text"}, dto::Surface::History, "host:paths-as-text does not apply to item kind text"},
      {&text, {"host:save-as-txt"}, dto::Surface::SmartPaste, "host:save-as-txt not eligible for surface SmartPaste"},
      {&text, {"host:save-as-txt"}, dto::Surface::History, ""},
      {&text,
       {"host:save-as-txt", "engine:minify-json"},
       dto::Surface::History,
       "host:save-as-txt is export-kind and must be the final step in a chain"},
      {&two_files,
       {"host:paths-as-text", "host:file-contents"},
       dto::Surface::History,
       "host:file-contents reads the running text, which a step before it made from the row"},
      {&two_files,
       {"host:file-contents"},
       dto::Surface::History,
       "host:file-contents is not available for the current item"},
      {&files, {"host:single-path"}, dto::Surface::History, ""},
      {&files,
       {"host:paths-as-text"},
       dto::Surface::History,
       "host:paths-as-text is not available for the current item"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(*c.item, c.ids, c.surface), c.message) << ::testing::PrintToString(c.ids);
  }
}

TEST_F(PrepareTest, RowReadersAndSoloStepsRefuseCompanions) {
  const auto files = files_item({"/a/x.txt"});
  // The starting text of a files item is its file's text.
  EXPECT_EQ(refusal(files, {"engine:minify-json", "host:single-path"}, dto::Surface::History, "{}"),
            "host:single-path reads the row itself, so it would discard the engine steps before it");
  // With starting text the step passes alone. An engine step on either side brings the same
  // refusal, so its position does not matter.
  EXPECT_EQ(refusal(files, {"host:file-contents"}, dto::Surface::History, "{}"), "");
  EXPECT_EQ(refusal(files, {"host:file-contents", "engine:minify-json"}, dto::Surface::History, "{}"),
            "host:file-contents is a step on its own and shares a chain with nothing");
  EXPECT_EQ(refusal(files, {"engine:minify-json", "host:file-contents"}, dto::Surface::History, "{}"),
            "host:file-contents is a step on its own and shares a chain with nothing");
  // An engine step after a host step that makes text has text to work on.
  fakes.image_path = "blobs.noindex/I1.png";
  EXPECT_EQ(refusal(image_item(), {"host:to-data-url", "engine:minify-json"}), "");
}

TEST_F(PrepareTest, TheClassifyCapCountsCharacters) {
  // "é" takes more than one byte in UTF-8, so this string is longer than the cap in bytes and
  // would be refused if bytes were counted. The cap is inclusive: one further character tips it
  // over.
  const std::string at_cap = test::repeat("é", kClassifyCap);
  EXPECT_EQ(refusal(text_item(at_cap), {"engine:minify-json"}), "");
  EXPECT_EQ(refusal(text_item(at_cap + "x"), {"engine:minify-json"}),
            "engine action engine:minify-json requires text within the classify cap");
  EXPECT_FALSE(over_classify_cap(at_cap));
  EXPECT_TRUE(over_classify_cap(at_cap + "x"));
}

TEST(EngineWindow, DropsTheApplicationKey) {
  const dto::RawWindowInfo window{"Mail", "com.mail", std::nullopt, std::nullopt};
  EXPECT_EQ(engine_window_from(window), (engine::RawWindowInfo{"Mail", std::nullopt, std::nullopt}));
}

TEST(HostRegistry, RefusesDuplicateIds) {
  test::TempDir dir;
  test::HostFakes fakes{dir.path()};
  std::vector<std::unique_ptr<HostActionProvider>> list;
  auto full = build_host_registry(fakes.deps());
  // The count and both ends pin the registered list, so adding an action, or moving the first or
  // last one, means updating these lines.
  ASSERT_EQ(full.providers().size(), 18u);
  EXPECT_EQ(full.providers().front()->id(), "to-data-url");
  EXPECT_EQ(full.providers().back()->id(), "open-in-default-app");
  list.push_back(host_providers::make_save_as_text(fakes.deps(), false));
  list.push_back(host_providers::make_save_as_text(fakes.deps(), false));
  // The two entries are separate objects, so the clash is found by comparing ids. Creation reports
  // it as an error value and yields no registry.
  auto registry = HostRegistry::create(std::move(list));
  ASSERT_FALSE(registry);
  EXPECT_EQ(registry.error(), "duplicate host action id: save-as-txt");
}

}  // namespace
}  // namespace tervo::actions
