// Text action "convert-units": rewrites every measurement of one unit system
// (temperature, length, mass, speed) in the other, each unit to its fixed
// counterpart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::convert_units {

class ConvertUnitsAction final : public CatalogueProvider<ConvertUnitsAction> {
 public:
  static constexpr ProviderInfo kInfo{"convert-units", "Convert units",
                                      "Convert measurements between imperial and metric units.", ActionCategory::Format,
                                      true};

  std::vector<ActionExample> examples() const override;
  std::vector<std::string> action_ids() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::convert_units
