/*
 * Finds the money amounts in a text, turns each into a plain number and splices the results back
 * over the original spans. The suggestion rests on Money entities already present in the input and
 * is withheld when the formats signal code.
 */
#include "engine/src/actions/strip_currency.h"

#include <cmath>

#include <fmt/format.h>

#include "engine/src/actions/common.h"
#include "engine/src/text/money.h"

namespace tervo::engine::actions::strip_currency {

namespace {

// The amount as a plain number: "." decimals, no grouping, no currency.
std::string plain_number(const money::Found& f) {
  const double magnitude = std::fabs(f.value());
  std::string number;
  // With a multiplier, up to two decimals are kept and trailing zeros dropped, so 1500.00 gives
  // 1500; otherwise f.decimals fixes the places, so 12.50 with two stays 12.50.
  if (f.multiplier != 1.0) {
    number = text_local::fixed_trimmed(magnitude, 2);
  } else {
    number = fmt::format("{:.{}f}", magnitude, static_cast<int>(f.decimals));
  }
  // The magnitude has lost its sign, so the minus returns here, except for zero.
  if (f.negative && f.value() != 0.0) number.insert(number.begin(), '-');
  return number;
}

}  // namespace

std::vector<ActionExample> StripCurrencyAction::examples() const {
  return {example(kInfo, "Total: $1,234.56", "Total: 1234.56")};
}
OutputDestroys StripCurrencyAction::output_destroys() const { return OutputDestroys::of({EntityType::Money}); }

std::vector<ProviderActionDraft> StripCurrencyAction::suggest(const ActionInput& input) const {
  if (has_code_signal(input.formats) || !has_entity(input.entities, {EntityType::Money})) return {};
  return one_draft(kInfo.id, kInfo.label, 41, true);
}

std::expected<TransformOutput, std::string> StripCurrencyAction::transform(std::string_view,
                                                                           const ActionInput& input) const {
  std::vector<SpanEdit> edits;
  const auto found = money::find_all_shared(input.text);
  for (const money::Found& f : *found) edits.push_back(SpanEdit{f.start, f.end, plain_number(f)});
  if (edits.empty()) return unchanged(input.text);
  // Taken before the edits are moved away, as the note still needs the count.
  const std::size_t n = edits.size();
  return with_note(splice_right_to_left(input.text, std::move(edits)),
                   fmt::format("Rewrote {} {} as plain numbers", n, plural(n, "amount", "amounts")));
}

}  // namespace tervo::engine::actions::strip_currency
