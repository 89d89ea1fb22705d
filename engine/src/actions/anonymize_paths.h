// Text action "anonymize-paths": replaces the user name in home-directory paths by "[USER]".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::anonymize_paths {

class AnonymizePathsAction final : public ActionProvider {
 public:
  std::string_view id() const override;
  std::string_view catalog_label() const override;
  std::string_view description() const override;
  std::vector<ActionExample> examples() const override;
  ActionCategory category() const override;
  OutputDestroys output_destroys() const override;
  bool keeps_document() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::anonymize_paths
