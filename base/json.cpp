#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

namespace tervo::json {

// ---------------------------------------------------------------------------
// Object: a vector of members plus an open-addressing index of positions.

namespace {
constexpr std::size_t kIndexThreshold = 8;  // linear search below this size
}

struct Object::Index {
  std::vector<std::uint32_t> slots;  // 0 = free, else position + 1
  std::size_t mask = 0;
};

Object::Object() = default;
Object::Object(std::initializer_list<Entry> entries) {
  reserve(entries.size());
  for (const auto& e : entries) set(e.first, e.second);
}
Object::Object(const Object& other) : entries_(other.entries_) {
  if (other.index_) rebuild_index();
}
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object& other) {
  if (this != &other) {
    entries_ = other.entries_;
    index_.reset();
    if (entries_.size() > kIndexThreshold) rebuild_index();
  }
  return *this;
}
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

namespace {
std::size_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
}  // namespace

std::size_t Object::find_index(std::string_view key) const {
  if (!index_) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return i;
    return npos;
  }
  const auto& slots = index_->slots;
  for (std::size_t s = key_hash(key) & index_->mask;; s = (s + 1) & index_->mask) {
    const std::uint32_t v = slots[s];
    if (v == 0) return npos;
    if (entries_[v - 1].first == key) return v - 1;
  }
}

void Object::rebuild_index() {
  if (entries_.size() <= kIndexThreshold && entries_.capacity() <= kIndexThreshold) {
    index_.reset();
    return;
  }
  if (!index_) index_ = std::make_unique<Index>();
  std::size_t cap = 16;
  const std::size_t want = std::max(entries_.size(), entries_.capacity());
  while (cap < want * 2) cap *= 2;
  index_->slots.assign(cap, 0);
  index_->mask = cap - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t s = key_hash(entries_[i].first) & index_->mask;
    while (index_->slots[s] != 0) s = (s + 1) & index_->mask;
    index_->slots[s] = static_cast<std::uint32_t>(i + 1);
  }
}

void Object::append(std::string key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
  const std::size_t n = entries_.size();
  if (!index_) {
    if (n > kIndexThreshold) rebuild_index();
    return;
  }
  if (n * 2 > index_->slots.size()) {
    rebuild_index();
    return;
  }
  std::size_t s = key_hash(entries_.back().first) & index_->mask;
  while (index_->slots[s] != 0) s = (s + 1) & index_->mask;
  index_->slots[s] = static_cast<std::uint32_t>(n);
}

Value* Object::find(std::string_view key) {
  const std::size_t i = find_index(key);
  return i == npos ? nullptr : &entries_[i].second;
}
const Value* Object::find(std::string_view key) const {
  const std::size_t i = find_index(key);
  return i == npos ? nullptr : &entries_[i].second;
}

Value& Object::set(std::string key, Value value) {
  const std::size_t i = find_index(key);
  if (i != npos) {
    entries_[i].second = std::move(value);
    return entries_[i].second;
  }
  append(std::move(key), std::move(value));
  return entries_.back().second;
}

Value& Object::operator[](std::string_view key) {
  const std::size_t i = find_index(key);
  if (i != npos) return entries_[i].second;
  append(std::string(key), Value());
  return entries_.back().second;
}

bool Object::erase(std::string_view key) {
  const std::size_t i = find_index(key);
  if (i == npos) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  if (index_) rebuild_index();
  return true;
}

void Object::reserve(std::size_t n) {
  entries_.reserve(n);
  if (n > kIndexThreshold && (!index_ || index_->slots.size() < n * 2)) rebuild_index();
}

namespace detail {
// The reader's access to an object under construction.
struct ObjectAccess {
  static std::size_t find_index(const Object& o, std::string_view key) { return o.find_index(key); }
  static void append(Object& o, std::string key, Value value) { o.append(std::move(key), std::move(value)); }
  static std::vector<Object::Entry>& entries(Object& o) { return o.entries_; }
  static void rebuild_index(Object& o) { o.rebuild_index(); }
  static constexpr std::size_t npos = Object::npos;
};
}  // namespace detail

