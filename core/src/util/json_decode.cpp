/*
 * Turns JSON values into C++ types, or into a one-line text that says what was found and what was
 * expected. The decoders test the type before they read, and build a mismatch text with
 * invalid_type or invalid_value, which both name the value through describe(). Strings taken from
 * the input are shortened first, so a huge argument can't swell the message.
 */
#include "core/src/util/json_decode.h"

#include <fmt/format.h>

namespace tervo::json_decode {

// The cut comes before the quoting, so an escape sequence is never split and the closing quote is
// always there.
std::string quote_short(std::string_view text) {
  std::string out;
  json::write_string(out, short_prefix(text));
  return out;
}

std::string describe(const json::Value& value) {
  switch (value.type()) {
    case json::Type::Null:
      return "null";
    case json::Type::Bool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case json::Type::Int:
      return fmt::format("integer `{}`", value.as_int());
    case json::Type::UInt:
      return fmt::format("integer `{}`", value.as_uint());
    case json::Type::Float:
      return fmt::format("floating point `{}`", json::format_double(value.as_float()));
    case json::Type::String: {
      return "string " + quote_short(value.as_string());
    }
    case json::Type::Array:
      return "sequence";
    case json::Type::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const json::Value& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value(const json::Value& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string unknown_variant(std::string_view got, std::span<const std::string_view> variants) {
  std::string out = fmt::format("unknown variant `{}`, expected ", short_prefix(got));
  // A single variant drops the list form: expected `a`, not one of `a`.
  if (variants.size() == 1) return out + fmt::format("`{}`", variants[0]);
  out += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", variants[i]);
  }
  return out;
}

Result<std::string> Decoder<std::string>::decode(const json::Value& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.as_string();
}

Result<bool> Decoder<bool>::decode(const json::Value& value) {
  if (!value.is_bool()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.as_bool();
}

Result<std::uint64_t> Decoder<std::uint64_t>::decode(const json::Value& value) {
  if (value.is_uint()) return value.as_uint();
  // A non-negative number may also be held as a signed integer, so both forms are taken: 5 passes
  // either way, -1 is an invalid value and 1.5 an invalid type.
  if (value.is_int()) {
    if (value.as_int() < 0) return std::unexpected(invalid_value(value, "u64"));
    return static_cast<std::uint64_t>(value.as_int());
  }
  return std::unexpected(invalid_type(value, "u64"));
}

Result<std::int64_t> Decoder<std::int64_t>::decode(const json::Value& value) {
  if (value.is_int()) return value.as_int();
  // An integer that only is_uint() accepts has the right type but the wrong range, hence invalid
  // value and not invalid type.
  if (value.is_uint()) return std::unexpected(invalid_value(value, "i64"));
  return std::unexpected(invalid_type(value, "i64"));
}

Result<json::Object> Decoder<json::Object>::decode(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  return value.as_object();
}

// The match is exact and the first hit wins. The index follows the caller's order: with `a`, `b`
// the text "b" gives 1, so reordering the list changes what an index means.
Result<std::size_t> decode_variant(const json::Value& value, std::span<const std::string_view> variants) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == value.as_string()) return i;
  }
  return std::unexpected(unknown_variant(value.as_string(), variants));
}

// The result keeps a pointer to the object inside `value`, not a copy, so `value` must outlive it.
Result<Fields> Fields::of(const json::Value& value, std::string_view struct_name) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, fmt::format("struct {}", struct_name)));
  return Fields(value.as_object());
}

}  // namespace tervo::json_decode
