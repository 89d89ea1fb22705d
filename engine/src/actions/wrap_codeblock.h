// Text action "wrap-codeblock": fences data or code in a Markdown code block
// for a target that renders Markdown.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::wrap_codeblock {

// The language of the first data or code signal: its language attribute, or
// for a data signal its format id; absent otherwise.
std::optional<std::string> code_block_language(const ActionInput& input);

class CodeBlockAction final : public ActionProvider {
 public:
  std::string_view id() const override;
  std::string_view catalog_label() const override;
  std::string_view description() const override;
  std::vector<ActionExample> examples() const override;
  ActionCategory category() const override;
  bool keeps_document() const override;
  std::vector<ContentKind> requires_target_capability() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
  CodeBlockInfo output_code_block(const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::wrap_codeblock
