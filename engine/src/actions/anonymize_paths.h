// Text action "anonymize-paths": replaces the user name in home-directory paths by "[USER]".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::anonymize_paths {

// The base answers the catalogue questions from kInfo, found by that name at compile time, so it
// must stay a static member the base can reach. The methods declared here cover what depends on
// the input or on this action alone.
class AnonymizePathsAction final : public CatalogueProvider<AnonymizePathsAction> {
 public:
  static constexpr ProviderInfo kInfo{"anonymize-paths", "Mask username in paths",
                                      "Replace your username in home-directory paths with a placeholder.",
                                      ActionCategory::Privacy, true};

  std::vector<ActionExample> examples() const override;
  OutputDestroys output_destroys() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  // action_id is ignored by the definition, since this provider offers a single action.
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::anonymize_paths
