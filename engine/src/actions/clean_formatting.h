// Text action "clean-formatting": maps typographic quotes, dashes, the
// ellipsis, ligatures and unusual spaces to plain characters and removes
// invisible ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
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

class CleanFormattingAction final : public CatalogueProvider<CleanFormattingAction> {
 public:
  static constexpr ProviderInfo kInfo{
      "clean-formatting", "Clean up formatting",
      "Replace curly quotes, odd spaces, ligatures, and hidden characters with plain ones.", ActionCategory::Text,
      true};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::clean_formatting
