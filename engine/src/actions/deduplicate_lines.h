// Text action "deduplicate-lines": drops repeated lines, keeping the first
// occurrence of each; blank lines, headings, fences, rules and table
// separator rows always stay.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::deduplicate_lines {

struct DedupeResult {
  std::string text;
  std::size_t removed = 0;
};

// Lines are joined with "\n" in the result; a final line break is kept.
DedupeResult dedupe(std::string_view text);
// Whether `dedupe` removes a line, found at the first repeated one.
bool has_duplicate_line(std::string_view text);

class DeduplicateLinesAction final : public CatalogueProvider<DeduplicateLinesAction> {
 public:
  static constexpr ProviderInfo kInfo{"deduplicate-lines", "Deduplicate lines",
                                      "Remove repeated lines, keeping the first occurrence of each.",
                                      ActionCategory::Text, true};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::deduplicate_lines
