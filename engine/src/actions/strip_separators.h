// Text action "strip-separators": removes the spaces and dashes from a single
// number, code or identifier (card and phone numbers, IBANs, UUIDs, OTPs).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

class StripSeparatorsAction final : public ActionProvider {
 public:
  std::string_view id() const override;
  std::string_view catalog_label() const override;
  std::string_view description() const override;
  std::vector<ActionExample> examples() const override;
  ActionCategory category() const override;
  OutputDestroys output_destroys() const override;
  bool keeps_document() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::strip_separators
