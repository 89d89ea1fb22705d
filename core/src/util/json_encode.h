// Writing results as JSON values: texts, booleans, integers, lists (arrays),
// optionals (null when absent) and records, which give themselves a
// `json::Value to_json() const` or a free `to_json(const R&)` found beside them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tervo::json_encode {

// Declared ahead of the encoders because the optional and vector forms call it for their elements.
template <class T>
json::Value encode(const T& value);

// The fallback for types without a specialisation below. A member to_json() wins; otherwise the
// free function is found through the argument's type, so it must sit in the record's own
// namespace. A type with neither does not compile.
template <class T>
struct Encoder {
  static json::Value encode(const T& value) {
    if constexpr (requires {
                    { value.to_json() } -> std::convertible_to<json::Value>;
                  }) {
      return value.to_json();
    } else {
      return to_json(value);
    }
  }
};

template <>
struct Encoder<json::Value> {
  static json::Value encode(const json::Value& value) { return value; }
};
template <>
struct Encoder<json::Object> {
  static json::Value encode(const json::Object& value) { return json::Value(value); }
};
template <>
struct Encoder<std::string> {
  static json::Value encode(const std::string& value) { return json::Value(value); }
};
template <>
struct Encoder<std::string_view> {
  static json::Value encode(std::string_view value) { return json::Value(value); }
};
template <>
struct Encoder<bool> {
  static json::Value encode(bool value) { return json::Value(value); }
};
// std::int64_t is long on some platforms and long long on others; the cast gives the constructor
// the same type on each.
template <>
struct Encoder<std::int64_t> {
  static json::Value encode(std::int64_t value) { return json::Value(static_cast<long long>(value)); }
};
// Kept unsigned, so a number of 2^63 or more does not turn negative on the way.
template <>
struct Encoder<std::uint64_t> {
  static json::Value encode(std::uint64_t value) { return json::Value(static_cast<unsigned long long>(value)); }
};
// Specialisations match the exact type, so int is not covered by the 64-bit forms and needs its
// own.
template <>
struct Encoder<int> {
  static json::Value encode(int value) { return json::Value(value); }
};
template <class T>
struct Encoder<std::optional<T>> {
  static json::Value encode(const std::optional<T>& value) {
    // A nested optional loses its depth: empty outside and empty inside both give null.
    return value ? json_encode::encode(*value) : json::Value();
  }
};
template <class T>
struct Encoder<std::vector<T>> {
  // Keeps the order of the elements; an empty vector gives an empty array, not null.
  static json::Value encode(const std::vector<T>& values) {
    json::Array out;
    out.reserve(values.size());
    for (const auto& v : values) out.push_back(json_encode::encode(v));
    return json::Value(std::move(out));
  }
};

template <class T>
json::Value encode(const T& value) {
  return Encoder<T>::encode(value);
}

}  // namespace tervo::json_encode
