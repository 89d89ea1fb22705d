// The project's one JSON module.
//
// - Values keep integers and floats apart (5 and 5.0 differ), hold exact
//   signed and unsigned 64-bit integers, and keep object keys in insertion
//   order with constant-time lookup.
// - The reader is strict (RFC 8259, exactly one value, only JSON white space
//   around it), limits nesting depth and lets each caller choose what a
//   repeated object key means.
// - The writers produce compact text (non-ASCII left unescaped, shortest
//   round-trip doubles) or a two-space pretty layout, either whole or
//   streamed to a sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tervo::json {

class Value;
class Object;
using Array = std::vector<Value>;

namespace detail {
struct ObjectAccess;  // the reader's direct access to an object under construction
}

enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };

// Insertion-ordered map of string keys to values with hashed lookup.
// Keys must not be changed through the iterators (the index would not know).
class Object {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Object();
  Object(std::initializer_list<Entry> entries);
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  Value* find(std::string_view key);
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the value in place when the key exists, else appends.
  Value& set(std::string key, Value value);
  // Returns the existing value or appends a null one.
  Value& operator[](std::string_view key);
  bool erase(std::string_view key);
  void reserve(std::size_t n);

 private:
  friend struct detail::ObjectAccess;
  struct Index;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::vector<Entry> entries_;
  std::unique_ptr<Index> index_;  // built once the object grows past a few members
  std::size_t find_index(std::string_view key) const;
  // Appends a member whose key is known to be absent.
  void append(std::string key, Value value);
  void rebuild_index();
};

class Value {
 public:
  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) : v_(static_cast<std::int64_t>(u)) {}
  // Unsigned values that fit in i64 are stored as Int, larger ones as UInt.
  Value(unsigned long u) { set_unsigned(u); }
  Value(unsigned long long u) { set_unsigned(u); }
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_int() const { return type() == Type::Int; }
  bool is_uint() const { return type() == Type::UInt; }
  bool is_integer() const { return is_int() || is_uint(); }
  bool is_float() const { return type() == Type::Float; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Accessors require the matching type.
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  // Any number as a double.
  double as_number() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Convenience lookups; null/absent when the value is not an object or array.
  const Value* find(std::string_view key) const;
  const Value* at(std::size_t index) const;

  // Order-free equality: objects compare as sets of members, arrays in order,
  // Int and UInt by value, an integer never equals a float (1 != 1.0).
  friend bool operator==(const Value& a, const Value& b);

 private:
  void set_unsigned(unsigned long long u);
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_;
};

// What a repeated key in one object means.
enum class DuplicateKeys {
  Reject,             // the document is invalid
  FirstWins,          // the first occurrence is kept whole
  LastWins,           // the last value, at the position of the last occurrence
  LastValueFirstPos,  // the last value, at the position of the first occurrence
};

struct ParseOptions {
  // Arrays and objects nested deeper than this are refused (127 lets exactly
  // 127 levels through; the JSON text actions pass 128).
  std::size_t max_depth = 127;
  DuplicateKeys duplicates = DuplicateKeys::LastValueFirstPos;
};

// The message never quotes the document, so it may be logged.
struct ParseError {
  std::string message;
  std::size_t offset = 0;  // byte offset where the problem was seen
  std::size_t line = 1;    // 1-based line of that offset
  std::size_t column = 1;  // 1-based byte column of that offset
};

std::expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options = {});
// Strict validity test: exactly one complete value, depth limit as given.
bool is_valid(std::string_view text, std::size_t max_depth = 127);

// Compact text: no white space, non-ASCII unescaped, shortest round-trip
// doubles (a float with an integral value keeps ".0").
std::string dump(const Value& value);
void dump_to(std::string& out, const Value& value);
// Two-space pretty layout: "key": value, empty containers as [] and {}.
std::string pretty(const Value& value);
// Writes a JSON string literal with the module's escape set.
void write_string(std::string& out, std::string_view text);
// Shortest digits that read back to the same double, laid out as 1.5, 100.0,
// 0.00001, 1e16, 1.5e-7; null when the double is not finite.
std::string format_double(double d);

// Streaming pretty writer for documents too large to hold whole: produces the
// same bytes as pretty() of the equivalent value. Output goes to the sink in
// chunks; a sink that returns false stops the writer (error() then holds true).
class PrettyWriter {
 public:
  using Sink = std::function<bool(std::string_view chunk)>;
  explicit PrettyWriter(Sink sink, std::size_t buffer_size = 64 * 1024);
  ~PrettyWriter();

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void value(const Value& v);  // a whole value at the current position
  // Flushes; false when the sink failed or the calls did not form exactly
  // one complete value (a key outside an object, a value without its key,
  // an unclosed container). A misuse stops the writer like a failed sink.
  bool finish();
  bool error() const { return failed_; }

 private:
  struct Frame {
    bool is_object;
    bool empty;
  };
  void before_value();
  void end_container(bool is_object);
  void newline_indent();
  void flush_if_needed();
  Sink sink_;
  std::size_t buffer_size_;
  std::string buf_;
  std::vector<Frame> stack_;
  bool after_key_ = false;
  bool top_done_ = false;  // the one top-level value is complete
  bool failed_ = false;
};

}  // namespace tervo::json
