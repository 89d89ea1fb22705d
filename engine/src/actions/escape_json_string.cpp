/*
 * transform passes the whole text, untrimmed, to json_literal and has no failure path. suggest is
 * narrower: it offers the action only if some character needs escaping and the text is not a JSON
 * string already.
 */
#include "engine/src/actions/escape_json_string.h"

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::escape_json_string {

namespace {

// A double quote, a backslash, or a C0 or C1 control character (DEL included).
bool needs_escaping(std::string_view text) {
  // No increment here, because next_char moves `i` past the character it reads.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    if (c == U'"' || c == U'\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

std::vector<ActionExample> EscapeJsonStringAction::examples() const {
  return {example(kInfo, "She said \"hello\" twice.\nThen she left.",
                  "\"She said \\\"hello\\\" twice.\\nThen she left.\"")};
}

std::vector<ProviderActionDraft> EscapeJsonStringAction::suggest(const ActionInput& input) const {
  if (!needs_escaping(input.text)) return {};
  const auto value = parse_json(input.text);
  // A text such as `"a"` passes the check above because of its quotes, but escaping it would wrap
  // a literal in a second one.
  if (value && value->is_string()) return {};
  return one_draft(kInfo.id, kInfo.label, 18, false);
}

std::expected<TransformOutput, std::string> EscapeJsonStringAction::transform(std::string_view,
                                                                              const ActionInput& input) const {
  return TransformOutput{json_literal(input.text), {}};
}

}  // namespace tervo::engine::actions::escape_json_string
