// Text action "normalize-money": rewrites the number of every currency amount in one decimal style (1,234.56
// or 1.234,56).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::normalize_money {

// One provider serving two action ids, which is why it overrides action_ids() and why transform()
// depends on the id it receives. An id outside that list leaves the text unchanged. The id in
// kInfo names the provider and is not one of the two that transform() accepts, so callers must
// pass an id from action_ids().
class NormalizeMoneyAction final : public CatalogueProvider<NormalizeMoneyAction> {
 public:
  static constexpr ProviderInfo kInfo{"normalize-money", "Normalize amounts",
                                      "Rewrite currency amounts as 1,234.56 or as 1.234,56.", ActionCategory::Data,
                                      true};

  std::vector<ActionExample> examples() const override;
  std::vector<std::string> action_ids() const override;
  OutputDestroys output_destroys() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::normalize_money
