#include "engine/src/actions/anonymize_paths.h"

#include <fmt/format.h>

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::anonymize_paths {

namespace {

constexpr std::string_view kId = "anonymize-paths";
constexpr std::string_view kLabel = "Mask username in paths";

}  // namespace

std::string_view AnonymizePathsAction::id() const { return kId; }
std::string_view AnonymizePathsAction::catalog_label() const { return kLabel; }
std::string_view AnonymizePathsAction::description() const {
  return "Replace your username in home-directory paths with a placeholder.";
}
std::vector<ActionExample> AnonymizePathsAction::examples() const {
  return {
      ActionExample(std::string(kId), std::string(kLabel), "/Users/jane/Projects/app/src/main.rs",
                    "/Users/[USER]/Projects/app/src/main.rs"),
      ActionExample(std::string(kId), std::string(kLabel), "C:\\Users\\jane\\Documents\\report.docx",
                    "C:\\Users\\[USER]\\Documents\\report.docx"),
  };
}
ActionCategory AnonymizePathsAction::category() const { return ActionCategory::Privacy; }
OutputDestroys AnonymizePathsAction::output_destroys() const { return OutputDestroys::of({EntityType::Username}); }
bool AnonymizePathsAction::keeps_document() const { return true; }

std::vector<ProviderActionDraft> AnonymizePathsAction::suggest(const ActionInput& input) const {
  if (!has_entity(input.entities, {EntityType::Username})) return {};
  return one_draft(kId, kLabel, 85, true);
}

std::expected<TransformOutput, std::string> AnonymizePathsAction::transform(std::string_view,
                                                                            const ActionInput& input) const {
  auto masked = mask_entities(input, {EntityType::Username}, [](const Entity&) { return std::string("[USER]"); });
  if (!masked) return unchanged(input.text);
  const std::size_t n = masked->selected.size();
  return with_note(std::move(masked->text), fmt::format("Masked {} {}", n, plural(n, "username", "usernames")));
}

}  // namespace tervo::engine::actions::anonymize_paths
