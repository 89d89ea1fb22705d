// Text action "convert-case": recases a short identifier or phrase into
// camelCase, PascalCase, snake_case, kebab-case or CONSTANT_CASE. Its word
// splitter also builds .env keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::convert_case {

// The words of a text, lower-cased with the full Unicode mapping. Space, "-"
// and "_" separate words and are dropped; an upper-case letter starts a word
// after a lower-case letter or a digit, and before a lower-case letter when
// it follows another upper-case letter. userAccountId gives user, account,
// id; XMLParser gives xml, parser; step2Done gives step2, done.
std::vector<std::string> to_words(std::string_view text);

// The words written in the style of one of the five action ids; absent for
// any other id.
std::optional<std::string> recase(const std::vector<std::string>& words, std::string_view action_id);

// The word with its first character upper-cased (full mapping: ß gives SS).
std::string title(std::string_view word);

class ConvertCaseAction final : public CatalogueProvider<ConvertCaseAction> {
 public:
  static constexpr ProviderInfo kInfo{
      "convert-case", "Convert case",
      "Recase an identifier between camelCase, snake_case, kebab-case, and similar styles.", ActionCategory::Text,
      true};

  std::vector<ActionExample> examples() const override;
  std::vector<std::string> action_ids() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::convert_case
