// Text action "strip-quote-prefix": removes terminal and Markdown quote
// prefixes (">", "|", "│" and similar bars) from the start of lines, leaving
// tables and boxes drawn with bars alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::strip_quote_prefix {

struct StripQuotesResult {
  std::string text;
  std::size_t lines = 0;  // lines whose prefix was removed
};

// Absent when the text holds no quoted line with content, or a line that
// looks quoted but is not (a framed row, a ">=" comparison, a bar glued to a
// word), or a shell line continued onto a quoted-looking line.
std::optional<StripQuotesResult> strip_quotes(std::string_view text);
// The byte length of the line's quote prefix (leading blanks, markers and
// one following blank), when it has one.
std::optional<std::size_t> match_quote_prefix(std::string_view line);
// A row of a table or box drawn with bars.
bool is_framed_row(std::string_view line);

class StripQuotePrefixAction final : public CatalogueProvider<StripQuotePrefixAction> {
 public:
  static constexpr ProviderInfo kInfo{"strip-quote-prefix", "Remove quote prefixes",
                                      "Remove terminal and Markdown quote prefixes (|, │, >) from lines.",
                                      ActionCategory::Text, true};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::strip_quote_prefix
