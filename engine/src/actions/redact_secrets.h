// Text action "redact-secrets": replaces every detected secret by its kind in square brackets ("[aws-key]",
// "[SECRET]").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::redact_secrets {

class SecretWarningAction final : public CatalogueProvider<SecretWarningAction> {
 public:
  static constexpr ProviderInfo kInfo{"redact-secrets", "Redact secrets",
                                      "Replace detected secrets like API keys and tokens with placeholders.",
                                      ActionCategory::Privacy, true};

  std::vector<ActionExample> examples() const override;
  bool safety_critical() const override;
  OutputDestroys output_destroys() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::redact_secrets
