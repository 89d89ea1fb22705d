// Text action "strip-ansi": removes terminal escape sequences (control
// sequences and operating-system commands) from copied terminal output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"
#include "engine/src/core/regex.h"

namespace tervo::engine::actions::strip_ansi {

// An operating-system command (ESC ] ... BEL or ESC ] ... ESC \) or a control
// sequence (ESC [ parameters, intermediates, final byte).
extern const LazyRegex ANSI_RE;

class StripAnsiAction final : public CatalogueProvider<StripAnsiAction> {
 public:
  static constexpr ProviderInfo kInfo{"strip-ansi", "Strip ANSI codes",
                                      "Remove ANSI color and control codes from terminal output.", ActionCategory::Text,
                                      true};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::strip_ansi
