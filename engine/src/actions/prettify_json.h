// Text action "prettify-json": spreads a one-line JSON document over lines indented by two spaces.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::prettify_json {

// The two-space pretty form of the JSON value in the text, or nothing when
// the text does not parse.
std::optional<std::string> prettify(std::string_view text);

class PrettifyJsonAction final : public CatalogueProvider<PrettifyJsonAction> {
 public:
  static constexpr ProviderInfo kInfo{"prettify-json", "Prettify JSON", "Reformat JSON with 2-space indentation.",
                                      ActionCategory::Format, true};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::prettify_json
