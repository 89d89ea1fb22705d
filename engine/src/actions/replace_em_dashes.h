// Text action "replace-em-dashes": turns em dashes and horizontal bars into
// hyphens with normalised spacing, line by line, keeping indentation, line
// endings and Markdown hard line breaks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::replace_em_dashes {

class ReplaceEmDashesAction final : public CatalogueProvider<ReplaceEmDashesAction> {
 public:
  static constexpr ProviderInfo kInfo{"replace-em-dashes", "Replace em dashes with -",
                                      "Replace em dashes (\u2014) and quotation bars (\u2015) with hyphens.",
                                      ActionCategory::Text, true};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::replace_em_dashes
