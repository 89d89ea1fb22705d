// Text action "escape-json-string": the whole text as one JSON string literal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::escape_json_string {

// Keeps no state between calls: suggest and transform each work from `input.text` alone, so they
// can be called in either order.
class EscapeJsonStringAction final : public CatalogueProvider<EscapeJsonStringAction> {
 public:
  static constexpr ProviderInfo kInfo{"escape-json-string", "Escape as JSON string",
                                      "Escape the text into a quoted JSON string literal.", ActionCategory::Format,
                                      false};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  // Does not repeat the checks of suggest, so it also accepts text that needs no escaping: hello
  // becomes "hello", quotes included. The action id is not read.
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::escape_json_string
