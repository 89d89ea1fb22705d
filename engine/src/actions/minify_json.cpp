#include "engine/src/actions/minify_json.h"

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::minify_json {

namespace {

constexpr std::string_view kId = "minify-json";
constexpr std::string_view kLabel = "Minify JSON";

}  // namespace

std::string_view MinifyJsonAction::id() const { return kId; }
std::string_view MinifyJsonAction::catalog_label() const { return kLabel; }
std::string_view MinifyJsonAction::description() const {
  return "Collapse JSON onto a single line, removing whitespace.";
}
std::vector<ActionExample> MinifyJsonAction::examples() const {
  return {ActionExample(std::string(kId), std::string(kLabel), "{\n  \"name\": \"Ada\",\n  \"id\": 7\n}",
                        "{\"name\":\"Ada\",\"id\":7}")};
}
ActionCategory MinifyJsonAction::category() const { return ActionCategory::Format; }
bool MinifyJsonAction::keeps_document() const { return true; }

std::vector<ProviderActionDraft> MinifyJsonAction::suggest(const ActionInput& input) const {
  if (!has_json_signal(input.formats)) return {};
  const std::string_view trimmed = trim(input.text);
  if (trimmed.find('\n') == std::string_view::npos || !parse_json(trimmed)) return {};
  return one_draft(kId, kLabel, 30, false);
}

std::expected<TransformOutput, std::string> MinifyJsonAction::transform(std::string_view,
                                                                        const ActionInput& input) const {
  const auto value = parse_json(input.text);
  if (!value) return with_note(std::string(input.text), "minify-json: could not parse JSON");
  return TransformOutput{json::dump(*value), {}};
}

}  // namespace tervo::engine::actions::minify_json
