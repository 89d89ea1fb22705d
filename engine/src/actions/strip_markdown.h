// Text action "strip-markdown": removes Markdown formatting (fences,
// images, links, inline code, headings, quotes, rules, list markers,
// strike-through and asterisk emphasis), keeping the plain text. Backslash
// escapes survive literally.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"
#include "engine/src/core/regex.h"

namespace tervo::engine::actions::strip_markdown {

// The plain text of a Markdown text, trimmed.
std::string strip_markdown(std::string_view text);

// Every match of the pattern replaced by the template ("$1" is group 1); a
// copy of the text when the pattern did not compile.
std::string replace(std::string_view text, const LazyRegex& pattern, std::string_view replacement);

class StripMarkdownAction final : public CatalogueProvider<StripMarkdownAction> {
 public:
  static constexpr ProviderInfo kInfo{"strip-markdown", "Strip Markdown",
                                      "Remove Markdown formatting, keeping the plain text.", ActionCategory::Text,
                                      false};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::strip_markdown
