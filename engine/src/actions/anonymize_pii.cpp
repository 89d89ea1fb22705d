/*
 * Replaces detected e-mail, IP and phone entities by bracketed placeholders and lists the
 * placeholders in a note. suggest and transform look at the same three types, so an offer is made
 * just when there is something to mask. placeholder supplies both the inserted text and the names
 * in the note, which keeps the two in step.
 */
#include "engine/src/actions/anonymize_pii.h"

#include <fmt/format.h>

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::anonymize_pii {

namespace {

std::string_view placeholder(const Entity& e) {
  switch (e.type) {
    case EntityType::Email:
      return "EMAIL";
    case EntityType::Ip:
      return "IP_ADDRESS";
    // Stands for Phone, the only other type transform selects. A type added to that selection
    // needs its own case, or it would be labelled PHONE.
    default:
      return "PHONE";
  }
}

}  // namespace

std::vector<ActionExample> AnonymizePiiAction::examples() const {
  return {example(kInfo, "Contact jane.doe@example.com or +1 415 555 0132", "Contact [EMAIL] or [PHONE]")};
}
OutputDestroys AnonymizePiiAction::output_destroys() const {
  return OutputDestroys::of({EntityType::Email, EntityType::Ip, EntityType::Phone});
}

std::vector<ProviderActionDraft> AnonymizePiiAction::suggest(const ActionInput& input) const {
  if (!has_entity(input.entities, {EntityType::Email, EntityType::Ip, EntityType::Phone})) return {};
  return one_draft(kInfo.id, kInfo.label, 100, true);
}

std::expected<TransformOutput, std::string> AnonymizePiiAction::transform(std::string_view,
                                                                          const ActionInput& input) const {
  auto masked = mask_entities(input, {EntityType::Email, EntityType::Ip, EntityType::Phone},
                              [](const Entity& e) { return fmt::format("[{}]", placeholder(e)); });
  if (!masked) return unchanged(input.text);
  std::vector<std::string_view> names;
  // One name per entity in text order, repeats included: two addresses and a phone number give
  // "EMAIL, EMAIL, PHONE".
  for (const Entity* e : masked->selected) names.push_back(placeholder(*e));
  // Only the text is moved out; selected stays intact for the count.
  return with_note(std::move(masked->text), fmt::format("Anonymized {} PII entity/entities: {}",
                                                        masked->selected.size(), fmt::join(names, ", ")));
}

}  // namespace tervo::engine::actions::anonymize_pii
