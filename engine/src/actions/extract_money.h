// Text action "extract-money": keeps only the currency amounts, one per line, as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::extract_money {

// Keeps no state, and suggest and transform find their amounts by different routes, so a change to
// one does not carry over to the other.
class ExtractMoneyAction final : public CatalogueProvider<ExtractMoneyAction> {
 public:
  static constexpr ProviderInfo kInfo{"extract-money", "Extract amounts",
                                      "Keep only the currency amounts, one per line, as written.", ActionCategory::Data,
                                      false};

  std::vector<ActionExample> examples() const override;
  OutputDestroys output_destroys() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  // When no amount is found, the text comes back as it was with a note, not as an error.
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::extract_money
