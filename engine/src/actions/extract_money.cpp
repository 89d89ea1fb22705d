/*
 * suggest relies on the Money entities already in the input, whereas transform searches the text
 * again with money::find_all and cuts each amount out by its offsets. Equal amounts are not merged
 * in either.
 */
#include "engine/src/actions/extract_money.h"

#include <fmt/format.h>

#include "engine/src/actions/common.h"
#include "engine/src/text/money.h"

namespace tervo::engine::actions::extract_money {

std::vector<ActionExample> ExtractMoneyAction::examples() const {
  return {example(kInfo, "Lunch was $18.40 and the taxi $32.10.", "$18.40\n$32.10")};
}
OutputDestroys ExtractMoneyAction::output_destroys() const { return OutputDestroys::all(); }

std::vector<ProviderActionDraft> ExtractMoneyAction::suggest(const ActionInput& input) const {
  if (has_code_signal(input.formats)) return {};
  const auto amounts = entities_of(input.entities, {EntityType::Money});
  if (amounts.empty()) return {};
  std::string joined;
  for (std::size_t k = 0; k < amounts.size(); ++k) {
    if (k > 0) joined += '\n';
    joined += amounts[k]->value;
  }
  if (joined == trim(input.text)) return {};
  return one_draft(kInfo.id, kInfo.label, 35, false);
}

std::expected<TransformOutput, std::string> ExtractMoneyAction::transform(std::string_view,
                                                                          const ActionInput& input) const {
  const auto amounts = money::find_all(input.text);
  if (amounts.empty()) return with_note(std::string(input.text), "extract-money: no amounts found");
  std::string out;
  bool first = true;
  for (const money::Found& f : amounts) {
    // A start beyond the end would make the length below wrap to a huge value, and an offset
    // inside a multi-byte character would cut it apart.
    if (f.start > f.end || !is_char_boundary(input.text, f.start) || !is_char_boundary(input.text, f.end)) continue;
    if (!first) out += '\n';
    first = false;
    out.append(input.text.substr(f.start, f.end - f.start));
  }
  // Counted from the output, since the loop may skip entries of `amounts`, and before `out` is
  // moved away.
  const std::size_t lines = split_lines(out).size();
  return with_note(std::move(out), fmt::format("Extracted {} {}", lines, plural(lines, "amount", "amounts")));
}

}  // namespace tervo::engine::actions::extract_money
