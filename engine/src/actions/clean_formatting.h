// Text action "clean-formatting": maps typographic quotes, dashes, the
// ellipsis, ligatures and unusual spaces to plain characters and removes
// invisible ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::clean_formatting {

// In the order the note lists them.
enum class CleanCategory : std::uint8_t {
  Quotes = 0,
  Dashes = 1,
  Ellipses = 2,
  Ligatures = 3,
  Spaces = 4,
  Hidden = 5,
};

struct Substitution {
  std::string_view replacement;  // possibly empty: the character is removed
  CleanCategory category;
};

// The plain replacement of a character, when it has one.
std::optional<Substitution> substitute(char32_t c);

class CleanFormattingAction final : public ActionProvider {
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

}  // namespace tervo::engine::actions::clean_formatting
