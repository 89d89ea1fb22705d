// Text action "mask-money": hides the number of every currency amount, keeping the currency.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::mask_money {

// Keeps no data of its own, so transform() can run without a prior suggest(). The two read
// different parts of the input: suggest() relies on the format signals and entities already
// supplied, while transform() works from the text alone. The result is therefore the same whatever
// entities were passed in.
class MaskMoneyAction final : public CatalogueProvider<MaskMoneyAction> {
 public:
  static constexpr ProviderInfo kInfo{"mask-money", "Mask amounts",
                                      "Hide every currency amount, keeping only the currency.", ActionCategory::Privacy,
                                      true};

  std::vector<ActionExample> examples() const override;
  OutputDestroys output_destroys() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::mask_money
