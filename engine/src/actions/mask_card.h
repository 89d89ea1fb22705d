// Text action "mask-card": hides every digit of a card number but the last four.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::mask_card {

class MaskCardAction final : public CatalogueProvider<MaskCardAction> {
 public:
  static constexpr ProviderInfo kInfo{"mask-card", "Mask card number",
                                      "Hide a payment-card number, keeping only the last four digits.",
                                      ActionCategory::Privacy, true};

  std::vector<ActionExample> examples() const override;
  OutputDestroys output_destroys() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

// The value with all ASCII digits but the last four written as "*".
std::string mask_card_number(std::string_view value);

}  // namespace tervo::engine::actions::mask_card
