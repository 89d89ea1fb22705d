/*
 * Rewrites the numeric part of currency amounts in one of two separator styles, each exposed as
 * its own action id. suggest() and transform() both find the amounts in the text, render them with
 * rewritten_number() and compare that with what is written, so an amount already in the chosen
 * style causes no edit. The style table supplies the ids, labels, separators and note wording.
 */
#include "engine/src/actions/normalize_money.h"

#include <optional>

#include <fmt/format.h>

#include "engine/src/actions/common.h"
#include "engine/src/text/money.h"

namespace tervo::engine::actions::normalize_money {

namespace {

struct Style {
  std::string_view action_id;
  std::string_view label;
  std::string_view sample;  // the style as the note names it
  char32_t group;
  char32_t decimal;
};

// action_ids() reads exactly these two entries by index, and examples() repeats their ids and
// labels as literals, so a change here must be carried to both.
constexpr Style kStyles[] = {
    {"money-point-decimal", "Amounts as 1,234.56", "1,234.56", U',', U'.'},
    {"money-comma-decimal", "Amounts as 1.234,56", "1.234,56", U'.', U','},
};

// The pointer refers to the constant table and stays valid; an unknown id gives null, which
// transform() must test.
const Style* style_of(std::string_view action_id) {
  for (const Style& s : kStyles)
    if (s.action_id == action_id) return &s;
  return nullptr;
}

std::string rewritten_number(const money::Found& f, const Style& style) {
  std::string number = money::format_grouped(f.amount, style.group, style.decimal, f.decimals);
  // An amount written without cents keeps its dash after the new decimal mark: a formatted "1,234"
  // becomes "1,234.-", and "1.234" becomes "1.234,-".
  if (f.no_cents) {
    append_utf8(number, style.decimal);
    number += '-';
  }
  return number;
}

// The number as written, when its span is a valid slice of the text.
std::optional<std::string_view> written_number(std::string_view text, const money::Found& f) {
  // Order matters for the subtraction below, which would wrap if start passed end. The boundary
  // checks keep the slice from cutting through a UTF-8 character.
  if (f.number_start > f.number_end || !is_char_boundary(text, f.number_start) || !is_char_boundary(text, f.number_end))
    return std::nullopt;
  return text.substr(f.number_start, f.number_end - f.number_start);
}

// Uses the same comparison as transform(), so a style is offered only if at least one amount would
// be edited. A span that can't be read counts as a change, and an empty list as none.
bool changes_something(std::string_view text, const std::vector<money::Found>& amounts, const Style& style) {
  for (const money::Found& f : amounts) {
    const auto written = written_number(text, f);
    if (!written || *written != rewritten_number(f, style)) return true;
  }
  return false;
}

}  // namespace

std::vector<ActionExample> NormalizeMoneyAction::examples() const {
  return {
      ActionExample("money-point-decimal", "Amounts as 1,234.56", "Total: €1.234,56", "Total: €1,234.56"),
      ActionExample("money-comma-decimal", "Amounts as 1.234,56", "Total: $1,234.56", "Total: $1.234,56"),
  };
}
std::vector<std::string> NormalizeMoneyAction::action_ids() const {
  return {std::string(kStyles[0].action_id), std::string(kStyles[1].action_id)};
}
OutputDestroys NormalizeMoneyAction::output_destroys() const { return OutputDestroys::none(); }

std::vector<ProviderActionDraft> NormalizeMoneyAction::suggest(const ActionInput& input) const {
  if (has_code_signal(input.formats) || !has_entity(input.entities, {EntityType::Money})) return {};
  const auto amounts = money::find_all_shared(input.text);
  std::vector<ProviderActionDraft> drafts;
  // Each style is judged alone: "$1,234.56" yields only the comma style, while text mixing both
  // forms yields both.
  for (const Style& style : kStyles) {
    if (changes_something(input.text, *amounts, style)) {
      drafts.push_back(ProviderActionDraft{std::string(style.action_id), std::string(style.label), 43, true});
    }
  }
  return drafts;
}

std::expected<TransformOutput, std::string> NormalizeMoneyAction::transform(std::string_view action_id,
                                                                            const ActionInput& input) const {
  const Style* style = style_of(action_id);
  if (style == nullptr) return unchanged(input.text);
  std::vector<SpanEdit> edits;
  const auto found = money::find_all_shared(input.text);
  for (const money::Found& f : *found) {
    std::string number = rewritten_number(f, *style);
    const auto written = written_number(input.text, f);
    if (written && *written == number) continue;
    // Only the number's span is replaced, so the currency beside it stays untouched.
    edits.push_back(SpanEdit{f.number_start, f.number_end, std::move(number)});
  }
  if (edits.empty()) return unchanged(input.text);
  // Counts edits, not amounts found: those already in the style are left out of the note.
  const std::size_t n = edits.size();
  return with_note(splice_right_to_left(input.text, std::move(edits)),
                   fmt::format("Rewrote {} {} as {}", n, plural(n, "amount", "amounts"), style->sample));
}

}  // namespace tervo::engine::actions::normalize_money
