// Text action "deduplicate-lines": drops repeated lines, keeping the first
// occurrence of each; blank lines, headings, fences, rules and table
// separator rows always stay.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::deduplicate_lines {

struct DedupeResult {
  std::string text;
  std::size_t removed = 0;
};

// Lines are joined with "\n" in the result; a final line break is kept.
DedupeResult dedupe(std::string_view text);

class DeduplicateLinesAction final : public ActionProvider {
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

}  // namespace tervo::engine::actions::deduplicate_lines
