// Text action "summarize-numbers": a text that is only a list of numbers (one
// per line, or separated by spaces, commas, semicolons or bars; currency
// signs, thousands separators and percent signs allowed; point-decimal or
// comma-decimal) becomes count, sum, minimum, maximum, mean and median.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"
#include "engine/src/core/regex.h"

namespace tervo::engine::actions::summarize_numbers {

// One number in point-decimal style (1,234.56), verbose pattern.
extern const LazyRegex NUMBER_RE;
// One number in comma-decimal style (1.234,56), verbose pattern.
extern const LazyRegex NUMBER_EU_RE;

// Picks the style from the text and reads the list; absent when the text is
// not a list of at least two numbers.
std::optional<std::vector<double>> parse_number_list(std::string_view text);
std::optional<std::vector<double>> parse_list(std::string_view text, const LazyRegex& pattern,
                                              const std::function<bool(char32_t)>& is_sep,
                                              const std::function<std::optional<double>(std::string_view)>& reader);
std::optional<double> parse_value(std::string_view match);
std::optional<double> parse_value_eu(std::string_view match);
bool is_separator(char32_t c);
bool is_separator_eu(char32_t c);
// Integers plainly below 10^15, everything else with at most six decimals.
std::string format_num(double x);

class SummarizeNumbersAction final : public CatalogueProvider<SummarizeNumbersAction> {
 public:
  static constexpr ProviderInfo kInfo{"summarize-numbers", "Summarize numbers",
                                      "Turn a list of numbers into count, sum, min, max, mean, and median.",
                                      ActionCategory::Data, false};

  std::vector<ActionExample> examples() const override;
  OutputDestroys output_destroys() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::summarize_numbers
