// Text action "anonymize-pii": replaces e-mail addresses, IP addresses and phone numbers by "[EMAIL]", "[IP_ADDRESS]"
// and "[PHONE]".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::anonymize_pii {

// Adds no data members, so whatever it returns comes from kInfo and the input passed in.
class AnonymizePiiAction final : public CatalogueProvider<AnonymizePiiAction> {
 public:
  // The id and label here also go into the suggested draft and the example, so a change reaches
  // all of them. The final true is keeps_document.
  static constexpr ProviderInfo kInfo{"anonymize-pii", "Anonymize PII",
                                      "Replace emails, IP addresses, and phone numbers with placeholders.",
                                      ActionCategory::Privacy, true};

  std::vector<ActionExample> examples() const override;
  // Names the entity types whose values are lost in the output; it must list the same types that
  // transform masks.
  OutputDestroys output_destroys() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::anonymize_pii
