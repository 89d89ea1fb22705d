// Shared pieces of the text-action tests: detections built by hand, and
// calling a provider the way the engine does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::testing {

// Defaults to the Data category, so tests that only care about a format's name and confidence can
// leave it out.
inline FormatSignal signal(std::string format, double confidence, FormatCategory category = FormatCategory::Data) {
  return FormatSignal{.format = std::move(format), .category = category, .confidence = confidence};
}

// With no arguments this gives a detection without formats, entities or target, which is how a
// test shows what a provider does when nothing was detected.
inline Detection detection(std::vector<FormatSignal> formats = {}, std::vector<Entity> entities = {},
                           std::optional<AppContext> target = std::nullopt) {
  Detection d;
  d.formats = std::move(formats);
  d.entities = std::move(entities);
  d.target = std::move(target);
  return d;
}

// Keeps only the action ids, in the order suggest returned them. An empty result means the
// provider offered nothing for this text and detection.
inline std::vector<std::string> offered(const ActionProvider& p, std::string_view text, const Detection& d = {}) {
  std::vector<std::string> ids;
  for (const ProviderActionDraft& draft : p.suggest(ActionInput::of(text, d))) ids.push_back(draft.action_id);
  return ids;
}

inline std::vector<ProviderActionDraft> drafts(const ActionProvider& p, std::string_view text,
                                               const Detection& d = {}) {
  return p.suggest(ActionInput::of(text, d));
}

// A failed transform is recorded with EXPECT, because the ASSERT macros can't be used in a
// function that returns a value. The caller then gets an empty output instead of reading a missing
// one.
inline TransformOutput apply(const ActionProvider& p, std::string_view action_id, std::string_view text,
                             const Detection& d = {}) {
  auto out = p.transform(action_id, ActionInput::of(text, d));
  EXPECT_TRUE(out.has_value()) << "transform failed: " << (out ? "" : out.error());
  return out ? *out : TransformOutput{};
}

// Every catalogue example is what the transform makes of its input.
inline void expect_examples_hold(const ActionProvider& p, const Detection& d = {}) {
  const std::vector<ActionExample> examples = p.examples();
  // Without this check a provider with no examples would pass, since the loop below would have
  // nothing to compare.
  ASSERT_FALSE(examples.empty());
  for (const ActionExample& ex : examples) {
    EXPECT_EQ(apply(p, ex.action_id, ex.before, d).text, ex.after) << ex.action_id << ": " << ex.before;
  }
}

// What the catalogue says of a provider with one action id, and the draft its
// suggest makes for its own example.
struct SingleActionEntry {
  // The text fields are views, so the strings behind them must outlive the entry. String literals
  // do.
  std::string_view id;
  std::string_view label;
  std::string_view description;
  ActionCategory category;
  bool keeps_document;
  std::int32_t priority;
  bool modifies;
};

inline void expect_single_action_entry(const ActionProvider& p, const SingleActionEntry& e) {
  EXPECT_EQ(p.id(), e.id);
  EXPECT_EQ(p.catalog_label(), e.label);
  EXPECT_EQ(p.description(), e.description);
  EXPECT_EQ(p.category(), e.category);
  EXPECT_EQ(p.keeps_document(), e.keeps_document);
  EXPECT_EQ(p.action_ids(), std::vector<std::string>{std::string(e.id)});
  EXPECT_FALSE(p.safety_critical());
  const std::vector<ActionExample> examples = p.examples();
  // Guards the examples[0] below against an empty list.
  ASSERT_FALSE(examples.empty());
  for (const ActionExample& ex : examples) {
    EXPECT_EQ(ex.action_id, e.id);
  }
  // Suggest runs here with an empty detection, so this helper suits providers that offer their
  // action without any format signal.
  EXPECT_EQ(drafts(p, examples[0].before),
            (std::vector<ProviderActionDraft>{{std::string(e.id), examples[0].label, e.priority, e.modifies}}));
  expect_examples_hold(p);
}

}  // namespace tervo::engine::actions::testing
