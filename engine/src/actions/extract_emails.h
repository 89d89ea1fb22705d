// Text action "extract-emails": the detected e-mail addresses as a list, one
// per line, without repeats.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::extract_emails {

struct EmailList {
  std::string list;            // the addresses joined with line feeds
  std::size_t count = 0;       // distinct addresses
  std::size_t duplicates = 0;  // e-mail entities dropped as repeats
};

// The e-mail entities in order, each address kept as first written; a later
// one that is equal after full Unicode lower-casing is a repeat.
EmailList build_list(std::span<const Entity> entities);

class ExtractEmailsAction final : public CatalogueProvider<ExtractEmailsAction> {
 public:
  static constexpr ProviderInfo kInfo{"extract-emails", "Extract emails",
                                      "Collect every email address into a deduplicated list.", ActionCategory::Data,
                                      false};

  std::vector<ActionExample> examples() const override;
  OutputDestroys output_destroys() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::extract_emails
