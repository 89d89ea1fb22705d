// Text action "strip-html-tags": removes comments, scripts, styles and tags,
// turns line-break elements into line breaks, decodes character references
// and collapses runs of blank lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::strip_html_tags {

// The text content of an HTML text, trimmed.
std::string strip_html(std::string_view text);

class StripHtmlTagsAction final : public CatalogueProvider<StripHtmlTagsAction> {
 public:
  static constexpr ProviderInfo kInfo{"strip-html-tags", "Strip HTML tags",
                                      "Remove HTML tags, keeping the text content.", ActionCategory::Text, false};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::strip_html_tags
