// Text action "prettify-json": spreads a one-line JSON document over lines indented by two spaces.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::prettify_json {

// The two-space pretty form of the JSON value in the text, or nothing when
// the text does not parse.
std::optional<std::string> prettify(std::string_view text);

class PrettifyJsonAction final : public ActionProvider {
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

}  // namespace tervo::engine::actions::prettify_json
