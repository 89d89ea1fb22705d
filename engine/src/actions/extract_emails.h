// Text action "extract-emails": the detected e-mail addresses as a list, one
// per line, without repeats.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::extract_emails {

struct EmailList {
  std::string list;        // the addresses joined with line feeds
  std::size_t count = 0;   // distinct addresses
  std::size_t duplicates = 0;  // e-mail entities dropped as repeats
};

// The e-mail entities in order, each address kept as first written; a later
// one that is equal after full Unicode lower-casing is a repeat.
EmailList build_list(std::span<const Entity> entities);

class ExtractEmailsAction final : public ActionProvider {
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

}  // namespace tervo::engine::actions::extract_emails
