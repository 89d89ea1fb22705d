/*
 * Hides card digits inside the text while leaving spaces, separators and length as they were.
 * suggest() offers the action only when a card entity is present. transform() gives
 * mask_entities() the masking function as its replacement rule, and falls back to the unchanged
 * text when nothing comes back.
 */
#include "engine/src/actions/mask_card.h"

#include <fmt/format.h>

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::mask_card {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string mask_card_number(std::string_view value) {
  std::size_t digits = 0;
  for (char c : value) digits += is_digit(c) ? 1 : 0;
  // A value with four digits or fewer hides none, and the guard keeps the unsigned subtraction
  // from wrapping.
  const std::size_t hide = digits > 4 ? digits - 4 : 0;
  std::string out(value);
  std::size_t seen = 0;
  for (char& c : out) {
    // The counter moves only on digits, so spaces don't use up the quota: with 16 digits hide is
    // 12, and the 13th digit is the first one kept.
    if (is_digit(c) && ++seen <= hide) c = '*';
  }
  return out;
}

std::vector<ActionExample> MaskCardAction::examples() const {
  return {example(kInfo, "Card: 4111 1111 1111 1111", "Card: **** **** **** 1111")};
}
OutputDestroys MaskCardAction::output_destroys() const { return OutputDestroys::of({EntityType::CreditCard}); }

std::vector<ProviderActionDraft> MaskCardAction::suggest(const ActionInput& input) const {
  if (!has_entity(input.entities, {EntityType::CreditCard})) return {};
  return one_draft(kInfo.id, kInfo.label, 95, true);
}

std::expected<TransformOutput, std::string> MaskCardAction::transform(std::string_view,
                                                                      const ActionInput& input) const {
  auto masked =
      mask_entities(input, {EntityType::CreditCard}, [](const Entity& e) { return mask_card_number(e.value); });
  if (!masked) return unchanged(input.text);
  const std::size_t n = masked->selected.size();
  return with_note(std::move(masked->text), fmt::format("Masked {} card {}", n, plural(n, "number", "numbers")));
}

}  // namespace tervo::engine::actions::mask_card
