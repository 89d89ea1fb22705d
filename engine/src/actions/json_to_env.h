// Text action "json-to-env": flattens a JSON object into the KEY=value lines
// of a .env file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::json_to_env {

using EnvEntry = std::pair<std::string, std::string>;  // key, value

// The entries of the leaves in document order, or nothing when the trimmed
// text is not a JSON object with at least one member.
std::optional<std::vector<EnvEntry>> flatten(std::string_view text);
// Appends the entries of one object whose members sit under `key_path`;
// non-empty objects are walked, every other member is one entry.
void walk(std::vector<std::string_view>& key_path, const json::Object& object, std::vector<EnvEntry>& list);
// The JSON string literal of a string.
std::string quote(std::string_view s);

class JsonToEnvAction final : public CatalogueProvider<JsonToEnvAction> {
 public:
  static constexpr ProviderInfo kInfo{"json-to-env", "Convert to .env",
                                      "Convert a JSON object into .env (dotenv) key=value lines.",
                                      ActionCategory::Format, false};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::json_to_env
