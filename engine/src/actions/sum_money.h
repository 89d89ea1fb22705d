// Text action "sum-money": totals the currency amounts of a text, one line per currency.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"
#include "engine/src/text/money.h"

namespace tervo::engine::actions::sum_money {

// One currency's running total.
struct Total {
  std::string prefix;  // from the currency's first amount
  std::string suffix;
  std::string code;  // lower-case ISO 4217
  double sum = 0.0;
  std::size_t count = 0;
  std::optional<char32_t> group;
  bool has_fraction = false;
  money::DecimalStyle style = money::DecimalStyle::Undetermined;
};

// The totals of the amounts, one per currency in order of first appearance.
std::vector<Total> totals(const std::vector<money::Found>& amounts);
// A total written with its currency marker, as "$1,200", "USD -1,200" or "-300 €".
std::string render(const Total& total);

class SumMoneyAction final : public CatalogueProvider<SumMoneyAction> {
 public:
  static constexpr ProviderInfo kInfo{"sum-money", "Sum amounts",
                                      "Total the currency amounts in the text, one line per currency.",
                                      ActionCategory::Data, false};

  std::vector<ActionExample> examples() const override;
  OutputDestroys output_destroys() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::sum_money
