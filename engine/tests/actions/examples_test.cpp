// Every catalogue example of the text actions, run through the engine: the
// example's input is detected, offered the example's action and turned into
// the example's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/src/create.h"
#include "engine/tests/actions/action_helpers.h"

namespace tervo::engine {
namespace {

// Providers whose examples run here (their detectors and extractors are
// registered).
const std::set<std::string> kProviders = {
    "wrap-codeblock",     "minify-json",          "prettify-json", "csv-to-markdown-table", "clean-url",
    "escape-json-string", "unescape-json-string", "json-to-yaml",  "json-to-env",           "strip-separators",
};

TEST(ActionExamples, EachExampleIsOfferedAndGivesItsOutput) {
  const TervoEngine engine = create_tervo_engine();
  std::size_t checked = 0;
  for (const ActionManifestEntry& entry : engine.list_actions()) {
    if (!kProviders.contains(entry.id)) continue;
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
  EXPECT_EQ(checked, kProviders.size() + 1);  // strip-separators has two
}

}  // namespace
}  // namespace tervo::engine