// ---------------------------------------------------------------------------
// Value

void Value::set_unsigned(unsigned long long u) {
  if (u <= static_cast<unsigned long long>(INT64_MAX))
    v_ = static_cast<std::int64_t>(u);
  else
    v_ = static_cast<std::uint64_t>(u);
}

double Value::as_number() const {
  switch (type()) {
    case Type::Int:
      return static_cast<double>(as_int());
    case Type::UInt:
      return static_cast<double>(as_uint());
    case Type::Float:
      return as_float();
    default:
      return std::get<double>(v_);  // throws bad_variant_access like the other accessors
  }
}

const Value* Value::find(std::string_view key) const { return is_object() ? as_object().find(key) : nullptr; }

const Value* Value::at(std::size_t index) const {
  if (!is_array()) return nullptr;
  const auto& a = as_array();
  return index < a.size() ? &a[index] : nullptr;
}

bool operator==(const Value& a, const Value& b) {
  const Type ta = a.type(), tb = b.type();
  if (a.is_integer() && b.is_integer()) {
    if (ta == tb) return ta == Type::Int ? a.as_int() == b.as_int() : a.as_uint() == b.as_uint();
    return false;  // an Int is always below INT64_MAX < any UInt, or negative
  }
  if (ta != tb) return false;
  switch (ta) {
    case Type::Null:
      return true;
    case Type::Bool:
      return a.as_bool() == b.as_bool();
    case Type::Float:
      return a.as_float() == b.as_float();
    case Type::String:
      return a.as_string() == b.as_string();
    case Type::Array:
      return a.as_array() == b.as_array();
    case Type::Object: {
      const Object& oa = a.as_object();
      const Object& ob = b.as_object();
      if (oa.size() != ob.size()) return false;
      for (const auto& [k, v] : oa) {
        const Value* other = ob.find(k);
        if (!other || !(*other == v)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// An input iterator over the text whose position lives outside it, so the
// reader can tell where it stands when it refuses a document itself.
struct CursorIter {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char** cur;
  const char& operator*() const { return **cur; }
  CursorIter& operator++() {
    ++*cur;
    return *this;
  }
  CursorIter operator++(int) {
    CursorIter t = *this;
    ++*cur;
    return t;
  }
  bool operator==(const CursorIter& o) const { return *cur == *o.cur; }
  bool operator!=(const CursorIter& o) const { return *cur != *o.cur; }
};

// Turns the base library's error text into one that names the problem and the
// expected token but never quotes the document.
std::string clean_message(const nlohmann::json::exception& ex) {
  if (ex.id == 406) return "number out of range";
  std::string msg = ex.what();
  if (auto p = msg.find("] "); p != std::string::npos) msg.erase(0, p + 2);
  if (msg.starts_with("parse error")) {
    if (auto p = msg.find(": "); p != std::string::npos) msg.erase(0, p + 2);
  }
  if (auto p = msg.find("; last read: '"); p != std::string::npos) {
    std::string expected;
    if (auto q = msg.rfind("'; expected "); q != std::string::npos && q >= p) {
      std::string tail = msg.substr(q + 12);
      static constexpr std::string_view kNames[] = {"<uninitialized>",
                                                    "true literal",
                                                    "false literal",
                                                    "null literal",
                                                    "string literal",
                                                    "number literal",
                                                    "'['",
                                                    "'{'",
                                                    "']'",
                                                    "'}'",
                                                    "':'",
                                                    "','",
                                                    "<parse error>",
                                                    "end of input",
                                                    "'[', '{', or a literal"};
      if (std::find(std::begin(kNames), std::end(kNames), tail) != std::end(kNames)) expected = "; expected " + tail;
    }
    msg.erase(p);
    msg += expected;
  }
  return msg;
}

void locate(std::string_view text, ParseError& e) {
  e.offset = std::min(e.offset, text.size());
  e.line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < e.offset; ++i) {
    if (text[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = e.offset - line_start + 1;
}

bool has_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

// Common part of the two SAX handlers: depth limit and error capture.
struct HandlerBase {
  const char* const* cursor;
  const char* base;
  std::size_t max_depth;
  std::size_t depth = 0;
  std::size_t skipped = 0;  // white space before the reader's start
  std::optional<ParseError> error;

  std::size_t here() const { return static_cast<std::size_t>(*cursor - base); }
  bool fail(std::string message, std::size_t offset) {
    if (!error) error = ParseError{std::move(message), offset};
    return false;
  }
  bool enter() {
    if (++depth > max_depth) return fail("nesting deeper than " + std::to_string(max_depth) + " levels", here() - 1);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
    // position counts characters read from the reader's start, the offending one included
    return fail(clean_message(ex), skipped + (position > 0 ? position - 1 : 0));
  }
  bool binary(nlohmann::json::binary_t&) { return true; }
};

// Checks a document without building it.
struct Validator : HandlerBase {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(std::int64_t) { return true; }
  bool number_unsigned(std::uint64_t) { return true; }
  bool number_float(double, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool key(std::string&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool end_object() {
    --depth;
    return true;
  }
  bool start_array(std::size_t) { return enter(); }
  bool end_array() {
    --depth;
    return true;
  }
};

// Builds the value, applying the caller's duplicate-key policy.
struct Builder : HandlerBase {
  using Access = detail::ObjectAccess;
  DuplicateKeys policy;

  struct Frame {
    Value container;
    std::string key;
    // LastWins only: the member number of each entry's last occurrence.
    std::vector<std::uint32_t> last_seen;
    std::uint32_t members = 0;
    bool reordered = false;
  };
  std::vector<Frame> stack;
  Value root;

  bool place(Value&& v) {
    if (stack.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& f = stack.back();
    if (f.container.is_array()) {
      f.container.as_array().push_back(std::move(v));
      return true;
    }
    Object& obj = f.container.as_object();
    const std::uint32_t seq = f.members++;
    const std::size_t i = Access::find_index(obj, f.key);
    if (i == Access::npos) {
      Access::append(obj, std::move(f.key), std::move(v));
      if (policy == DuplicateKeys::LastWins) f.last_seen.push_back(seq);
      return true;
    }
    switch (policy) {
      case DuplicateKeys::Reject:
        return false;  // refused in key()
      case DuplicateKeys::FirstWins:
        return true;
      case DuplicateKeys::LastValueFirstPos:
        Access::entries(obj)[i].second = std::move(v);
        return true;
      case DuplicateKeys::LastWins:
        Access::entries(obj)[i].second = std::move(v);
        f.last_seen[i] = seq;
        f.reordered = true;
        return true;
    }
    return true;
  }

  // Puts the members in the order of their last occurrences (linear: the
  // occurrence numbers are distinct and below the member count).
  static void reorder(Frame& f) {
    Object& obj = f.container.as_object();
    auto& entries = Access::entries(obj);
    std::vector<std::uint32_t> slot(f.members, UINT32_MAX);
    for (std::size_t i = 0; i < entries.size(); ++i) slot[f.last_seen[i]] = static_cast<std::uint32_t>(i);
    std::vector<Object::Entry> sorted;
    sorted.reserve(entries.size());
    for (std::uint32_t s : slot)
      if (s != UINT32_MAX) sorted.push_back(std::move(entries[s]));
    entries = std::move(sorted);
    Access::rebuild_index(obj);
  }

  bool null() { return place(Value()); }
  bool boolean(bool b) { return place(Value(b)); }
  bool number_integer(std::int64_t i) { return place(Value(static_cast<long long>(i))); }
  bool number_unsigned(std::uint64_t u) { return place(Value(static_cast<unsigned long long>(u))); }
  bool number_float(double d, const std::string&) { return place(Value(d)); }
  bool string(std::string& s) { return place(Value(std::move(s))); }
  bool key(std::string& k) {
    Frame& f = stack.back();
    // Refused at the key itself, whose closing quote was just read.
    if (policy == DuplicateKeys::Reject && Access::find_index(f.container.as_object(), k) != Access::npos)
      return fail("duplicate key in object", here() - 1);
    f.key = std::move(k);
    return true;
  }
  bool start_object(std::size_t) {
    if (!enter()) return false;
    stack.push_back(Frame{Value(Object()), {}, {}, 0, false});
    return true;
  }
  bool start_array(std::size_t) {
    if (!enter()) return false;
    stack.push_back(Frame{Value(Array()), {}, {}, 0, false});
    return true;
  }
  bool end_container() {
    --depth;
    Frame f = std::move(stack.back());
    stack.pop_back();
    if (f.reordered) reorder(f);
    return place(std::move(f.container));
  }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }
};

// Runs the base library's strict reader over the text. That reader takes a
// NUL byte for the end of the input, so it only sees the text before the
// first one; a NUL is never valid JSON, and one that follows a complete value
// is refused here as a trailing character.
//
// White space before the value is skipped here: the base library keeps every
// byte of it as the text of the token that follows and, when that token is
// wrong or missing, writes each one out into its error message, which costs
// far more than the reading. A byte order mark is only taken for one at the
// very start, so a text that goes on with one after its white space keeps a
// white-space byte before it.
template <typename Handler>
bool run(std::string_view text, Handler& h, const char*& cursor) {
  const std::size_t nul = text.find('\0');
  const char* end = text.data() + std::min(nul, text.size());
  const char* value = cursor;
  while (value < end && (*value == ' ' || *value == '\t' || *value == '\n' || *value == '\r')) ++value;
  if (value > cursor && value < end && static_cast<unsigned char>(*value) == 0xEF) --value;
  h.skipped = static_cast<std::size_t>(value - cursor);
  cursor = value;
  CursorIter first{&cursor};
  CursorIter last{&end};
  const bool ok = nlohmann::json::sax_parse(first, last, &h, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (ok && nul != std::string_view::npos) return h.fail("unexpected NUL character after the value", nul);
  return ok;
}

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options) {
  ParseError err;
  if (has_bom(text)) {
    err.message = "byte order mark before the value";
  } else {
    const char* cursor = text.data();
    Builder b;
    b.cursor = &cursor;
    b.base = text.data();
    b.max_depth = options.max_depth;
    b.policy = options.duplicates;
    bool ok = false;
    try {
      ok = run(text, b, cursor);
    } catch (const std::exception& e) {  // allocation failure
      b.fail(e.what(), b.here());
    }
    if (ok && !b.error) return std::move(b.root);
    err = b.error.value_or(ParseError{"invalid JSON", b.here()});
  }
  locate(text, err);
  return std::unexpected(std::move(err));
}

// A text that holds one JSON number between white space, checked in place:
// the reader would copy every digit of a huge number into a token first (and
// a long digit run is a common copy). Like the reader, a number is refused
// when it is too large for a double; one too small for it reads as zero.
static std::optional<bool> number_only(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  while (i < text.size() && blank(text[i])) ++i;
  if (i == text.size() || !(text[i] == '-' || digit(text[i]))) return std::nullopt;
  const std::size_t from = i;
  const auto digits = [&] {
    const std::size_t first = i;
    while (i < text.size() && digit(text[i])) ++i;
    return i - first;
  };
  if (text[i] == '-') ++i;
  std::size_t integer_digits = 0;  // 0 for a number below one
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if ((integer_digits = digits()) == 0) {
    return false;
  }
  std::size_t fraction_zeros = 0;  // leading zeros of the fraction
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i + fraction_zeros < text.size() && text[i + fraction_zeros] == '0') ++fraction_zeros;
    if (digits() == 0) return false;
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t first = i;
    if (digits() == 0) return false;
    for (std::size_t k = first; k < i && exponent < 1'000'000'000; ++k) exponent = exponent * 10 + (text[k] - '0');
    if (negative) exponent = -exponent;
  }
  const std::size_t to = i;
  while (i < text.size() && blank(text[i])) ++i;
  if (i != text.size()) return false;
  double value = 0;
  const auto read = std::from_chars(text.data() + from, text.data() + to, value);
  if (read.ec != std::errc::result_out_of_range) return read.ec == std::errc();
  // Out of range: too large when the first significant digit stands at or
  // above the units, too small (zero) otherwise.
  const long long place = integer_digits > 0
                              ? static_cast<long long>(std::min<std::size_t>(integer_digits, 1'000'000'000)) - 1
                              : -static_cast<long long>(std::min<std::size_t>(fraction_zeros, 1'000'000'000)) - 1;
  return place + exponent < 0;
}

bool is_valid(std::string_view text, std::size_t max_depth) {
  if (has_bom(text)) return false;
  if (const auto number = number_only(text)) return *number;
  const char* cursor = text.data();
  Validator v;
  v.cursor = &cursor;
  v.base = text.data();
  v.max_depth = max_depth;
  try {
    return run(text, v, cursor) && !v.error;
  } catch (const std::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Writers

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (which is >= 0x80), or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t rest = s.size() - i;
  const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return rest >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (rest < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(i + 1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (rest < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

void write_int(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The shortest digits that read back, then laid out: plain decimals for
  // magnitudes from 1e-5 below 1e16, exponent form outside; a float with an
  // integral value keeps ".0" so it reads back as a float.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  char digits[20];
  int n = 0;
  for (std::size_t i = 0; i < e_pos; ++i)
    if (sci[i] != '.') digits[n++] = sci[i];
  int e10 = 0;
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), e10);
  const int k = e10 - (n - 1);  // value = digits * 10^k
  const int kk = n + k;         // position of the decimal point
  if (k >= 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits + kk, static_cast<std::size_t>(n - kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out += 'e';
    write_int(out, kk - 1);
  }
}

void write_compact(std::string& out, const Value& v);

void write_scalar(std::string& out, const Value& v) {
  switch (v.type()) {
    case Type::Null:
      out += "null";
      break;
    case Type::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Type::Int:
      write_int(out, v.as_int());
      break;
    case Type::UInt:
      write_uint(out, v.as_uint());
      break;
    case Type::Float:
      write_double(out, v.as_float());
      break;
    case Type::String:
      write_string(out, v.as_string());
      break;
    default:
      break;
  }
}

void write_compact(std::string& out, const Value& v) {
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v.as_array()) {
      if (!first) out += ',';
      first = false;
      write_compact(out, e);
    }
    out += ']';
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v.as_object()) {
      if (!first) out += ',';
      first = false;
      write_string(out, k);
      out += ':';
      write_compact(out, e);
    }
    out += '}';
  } else {
    write_scalar(out, v);
  }
}

void newline_indent(std::string& out, std::size_t indent) {
  out += '\n';
  out.append(indent, ' ');
}

// Pretty form of v whose first character goes where the output stands and
// whose inner lines are indented from `indent` spaces on.
void write_pretty(std::string& out, const Value& v, std::size_t indent) {
  if (v.is_array() && !v.as_array().empty()) {
    out += '[';
    bool first = true;
    for (const auto& e : v.as_array()) {
      if (!first) out += ',';
      first = false;
      newline_indent(out, indent + 2);
      write_pretty(out, e, indent + 2);
    }
    newline_indent(out, indent);
    out += ']';
  } else if (v.is_object() && !v.as_object().empty()) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v.as_object()) {
      if (!first) out += ',';
      first = false;
      newline_indent(out, indent + 2);
      write_string(out, k);
      out += ": ";
      write_pretty(out, e, indent + 2);
    }
    newline_indent(out, indent);
    out += '}';
  } else if (v.is_array()) {
    out += "[]";
  } else if (v.is_object()) {
    out += "{}";
  } else {
    write_scalar(out, v);
  }
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  std::size_t i = 0;
  const auto flush = [&](std::size_t upto) { out.append(text.data() + run, upto - run); };
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (const std::size_t n = utf8_sequence(text, i)) {
        i += n;
        continue;
      }
      flush(i);
      out += "\xEF\xBF\xBD";  // not UTF-8: U+FFFD keeps the output valid JSON
      run = ++i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    run = ++i;
  }
  flush(i);
  out += '"';
}

std::string format_double(double d) {
  std::string out;
  write_double(out, d);
  return out;
}

void dump_to(std::string& out, const Value& value) { write_compact(out, value); }

std::string dump(const Value& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string pretty(const Value& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

// ---------------------------------------------------------------------------
// PrettyWriter

PrettyWriter::PrettyWriter(Sink sink, std::size_t buffer_size)
    : sink_(std::move(sink)), buffer_size_(buffer_size == 0 ? 1 : buffer_size) {
  buf_.reserve(buffer_size_ + 256);
}

PrettyWriter::~PrettyWriter() = default;

void PrettyWriter::newline_indent() { tervo::json::newline_indent(buf_, stack_.size() * 2); }

void PrettyWriter::flush_if_needed() {
  if (buf_.size() < buffer_size_ || failed_) return;
  if (!sink_(buf_)) failed_ = true;
  buf_.clear();
}

// Writes what goes before a value: the separator and line break inside an
// array; nothing after a key or at the top.
void PrettyWriter::before_value() {
  if (stack_.empty()) {
    if (top_done_) failed_ = true;  // a second top-level value
    return;
  }
  Frame& f = stack_.back();
  if (f.is_object) {
    if (!after_key_) failed_ = true;  // a member value needs its key first
    after_key_ = false;
    return;
  }
  if (!f.empty) buf_ += ',';
  f.empty = false;
  newline_indent();
}

void PrettyWriter::begin_object() {
  if (failed_) return;
  before_value();
  if (failed_) return;
  buf_ += '{';
  stack_.push_back({true, true});
}

void PrettyWriter::begin_array() {
  if (failed_) return;
  before_value();
  if (failed_) return;
  buf_ += '[';
  stack_.push_back({false, true});
}

void PrettyWriter::end_container(bool is_object) {
  if (failed_) return;
  if (stack_.empty() || stack_.back().is_object != is_object || after_key_) {
    failed_ = true;
    return;
  }
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty) newline_indent();
  buf_ += is_object ? '}' : ']';
  top_done_ = stack_.empty();
  flush_if_needed();
}

void PrettyWriter::end_object() { end_container(true); }
void PrettyWriter::end_array() { end_container(false); }

void PrettyWriter::key(std::string_view k) {
  if (failed_) return;
  if (stack_.empty() || !stack_.back().is_object || after_key_) {
    failed_ = true;
    return;
  }
  Frame& f = stack_.back();
  if (!f.empty) buf_ += ',';
  f.empty = false;
  newline_indent();
  write_string(buf_, k);
  buf_ += ": ";
  after_key_ = true;
}

void PrettyWriter::value(const Value& v) {
  if (failed_) return;
  before_value();
  if (failed_) return;
  write_pretty(buf_, v, stack_.size() * 2);
  top_done_ = stack_.empty();
  flush_if_needed();
}

bool PrettyWriter::finish() {
  if (!top_done_) failed_ = true;
  if (!failed_ && !buf_.empty() && !sink_(buf_)) failed_ = true;
  buf_.clear();
  return !failed_;
}

}  // namespace tervo::json
