// Text action "strip-ansi": removes terminal escape sequences (control
// sequences and operating-system commands) from copied terminal output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"
#include "engine/src/core/regex.h"

namespace tervo::engine::actions::strip_ansi {

// An operating-system command (ESC ] ... BEL or ESC ] ... ESC \) or a control
// sequence (ESC [ parameters, intermediates, final byte).
extern const LazyRegex ANSI_RE;

class StripAnsiAction final : public ActionProvider {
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

}  // namespace tervo::engine::actions::strip_ansi
