/*
 * Parses the input as JSON and, if the value is a string, returns its decoded content. suggest and
 * transform apply the same test, so objects, numbers and malformed texts are neither offered nor
 * changed; transform returns them with a note.
 */
#include "engine/src/actions/unescape_json_string.h"

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::unescape_json_string {

std::vector<ActionExample> UnescapeJsonStringAction::examples() const {
  return {example(kInfo, "\"She said \\\"hello\\\" twice.\\nThen she left.\"",
                  "She said \"hello\" twice.\nThen she left.")};
}

std::vector<ProviderActionDraft> UnescapeJsonStringAction::suggest(const ActionInput& input) const {
  const auto value = parse_json(input.text);
  if (!value || !value->is_string()) return {};
  return one_draft(kInfo.id, kInfo.label, 22, false);
}

std::expected<TransformOutput, std::string> UnescapeJsonStringAction::transform(std::string_view,
                                                                                const ActionInput& input) const {
  auto value = parse_json(input.text);
  if (!value || !value->is_string()) {
    return with_note(std::string(input.text), "unescape-json-string: not a JSON string");
  }
  // The value is not const here, unlike in suggest, so the decoded string can be moved out.
  return TransformOutput{std::move(value->as_string()), {}};
}

}  // namespace tervo::engine::actions::unescape_json_string
