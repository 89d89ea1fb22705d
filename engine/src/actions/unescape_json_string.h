// Text action "unescape-json-string": decodes a JSON string literal back into raw text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::unescape_json_string {

// Has no data members: suggest and transform each parse the text themselves, so neither depends on
// an earlier call.
class UnescapeJsonStringAction final : public CatalogueProvider<UnescapeJsonStringAction> {
 public:
  // suggest takes the id and label of its draft from here, so a change here reaches the offered
  // action too.
  static constexpr ProviderInfo kInfo{"unescape-json-string", "Unescape JSON string",
                                      "Decode a quoted JSON string literal back into raw text.", ActionCategory::Format,
                                      false};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  // A text that is no JSON string is not an error: it comes back with a note.
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::unescape_json_string
