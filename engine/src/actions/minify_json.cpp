/*
 * Parses JSON and dumps it again without layout, once to see whether the action is worth offering
 * and once to produce the result.
 */
#include "engine/src/actions/minify_json.h"

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::minify_json {

std::vector<ActionExample> MinifyJsonAction::examples() const {
  return {example(kInfo, "{\n  \"name\": \"Ada\",\n  \"id\": 7\n}", "{\"name\":\"Ada\",\"id\":7}")};
}

std::vector<ProviderActionDraft> MinifyJsonAction::suggest(const ActionInput& input) const {
  if (!has_json_signal(input.formats)) return {};
  const std::string_view trimmed = trim(input.text);
  // Trimming first means a lone trailing line feed doesn't count as multi-line. The parse runs
  // only if an inner line feed exists.
  if (trimmed.find('\n') == std::string_view::npos || !parse_json(trimmed)) return {};
  return one_draft(kInfo.id, kInfo.label, 30, false);
}

std::expected<TransformOutput, std::string> MinifyJsonAction::transform(std::string_view,
                                                                        const ActionInput& input) const {
  const auto value = parse_json(input.text);
  // A parse failure is a successful result carrying the original text and a note.
  if (!value) return with_note(std::string(input.text), "minify-json: could not parse JSON");
  return TransformOutput{json::dump(*value), {}};
}

}  // namespace tervo::engine::actions::minify_json
