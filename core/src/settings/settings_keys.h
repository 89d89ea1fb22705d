// The 24 settings keys: their order, defaults and rules, in one table, and
// the check of a new value against its key's rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "base/json.h"
#include "core/src/util/host_error.h"

namespace tervo::settings {

// The rule of one key. The kind numbers are fixed.
struct Spec {
  enum class Kind : std::uint8_t {
    Bool = 0,              // true or false
    OneOf = 1,             // one of `allowed`, exact
    OptionalString = 2,    // null, or a string of at most `max_chars` characters
    OptionalInt = 3,       // null, or an integer from `min` to `max`
    StringList = 4,        // at most `max_items` strings of at most `max_chars` characters
    BlocklistEntries = 5,  // at most `max_items` blocklist entries, `value` and `label` of at most `max_chars`
  };

  Kind kind = Kind::Bool;
  std::span<const std::string_view> allowed{};
  std::size_t max_items = 0;
  std::size_t max_chars = 0;
  std::int64_t min = 0;
  std::int64_t max = 0;

  // invalid-argument with the rule's message ("<key>: expected a boolean", ...).
  std::expected<void, HostError> check(std::string_view key, const json::Value& value) const;
  // The lighter form applied to stored rows at start: lists are only checked
  // for the type of their elements; other kinds as check().
  bool accepts_at_load(std::string_view key, const json::Value& value) const;
};

// The rule of a key; nothing for a key outside the 24.
std::optional<Spec> spec_for(std::string_view key);

// The 24 keys in their fixed order.
std::span<const std::string_view> keys();

// The defaults record: every key in order with its default value.
const json::Object& defaults();

}  // namespace tervo::settings
