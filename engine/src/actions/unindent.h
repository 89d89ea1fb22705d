// Text action "unindent": removes the leading spaces and tabs that all
// non-blank lines share, keeping relative indentation, "\r\n" endings and a
// final line break.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::unindent {

struct UnindentResult {
  std::string text;
  std::string prefix;     // the removed common indentation, as written
  std::size_t lines = 0;  // the non-blank lines it was removed from
};

// Absent when the text has fewer than two non-blank lines or they share no
// indentation.
std::optional<UnindentResult> unindent(std::string_view text);

class UnindentAction final : public CatalogueProvider<UnindentAction> {
 public:
  static constexpr ProviderInfo kInfo{"unindent", "Remove leading indentation",
                                      "Remove common leading whitespace while preserving relative indentation.",
                                      ActionCategory::Text, true};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::unindent
