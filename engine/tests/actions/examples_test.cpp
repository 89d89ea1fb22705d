// The text actions through the engine: every catalogue example is detected,
// offered and turned into its output; equal priorities keep catalogue order;
// a target's capabilities gate a provider.
#include <algorithm>

#include <gtest/gtest.h>

#include "engine/src/create.h"
#include "engine/tests/actions/action_helpers.h"

namespace tervo::engine {
namespace {

TEST(ActionExamples, EachExampleIsOfferedAndGivesItsOutput) {
  const TervoEngine engine = create_tervo_engine();
  std::size_t checked = 0;
  for (const ActionManifestEntry& entry : engine.list_actions()) {
    for (const ActionExample& example : entry.examples) {
      SCOPED_TRACE(entry.id + ": " + example.before);
      const RawInput input{.text = example.before, .source = {.app_name = "Notes"}};
      Detection d = engine.detect(input);
      // A target that renders Markdown with fence languages and takes prose.
      d.target =
          action_testing::context_with({ContentKind::Markdown, ContentKind::RenderedMarkdown, ContentKind::Prose});
      const auto offered = engine.suggest(example.before, d);
      const auto action = std::ranges::find(offered, example.action_id, &Action::action_id);
      ASSERT_NE(action, offered.end());
      EXPECT_EQ(action->label, example.label);
      const auto out = engine.apply_action(input, example.action_id, &d);
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(out->text, example.after);
      ++checked;
    }
  }
  // Every provider has one; anonymize-paths, sum-money, normalize-money,
  // strip-separators, convert-units and strip-html-tags have two, convert-case
  // and normalize-timestamp three.
  EXPECT_EQ(checked, 35u + 6 + 2 * 2);
}

std::vector<std::string> offered_ids(const TervoEngine& engine, const std::string& text, const Detection& d) {
  std::vector<std::string> ids;
  for (const Action& a : engine.suggest(text, d)) ids.push_back(a.action_id);
  return ids;
}

TEST(ActionRanking, EqualPrioritiesKeepCatalogueOrder) {
  const TervoEngine engine = create_tervo_engine();
  const std::string text = "Pay ann@example.com $5.50 and bob@example.com $7.25 today";
  const auto ids = offered_ids(engine, text, engine.detect(RawInput{.text = text}));
  const auto emails = std::ranges::find(ids, "extract-emails");
  const auto money = std::ranges::find(ids, "extract-money");
  ASSERT_NE(emails, ids.end());
  ASSERT_NE(money, ids.end());
  EXPECT_LT(emails, money);
  EXPECT_EQ(money - emails, 1);  // nothing else sits at 35
}

TEST(ActionRanking, TargetCapabilitiesGateTheProvider) {
  const TervoEngine engine = create_tervo_engine();
  const std::string text = "name,role\nJean-Luc,Admiral\nGeordi,Engineer";
  const RawInput input{.text = text};
  Detection d = engine.detect(input);
  // Without a target the table is offered at 5.
  const auto plain = engine.suggest(text, d);
  const auto it = std::ranges::find(plain, std::string("csv-to-markdown-table"), &Action::action_id);
  ASSERT_NE(it, plain.end());
  EXPECT_EQ(it->priority, 5);
  EXPECT_EQ(it->output_destroys, OutputDestroys::all());
  // A target that takes neither Markdown nor prose is never asked.
  d.target = action_testing::context_with({ContentKind::PlainText});
  const auto gated = offered_ids(engine, text, d);
  EXPECT_EQ(std::ranges::find(gated, "csv-to-markdown-table"), gated.end());
  const auto refused = engine.apply_action(input, "csv-to-markdown-table", &d);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "action 'csv-to-markdown-table' is not available for current content");
}

}  // namespace
}  // namespace tervo::engine
