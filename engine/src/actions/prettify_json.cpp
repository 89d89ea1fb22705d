#include "engine/src/actions/prettify_json.h"

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::prettify_json {

std::optional<std::string> prettify(std::string_view text) {
  const auto value = parse_json(text);
  if (!value) return std::nullopt;
  return json::pretty(*value);
}

std::vector<ActionExample> PrettifyJsonAction::examples() const {
  return {example(kInfo, "{\"name\":\"Ada\",\"id\":7}", "{\n  \"name\": \"Ada\",\n  \"id\": 7\n}")};
}

std::vector<ProviderActionDraft> PrettifyJsonAction::suggest(const ActionInput& input) const {
  if (!has_json_signal(input.formats)) return {};
  const std::string_view trimmed = trim(input.text);
  if (trimmed.find('\n') != std::string_view::npos) return {};
  const auto pretty = prettify(trimmed);
  if (!pretty || *pretty == trimmed) return {};
  return one_draft(kInfo.id, kInfo.label, 25, false);
}

std::expected<TransformOutput, std::string> PrettifyJsonAction::transform(std::string_view,
                                                                          const ActionInput& input) const {
  auto pretty = prettify(input.text);
  if (!pretty) return with_note(std::string(input.text), "prettify-json: could not parse JSON");
  return TransformOutput{std::move(*pretty), {}};
}

}  // namespace tervo::engine::actions::prettify_json
