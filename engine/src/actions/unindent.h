// Text action "unindent": removes the leading spaces and tabs that all
// non-blank lines share, keeping relative indentation, "\r\n" endings and a
// final line break.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::unindent {

struct UnindentResult {
  std::string text;
  std::string prefix;  // the removed common indentation, as written
  std::size_t lines = 0;  // the non-blank lines it was removed from
};

// Absent when the text has fewer than two non-blank lines or they share no
// indentation.
std::optional<UnindentResult> unindent(std::string_view text);

class UnindentAction final : public ActionProvider {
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

}  // namespace tervo::engine::actions::unindent
