// Text action "wrap-codeblock": fences data or code in a Markdown code block
// for a target that renders Markdown.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::wrap_codeblock {

// The language of the first data or code signal: its language attribute, or
// for a data signal its format id; absent otherwise.
std::optional<std::string> code_block_language(const ActionInput& input);

class CodeBlockAction final : public CatalogueProvider<CodeBlockAction> {
 public:
  static constexpr ProviderInfo kInfo{"wrap-codeblock", "Wrap in code block",
                                      "Wrap the text in a fenced Markdown code block.", ActionCategory::Format, false};

  std::vector<ActionExample> examples() const override;
  std::vector<ContentKind> requires_target_capability() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
  CodeBlockInfo output_code_block(const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::wrap_codeblock
