/*
 * flatten parses the text and lets walk go through the object depth first, with one shared path
 * that grows and shrinks on the way; env_key turns that path into a key and env_value turns the
 * leaf into text. suggest runs flatten only to see whether it succeeds, and transform runs it
 * again to write the lines. Different paths can end in the same key: such lines are all written,
 * and the first clash is reported.
 */
#include "engine/src/actions/json_to_env.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/src/actions/common.h"
#include "engine/src/actions/convert_case.h"

namespace tervo::engine::actions::json_to_env {

namespace {

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The words of every path element joined with "_", reduced to capital
// ASCII letters, digits and underscores; a run of other characters between
// kept ones becomes one "_".
std::string env_key(const std::vector<std::string_view>& key_path) {
  std::string joined;
  for (std::string_view name : key_path) {
    for (const std::string& word : convert_case::to_words(name)) {
      if (!joined.empty()) joined += '_';
      joined += word;
    }
  }
  std::string key;
  bool dropped = false;
  for (char c : joined) {
    if (c != '_' && !is_ascii_alnum(c)) {
      dropped = true;
      continue;
    }
    // The underscore waits until a kept character follows, so "a..b" becomes "A_B" and dropped
    // characters at either end leave nothing behind.
    if (dropped && !key.empty()) key += '_';
    dropped = false;
    key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::size_t first = key.find_first_not_of('_');
  // Stripping comes before the digit test, so the underscore added there survives: "_2fa_" gives
  // "2FA" and then "_2FA". A key with nothing left but underscores becomes "_".
  key = first == std::string::npos ? std::string() : key.substr(first, key.find_last_not_of('_') - first + 1);
  if (key.empty()) return "_";
  if (key.front() >= '0' && key.front() <= '9') key.insert(key.begin(), '_');
  return key;
}

bool is_scalar(const json::Value& v) { return !v.is_array() && !v.is_object(); }

// A scalar's text inside a joined list: strings raw, null empty.
std::string raw_text(const json::Value& v) {
  if (v.is_string()) return v.as_string();
  if (v.is_null()) return {};
  return json::dump(v);
}

std::string env_value(const json::Value& v) {
  switch (v.type()) {
    case json::Type::String:
      return quote(v.as_string());
    case json::Type::Null:
      return {};
    case json::Type::Object:
      return {};  // only an empty object reaches here
    case json::Type::Array: {
      const json::Array& items = v.as_array();
      if (items.empty()) return {};
      // A nested array or non-scalar item has no form in a comma list, so the whole array is kept
      // as JSON text inside one quoted string.
      if (!std::ranges::all_of(items, is_scalar)) return quote(json::dump(v));
      std::string joined;
      for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) joined += ',';
        // [1,null,"a"] becomes "1,,a": the null leaves an empty place, so the positions of later
        // items hold.
        joined += raw_text(items[k]);
      }
      return quote(joined);
    }
    default:
      // Numbers and booleans stay without quotes, as in PORT=8080.
      return json::dump(v);
  }
}

}  // namespace

std::string quote(std::string_view s) { return json_literal(s); }

void walk(std::vector<std::string_view>& key_path, const json::Object& object, std::vector<EnvEntry>& list) {
  for (const auto& [name, value] : object) {
    // The path holds views of the member names, so the JSON value must outlive the walk.
    key_path.push_back(name);
    if (value.is_object() && !value.as_object().empty()) {
      walk(key_path, value.as_object(), list);
    } else {
      // An empty object lands here as well and gives a line with an empty value, so its key is not
      // lost.
      list.emplace_back(env_key(key_path), env_value(value));
    }
    // Undoes the push above; without it, the next member would be named as a child of this one.
    key_path.pop_back();
  }
}

std::optional<std::vector<EnvEntry>> flatten(std::string_view text) {
  const auto value = parse_json(trim(text));
  // Refusing an empty object means a returned list has at least one entry, as each member yields
  // one or more.
  if (!value || !value->is_object() || value->as_object().empty()) return std::nullopt;
  std::vector<EnvEntry> list;
  std::vector<std::string_view> key_path;
  walk(key_path, value->as_object(), list);
  return list;
}

std::vector<ActionExample> JsonToEnvAction::examples() const {
  return {ActionExample(std::string(kInfo.id), std::string(kInfo.label),
                        "{\"DATABASE_URL\":\"postgres://app@localhost:5432/app\",\"PORT\":8080}",
                        "DATABASE_URL=\"postgres://app@localhost:5432/app\"\nPORT=8080")};
}

std::vector<ProviderActionDraft> JsonToEnvAction::suggest(const ActionInput& input) const {
  if (!has_json_signal(input.formats) || !flatten(input.text)) return {};
  return one_draft(kInfo.id, kInfo.label, 19, false);
}

std::expected<TransformOutput, std::string> JsonToEnvAction::transform(std::string_view,
                                                                       const ActionInput& input) const {
  const auto entries = flatten(input.text);
  if (!entries) {
    return with_note(std::string(input.text), "json-to-env: input is not a JSON object; nothing to convert");
  }
  TransformOutput out;
  // Views into the keys of `entries`, which is const and outlives the set.
  std::unordered_set<std::string_view> seen;
  bool reported = false;
  for (std::size_t k = 0; k < entries->size(); ++k) {
    const auto& [key, value] = (*entries)[k];
    if (k > 0) out.text += '\n';
    out.text += fmt::format("{}={}", key, value);
    // {"a":{"b":1},"a_b":2} gives A_B=1 and A_B=2 with one message. Once `reported` is set, later
    // clashes are written without a message.
    if (!reported && !seen.insert(key).second) {
      out.messages.push_back(fmt::format("json-to-env: duplicate env key {} after flattening", key));
      reported = true;
    }
  }
  return out;
}

}  // namespace tervo::engine::actions::json_to_env
