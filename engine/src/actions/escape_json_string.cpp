#include "engine/src/actions/escape_json_string.h"

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::escape_json_string {

namespace {

constexpr std::string_view kId = "escape-json-string";
constexpr std::string_view kLabel = "Escape as JSON string";

// A double quote, a backslash, or a C0 or C1 control character (DEL included).
bool needs_escaping(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    if (c == U'"' || c == U'\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

std::string_view EscapeJsonStringAction::id() const { return kId; }
std::string_view EscapeJsonStringAction::catalog_label() const { return kLabel; }
std::string_view EscapeJsonStringAction::description() const {
  return "Escape the text into a quoted JSON string literal.";
}
std::vector<ActionExample> EscapeJsonStringAction::examples() const {
  return {ActionExample(std::string(kId), std::string(kLabel), "She said \"hello\" twice.\nThen she left.",
                        "\"She said \\\"hello\\\" twice.\\nThen she left.\"")};
}
ActionCategory EscapeJsonStringAction::category() const { return ActionCategory::Format; }
bool EscapeJsonStringAction::keeps_document() const { return false; }

std::vector<ProviderActionDraft> EscapeJsonStringAction::suggest(const ActionInput& input) const {
  if (!needs_escaping(input.text)) return {};
  const auto value = parse_json(input.text);
  if (value && value->is_string()) return {};
  return one_draft(kId, kLabel, 18, false);
}

std::expected<TransformOutput, std::string> EscapeJsonStringAction::transform(std::string_view,
                                                                              const ActionInput& input) const {
  return TransformOutput{json_literal(input.text), {}};
}

}  // namespace tervo::engine::actions::escape_json_string
