/*
 * Replaces the number in each currency amount with three stars. transform() searches the text
 * through the money module, collects one edit per amount, and splices them all in at the end.
 */
#include "engine/src/actions/mask_money.h"

#include <fmt/format.h>

#include "engine/src/actions/common.h"
#include "engine/src/text/money.h"

namespace tervo::engine::actions::mask_money {

std::vector<ActionExample> MaskMoneyAction::examples() const {
  return {example(kInfo, "Salary: $85,000", "Salary: $***")};
}
OutputDestroys MaskMoneyAction::output_destroys() const { return OutputDestroys::of({EntityType::Money}); }

std::vector<ProviderActionDraft> MaskMoneyAction::suggest(const ActionInput& input) const {
  // A code signal rules the action out even when a money entity exists; transform() makes no such
  // check.
  if (has_code_signal(input.formats) || !has_entity(input.entities, {EntityType::Money})) return {};
  return one_draft(kInfo.id, kInfo.label, 40, true);
}

std::expected<TransformOutput, std::string> MaskMoneyAction::transform(std::string_view,
                                                                       const ActionInput& input) const {
  std::vector<SpanEdit> edits;
  const auto found = money::find_all_shared(input.text);
  for (const money::Found& f : *found) {
    // The edit spans the whole amount and puts its prefix and suffix back, so "$85,000" becomes
    // "$***" whatever the number's length.
    edits.push_back(SpanEdit{f.start, f.end, fmt::format("{}***{}", f.prefix(), f.suffix())});
  }
  if (edits.empty()) return unchanged(input.text);
  // Counted before the vector is moved away.
  const std::size_t n = edits.size();
  return with_note(splice_right_to_left(input.text, std::move(edits)),
                   fmt::format("Masked {} {}", n, plural(n, "amount", "amounts")));
}

}  // namespace tervo::engine::actions::mask_money
