// Typed reading of JSON values (IPC arguments and the records inside them),
// with plain-text descriptions of a mismatch:
//   invalid type: string "x", expected a boolean
//   invalid value: integer `-1`, expected u64
//   missing field `name`
//   unknown variant `x`, expected one of `a`, `b`
//
// A record type R is read by specialising Decoder<R>, or by giving R a static
// `std::expected<R, std::string> from_json(const json::Value&)`; read its
// fields with `Fields`. Keys that a record does not know are ignored.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/excerpt.h"
#include "base/json.h"

namespace tervo::json_decode {

template <class T>
using Result = std::expected<T, std::string>;

// At most the first excerpt::kBytes of `text`, cut at a character boundary,
// with "…" appended when something was cut.
inline std::string short_prefix(std::string_view text) { return excerpt::of(text); }
// The same as a JSON string literal ("abc…").
std::string quote_short(std::string_view text);

// The value as a mismatch names it: string "x" (a short prefix of a long one),
// integer `5`, floating point `1.5`, boolean `true`, null, sequence, map.
std::string describe(const json::Value& value);
std::string invalid_type(const json::Value& value, std::string_view expected);
std::string invalid_value(const json::Value& value, std::string_view expected);
std::string missing_field(std::string_view field);
std::string unknown_variant(std::string_view got, std::span<const std::string_view> variants);

template <class T>
struct Decoder {
  static Result<T> decode(const json::Value& value) requires requires {
    { T::from_json(value) } -> std::same_as<Result<T>>;
  }
  { return T::from_json(value); }
};

template <class T>
Result<T> decode(const json::Value& value) {
  return Decoder<T>::decode(value);
}

template <>
struct Decoder<json::Value> {
  static Result<json::Value> decode(const json::Value& value) { return value; }
};

template <>
struct Decoder<std::string> {
  static Result<std::string> decode(const json::Value& value);
};

template <>
struct Decoder<bool> {
  static Result<bool> decode(const json::Value& value);
};

template <>
struct Decoder<std::uint64_t> {
  static Result<std::uint64_t> decode(const json::Value& value);
};

template <>
struct Decoder<std::int64_t> {
  static Result<std::int64_t> decode(const json::Value& value);
};

template <>
struct Decoder<json::Object> {
  static Result<json::Object> decode(const json::Value& value);
};

// null reads as none.
template <class T>
struct Decoder<std::optional<T>> {
  static Result<std::optional<T>> decode(const json::Value& value) {
    if (value.is_null()) return std::optional<T>();
    auto inner = json_decode::decode<T>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct Decoder<std::vector<T>> {
  static Result<std::vector<T>> decode(const json::Value& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.as_array().size());
    for (const auto& element : value.as_array()) {
      auto item = json_decode::decode<T>(element);
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// The index of a text value among `variants`.
Result<std::size_t> decode_variant(const json::Value& value, std::span<const std::string_view> variants);

// The fields of one record, read in the order the record declares them.
class Fields {
 public:
  // Fails unless `value` is an object: invalid type ..., expected struct <name>.
  static Result<Fields> of(const json::Value& value, std::string_view struct_name);

  template <class T>
  Result<T> required(std::string_view key) const {
    const json::Value* v = object_->find(key);
    if (v == nullptr) return std::unexpected(missing_field(key));
    return json_decode::decode<T>(*v);
  }
  // Absent and null both read as none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    const json::Value* v = object_->find(key);
    if (v == nullptr) return std::optional<T>();
    return json_decode::decode<std::optional<T>>(*v);
  }

 private:
  explicit Fields(const json::Object& object) : object_(&object) {}
  const json::Object* object_;
};

}  // namespace tervo::json_decode
