// Text action "minify-json": writes a multi-line JSON document on one line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::minify_json {

// Splits the work into a cautious offer and a tolerant run: suggest() demands a JSON signal,
// several lines and text that parses, whereas transform() takes any input and parses it afresh. No
// parsed value is carried between the two, so neither depends on the other being called first.
class MinifyJsonAction final : public CatalogueProvider<MinifyJsonAction> {
 public:
  static constexpr ProviderInfo kInfo{"minify-json", "Minify JSON",
                                      "Collapse JSON onto a single line, removing whitespace.", ActionCategory::Format,
                                      true};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::minify_json
