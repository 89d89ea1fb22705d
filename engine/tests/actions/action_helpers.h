// Building detections by hand and calling one text-action provider on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::action_testing {

FormatSignal signal(std::string format, double confidence, FormatCategory category = FormatCategory::Data,
                    std::optional<std::string> language = std::nullopt);

// The entity whose value is the `occurrence`-th (0-based) match of `value`
// in `text`, with its byte span.
Entity entity(EntityType type, std::string_view text, std::string_view value, std::size_t occurrence = 0,
              std::optional<std::string> subtype = std::nullopt);

AppContext context_with(std::vector<ContentKind> capabilities);

// A detection of `text` with the given signals, entities and target.
Detection detection_of(std::string_view text, std::vector<FormatSignal> formats = {}, std::vector<Entity> entities = {},
                       std::optional<AppContext> target = std::nullopt);

std::vector<ProviderActionDraft> suggest(const ActionProvider& provider, std::string_view text,
                                         const Detection& detection);
// The transform's output; a failure ends the test.
TransformOutput transform(const ActionProvider& provider, std::string_view action_id, std::string_view text,
                          const Detection& detection);
// Shorthand for providers with one action id.
inline TransformOutput transform(const ActionProvider& provider, std::string_view text, const Detection& detection) {
  return transform(provider, provider.id(), text, detection);
}

}  // namespace tervo::engine::action_testing
