// Text action "reflow-text": joins lines that were hard-wrapped at a fixed
// width back into paragraphs, leaving headings, list items, quotes, labelled
// fields, rule lines, column-aligned text and short lines that end a thought
// on lines of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"
#include "engine/src/core/regex.h"

namespace tervo::engine::actions::reflow_text {

extern const LazyRegex HEADING_RE;
extern const LazyRegex LIST_RE;
// Two or more spaces, or a tab, after a word (not after sentence punctuation).
extern const LazyRegex COLUMN_GAP_RE;

enum class LineRole : std::uint8_t { Plain = 0, ListItem = 1, Heading = 2, Quote = 3 };

// Whether the break between the two lines falls inside a sentence.
bool breaks_mid_sentence(std::string_view prev, std::string_view cur);
LineRole line_role(std::string_view trimmed);
bool is_column_aligned(std::string_view trimmed);
bool is_word(std::string_view chunk);
bool reads_as_words(std::string_view trimmed);
bool is_rule_line(std::string_view line);

class ReflowTextAction final : public CatalogueProvider<ReflowTextAction> {
 public:
  static constexpr ProviderInfo kInfo{"reflow-text", "Join wrapped lines",
                                      "Join hard-wrapped lines back into continuous paragraphs.", ActionCategory::Text,
                                      true};

  std::vector<ActionExample> examples() const override;
  std::vector<ContentKind> requires_target_capability() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::reflow_text
