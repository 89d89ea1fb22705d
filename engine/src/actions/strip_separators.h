// Text action "strip-separators": removes the spaces and dashes from a single
// number, code or identifier (card and phone numbers, IBANs, UUIDs, OTPs).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::strip_separators {

// The only non-blank line of the text, trimmed, when it is 1 to 100 bytes.
std::optional<std::string_view> parse_candidate(std::string_view text);

struct Inspection {
  std::string_view label;  // "Remove dashes", "Remove spaces and dashes" or "Remove spaces"
  std::string output;      // the candidate without its separators
};

// Whether the candidate is a number, code or identifier whose separators may
// go (not a date, range, negative number or phrase), and its output.
std::optional<Inspection> inspect_candidate(std::string_view candidate);

class StripSeparatorsAction final : public CatalogueProvider<StripSeparatorsAction> {
 public:
  static constexpr ProviderInfo kInfo{
      "strip-separators", "Remove spaces and dashes",
      "Strip spaces and dashes from numbers, codes, and identifiers (credit cards, phone numbers, IBANs, UUIDs, OTPs).",
      ActionCategory::Text, true};

  std::vector<ActionExample> examples() const override;
  OutputDestroys output_destroys() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::strip_separators
