#include "engine/src/actions/redact_secrets.h"

#include <fmt/format.h>

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::redact_secrets {

namespace {

std::string_view secret_name(const Entity& e) {
  if (e.attributes && e.attributes->subtype) return *e.attributes->subtype;
  return "SECRET";
}

}  // namespace

std::vector<ActionExample> SecretWarningAction::examples() const {
  return {example(kInfo, "AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE", "AWS_ACCESS_KEY_ID=[aws-key]")};
}
bool SecretWarningAction::safety_critical() const { return true; }
OutputDestroys SecretWarningAction::output_destroys() const { return OutputDestroys::of({EntityType::Secret}); }

std::vector<ProviderActionDraft> SecretWarningAction::suggest(const ActionInput& input) const {
  if (!has_entity(input.entities, {EntityType::Secret})) return {};
  return one_draft(kInfo.id, kInfo.label, 200, true);
}

std::expected<TransformOutput, std::string> SecretWarningAction::transform(std::string_view,
                                                                           const ActionInput& input) const {
  auto masked =
      mask_entities(input, {EntityType::Secret}, [](const Entity& e) { return fmt::format("[{}]", secret_name(e)); });
  if (!masked) return unchanged(input.text);
  std::vector<std::string_view> names;
  for (const Entity* e : masked->selected) names.push_back(secret_name(*e));
  return with_note(std::move(masked->text),
                   fmt::format("Redacted {} secret(s): {}", masked->selected.size(), fmt::join(names, ", ")));
}

}  // namespace tervo::engine::actions::redact_secrets
