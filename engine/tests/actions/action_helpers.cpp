/*
 * Builds detections by hand, so that a test states exactly what a provider is told, and calls one
 * provider on them. Signals, entities and a target go into detection_of; its result is then passed
 * to suggest or transform. Both calls need the text the detection was built from, because entity
 * spans are byte offsets into it.
 */
#include "engine/tests/actions/action_helpers.h"

#include <gtest/gtest.h>

namespace tervo::engine::action_testing {

FormatSignal signal(std::string format, double confidence, FormatCategory category,
                    std::optional<std::string> language) {
  FormatSignal s;
  s.format = std::move(format);
  s.confidence = confidence;
  s.category = category;
  s.language = std::move(language);
  return s;
}

Entity entity(EntityType type, std::string_view text, std::string_view value, std::size_t occurrence,
              std::optional<std::string> subtype) {
  std::size_t at = text.find(value);
  // The search resumes one byte after the last hit, so overlapping matches count: occurrence 1 of
  // "aa" in "aaa" starts at byte 1.
  for (std::size_t k = 0; k < occurrence && at != std::string_view::npos; ++k) at = text.find(value, at + 1);
  EXPECT_NE(at, std::string_view::npos) << "no occurrence " << occurrence << " of " << value;
  Entity e;
  e.type = type;
  e.value = std::string(value);
  e.position = Position{at, at + value.size()};
  if (subtype) e.attributes = EntityAttributes{.subtype = std::move(subtype)};
  return e;
}

AppContext context_with(std::vector<ContentKind> capabilities) {
  AppContext c;
  c.app_name = "Target";
  c.capabilities = std::move(capabilities);
  return c;
}

Detection detection_of(std::string_view text, std::vector<FormatSignal> formats, std::vector<Entity> entities,
                       std::optional<AppContext> target) {
  Detection d;
  d.formats = std::move(formats);
  d.entities = std::move(entities);
  d.target = std::move(target);
  d.text_length = text.size();
  return d;
}

std::vector<ProviderActionDraft> suggest(const ActionProvider& provider, std::string_view text,
                                         const Detection& detection) {
  return provider.suggest(ActionInput::of(text, detection));
}

TransformOutput transform(const ActionProvider& provider, std::string_view action_id, std::string_view text,
                          const Detection& detection) {
  auto out = provider.transform(action_id, ActionInput::of(text, detection));
  // A failed transform marks the running test as failed with the error text and yields an empty
  // output, so the caller's later checks still run.
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  return out ? *out : TransformOutput{};
}

}  // namespace tervo::engine::action_testing
