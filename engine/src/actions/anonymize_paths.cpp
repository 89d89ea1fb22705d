/*
 * Masks the user names that detection has already marked as Username entities; no path is parsed
 * here. suggest makes its offer when such an entity exists, and transform replaces the same
 * entities and reports their number. The type is named separately in output_destroys, suggest and
 * transform, so the three must change together.
 */
#include "engine/src/actions/anonymize_paths.h"

#include <fmt/format.h>

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::anonymize_paths {

std::vector<ActionExample> AnonymizePathsAction::examples() const {
  return {
      example(kInfo, "/Users/jane/Projects/app/src/main.rs", "/Users/[USER]/Projects/app/src/main.rs"),
      example(kInfo, "C:\\Users\\jane\\Documents\\report.docx", "C:\\Users\\[USER]\\Documents\\report.docx"),
  };
}
OutputDestroys AnonymizePathsAction::output_destroys() const { return OutputDestroys::of({EntityType::Username}); }

std::vector<ProviderActionDraft> AnonymizePathsAction::suggest(const ActionInput& input) const {
  if (!has_entity(input.entities, {EntityType::Username})) return {};
  return one_draft(kInfo.id, kInfo.label, 85, true);
}

std::expected<TransformOutput, std::string> AnonymizePathsAction::transform(std::string_view,
                                                                            const ActionInput& input) const {
  auto masked = mask_entities(input, {EntityType::Username}, [](const Entity&) { return std::string("[USER]"); });
  // Absent means no Username entity, so a call without a prior suggestion is harmless.
  if (!masked) return unchanged(input.text);
  // Counts entities, not distinct names: one name in two paths counts as 2.
  const std::size_t n = masked->selected.size();
  return with_note(std::move(masked->text), fmt::format("Masked {} {}", n, plural(n, "username", "usernames")));
}

}  // namespace tervo::engine::actions::anonymize_paths
