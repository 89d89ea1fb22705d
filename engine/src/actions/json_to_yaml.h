// Text action "json-to-yaml": writes a JSON document as block-style YAML.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"

namespace tervo::engine::actions::json_to_yaml {

// The YAML form of the JSON text (no final line feed), or nothing when the
// text does not parse.
std::optional<std::string> convert(std::string_view text);

// Writes a value whose lines are indented by `indent` spaces.
void emit(const json::Value& value, std::size_t indent, std::string& out);
// Writes what follows "key:" for a member at `indent`.
void emit_after_key(const json::Value& value, std::size_t indent, std::string& out);
// A scalar, an empty array ("[]") or an empty object ("{}") on one line.
std::string format_scalar(const json::Value& value);
// A string or key: plain when YAML reads it back as the same string, else
// double-quoted.
std::string format_string(std::string_view s);

// One of the YAML words for booleans, null and the special floats.
bool looks_like_keyword(std::string_view s);
// A hexadecimal, octal or binary integer, or a number with underscores.
bool looks_like_yaml_number(std::string_view s);
// Four digits, "-", one or two digits, "-", one or two digits.
bool looks_like_yaml_date(std::string_view s);

class JsonToYamlAction final : public CatalogueProvider<JsonToYamlAction> {
 public:
  static constexpr ProviderInfo kInfo{"json-to-yaml", "Convert to YAML", "Convert JSON into equivalent YAML.",
                                      ActionCategory::Format, false};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::json_to_yaml
