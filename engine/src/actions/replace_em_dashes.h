// Text action "replace-em-dashes": turns em dashes and horizontal bars into
// hyphens with normalised spacing, line by line, keeping indentation, line
// endings and Markdown hard line breaks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::replace_em_dashes {

class ReplaceEmDashesAction final : public ActionProvider {
 public:
  std::string_view id() const override;
  std::string_view catalog_label() const override;
  std::string_view description() const override;
  std::vector<ActionExample> examples() const override;
  ActionCategory category() const override;
  bool keeps_document() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::replace_em_dashes
