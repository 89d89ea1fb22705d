// Text action "strip-currency": turns currency amounts into plain numbers (no currency, no grouping, "." decimals).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::strip_currency {

// Offers and performs the rewriting of currency amounts as plain numbers. The suggestion relies on
// formats and entities supplied with the input, while transform searches the text itself and so
// does not depend on suggest having run. Money is declared as destroyed because the rewritten
// amounts no longer carry a currency marker.
class StripCurrencyAction final : public CatalogueProvider<StripCurrencyAction> {
 public:
  static constexpr ProviderInfo kInfo{"strip-currency", "Strip currency markers",
                                      "Turn currency amounts into plain numbers a spreadsheet can read.",
                                      ActionCategory::Data, true};

  std::vector<ActionExample> examples() const override;
  OutputDestroys output_destroys() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::strip_currency
