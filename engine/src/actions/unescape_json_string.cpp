#include "engine/src/actions/unescape_json_string.h"

#include "engine/src/actions/common.h"

namespace tervo::engine::actions::unescape_json_string {

namespace {

constexpr std::string_view kId = "unescape-json-string";
constexpr std::string_view kLabel = "Unescape JSON string";

}  // namespace

std::string_view UnescapeJsonStringAction::id() const { return kId; }
std::string_view UnescapeJsonStringAction::catalog_label() const { return kLabel; }
std::string_view UnescapeJsonStringAction::description() const {
  return "Decode a quoted JSON string literal back into raw text.";
}
std::vector<ActionExample> UnescapeJsonStringAction::examples() const {
  return {ActionExample(std::string(kId), std::string(kLabel), "\"She said \\\"hello\\\" twice.\\nThen she left.\"",
                        "She said \"hello\" twice.\nThen she left.")};
}
ActionCategory UnescapeJsonStringAction::category() const { return ActionCategory::Format; }
bool UnescapeJsonStringAction::keeps_document() const { return false; }

std::vector<ProviderActionDraft> UnescapeJsonStringAction::suggest(const ActionInput& input) const {
  const auto value = parse_json(input.text);
  if (!value || !value->is_string()) return {};
  return one_draft(kId, kLabel, 22, false);
}

std::expected<TransformOutput, std::string> UnescapeJsonStringAction::transform(std::string_view,
                                                                                const ActionInput& input) const {
  auto value = parse_json(input.text);
  if (!value || !value->is_string()) {
    return with_note(std::string(input.text), "unescape-json-string: not a JSON string");
  }
  return TransformOutput{std::move(value->as_string()), {}};
}

}  // namespace tervo::engine::actions::unescape_json_string
