/*
 * Parses the embedded attributions manifest into typed records, once per Cell, and turns such
 * records back into JSON. parse_manifest() first checks the whole text as JSON; then a Reader
 * walks the same text with a byte cursor, descending from the document through licenses to
 * packages. The reader indexes the text without bounds checks, so the validity check has to come
 * first. It stops at the first failure, whose offset at_position() turns into a line and column.
 * attributions() serves the process-wide cell, and answer() turns a stored failure into a host
 * error.
 */
#include "core/src/services/attributions.h"

#include <functional>
#include <optional>

#include <fmt/format.h>

#include "core/src/util/json_decode.h"

namespace tervo::attributions {

// Defined by the generated manifest source.
extern const char kManifest[];
extern const std::size_t kManifestSize;

namespace {

// A failure at a byte offset of the manifest.
struct Failure {
  std::string message;
  // Zero-based, at the last byte of the offending key, value or object rather than its first.
  std::size_t offset;
};

// Reads the typed records from a text already known to be one valid JSON
// document, so that every failure can name its place.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<dto::AttributionsDto, Failure> document() {
    dto::AttributionsDto out;
    std::optional<std::string> generated_at;
    std::optional<std::vector<dto::AttributionLicenseDto>> licenses;
    auto read = record("struct AttributionsDto", [&](std::string_view key) -> std::optional<Failure> {
      if (key == "generatedAt") return string_field(key, generated_at);
      if (key == "licenses") return list_field(key, licenses, &Reader::license);
      return skip_unknown();
    });
    if (read) return std::unexpected(*read);
    // Fields may come in any order, so absence is known only after the walk, when last_ sits on
    // this object's closing brace.
    if (!generated_at) return std::unexpected(missing("generatedAt"));
    if (!licenses) return std::unexpected(missing("licenses"));
    return dto::AttributionsDto{std::move(*generated_at), std::move(*licenses)};
  }

 private:
  using FieldFn = std::function<std::optional<Failure>(std::string_view key)>;

  // Called by list_field() with pos_ at the element; on success pos_ is just past the closing
  // brace, ready for the next comma or bracket.
  std::expected<dto::AttributionLicenseDto, Failure> license() {
    std::optional<std::string> spdx, text;
    std::optional<std::vector<dto::AttributionPackageDto>> packages;
    auto read = record("struct AttributionLicenseDto", [&](std::string_view key) -> std::optional<Failure> {
      if (key == "spdx") return string_field(key, spdx);
      if (key == "text") return string_field(key, text);
      if (key == "packages") return list_field(key, packages, &Reader::package);
      return skip_unknown();
    });
    if (read) return std::unexpected(*read);
    if (!spdx) return std::unexpected(missing("spdx"));
    if (!text) return std::unexpected(missing("text"));
    if (!packages) return std::unexpected(missing("packages"));
    return dto::AttributionLicenseDto{std::move(*spdx), std::move(*text), std::move(*packages)};
  }

  std::expected<dto::AttributionPackageDto, Failure> package() {
    std::optional<std::string> name, version, source;
    auto read = record("struct AttributionPackageDto", [&](std::string_view key) -> std::optional<Failure> {
      if (key == "name") return string_field(key, name);
      if (key == "version") return string_field(key, version);
      if (key == "source") return string_field(key, source);
      return skip_unknown();
    });
    if (read) return std::unexpected(*read);
    if (!name) return std::unexpected(missing("name"));
    if (!version) return std::unexpected(missing("version"));
    if (!source) return std::unexpected(missing("source"));
    return dto::AttributionPackageDto{std::move(*name), std::move(*version), std::move(*source)};
  }

  // Walks one object, handing each key to `field` with the position at its
  // value; `last_` is left on the closing brace.
  std::optional<Failure> record(std::string_view expected, const FieldFn& field) {
    skip_ws();
    if (text_[pos_] != '{') return wrong_type(expected);
    ++pos_;
    for (;;) {
      skip_ws();
      if (text_[pos_] == '}') break;
      if (text_[pos_] == ',') {
        ++pos_;
        skip_ws();
      }
      // The key is unescaped before it is compared, and last_ now sits on its closing quote, where
      // duplicate() reports.
      const std::string key = string_at();
      skip_ws();
      ++pos_;  // ':'
      skip_ws();
      // The callback must move pos_ past the value, or the loop would take the value for the next
      // key.
      if (auto failed = field(key)) return failed;
    }
    // Nested values have moved last_, so it is set again for the missing() checks that follow.
    last_ = pos_;
    ++pos_;
    return std::nullopt;
  }

  std::optional<Failure> string_field(std::string_view key, std::optional<std::string>& out) {
    // Tested before the type, so a repeated key is a duplicate even when its second value is not a
    // string.
    if (out) return duplicate(key);
    if (text_[pos_] != '"') return wrong_type("a string");
    out = string_at();
    return std::nullopt;
  }

  template <class T>
  std::optional<Failure> list_field(std::string_view key, std::optional<std::vector<T>>& out,
                                    std::expected<T, Failure> (Reader::*element)()) {
    if (out) return duplicate(key);
    if (text_[pos_] != '[') return wrong_type("a sequence");
    ++pos_;
    std::vector<T> items;
    for (;;) {
      skip_ws();
      if (text_[pos_] == ']') break;
      if (text_[pos_] == ',') {
        ++pos_;
        skip_ws();
      }
      auto item = (this->*element)();
      if (!item) return item.error();
      items.push_back(std::move(*item));
    }
    last_ = pos_;
    ++pos_;
    // Set only once the whole list is read; an empty list still counts as present.
    out = std::move(items);
    return std::nullopt;
  }

  // Keys no record knows are stepped over whole and, unlike known fields, may repeat without a
  // failure.
  std::optional<Failure> skip_unknown() {
    pos_ = value_end(pos_);
    last_ = pos_ - 1;
    return std::nullopt;
  }

  // The value at pos_, read whole, described in the reader's invalid-type message.
  Failure wrong_type(std::string_view expected) {
    const std::size_t end = value_end(pos_);
    const auto value = json::parse(text_.substr(pos_, end - pos_));
    return Failure{json_decode::invalid_type(value ? *value : json::Value(), expected), end - 1};
  }

  Failure missing(std::string_view key) const { return Failure{json_decode::missing_field(key), last_}; }
  // Reported where the repeated key ends.
  Failure duplicate(std::string_view key) const { return Failure{fmt::format("duplicate field `{}`", key), last_}; }

  // The string literal at pos_, unescaped; pos_ moves past it.
  std::string string_at() {
    const std::size_t end = value_end(pos_);
    auto value = json::parse(text_.substr(pos_, end - pos_));
    pos_ = end;
    last_ = end - 1;
    return value && value->is_string() ? std::move(value->as_string()) : std::string();
  }

  void skip_ws() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  // One past the end of the (valid) value that starts at `at`.
  std::size_t value_end(std::size_t at) const {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = at; i < text_.size(); ++i) {
      const char c = text_[i];
      if (in_string) {
        if (c == '\\') {
          // Steps over the escaped byte, so an escaped quote does not end the string.
          ++i;
        } else if (c == '"') {
          in_string = false;
          if (depth == 0) return i + 1;
        }
        continue;
      }
      switch (c) {
        case '"':
          in_string = true;
          break;
        case '{':
        case '[':
          ++depth;
          break;
        case '}':
        case ']':
          if (depth == 0) return i;  // the end of a scalar inside a container
          if (--depth == 0) return i + 1;
          break;
        case ',':
        case ' ':
        case '\n':
        case '\r':
        case '\t':
        case ':':
          if (depth == 0) return i;
          break;
        default:
          break;
      }
    }
    return text_.size();
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t last_ = 0;  // offset of the last byte read
};

std::string at_position(std::string_view text, std::string message, std::size_t offset) {
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, offset - line_start + 1);
}

}  // namespace

// The size is passed explicitly, so the view does not depend on a terminating NUL.
std::string_view manifest() { return std::string_view(kManifest, kManifestSize); }

std::expected<dto::AttributionsDto, std::string> parse_manifest(std::string_view text) {
  json::ParseOptions options;
  options.duplicates = json::DuplicateKeys::FirstWins;  // repeats are reported by the reader, with their place
  if (auto valid = json::parse(text, options); !valid) {
    return std::unexpected(
        fmt::format("{} at line {} column {}", valid.error().message, valid.error().line, valid.error().column));
  }
  auto read = Reader(text).document();
  if (!read) return std::unexpected(at_position(text, std::move(read.error().message), read.error().offset));
  return std::move(*read);
}

// Concurrent first callers wait for the one parse. A failure is kept just like a success, so later
// calls return the same error without trying again. The reference points into the cell and is
// valid only as long as the cell is.
const std::expected<dto::AttributionsDto, std::string>& Cell::get() const {
  std::call_once(once_, [this] {
    ++parses_;
    parsed_ = parse_manifest(text_);
  });
  return parsed_;
}

const Cell& process_cell() {
  static const Cell cell(manifest());
  return cell;
}

const std::expected<dto::AttributionsDto, std::string>& attributions() { return process_cell().get(); }

// Success copies the records out, so the caller may change or move them without touching the cell.
std::expected<dto::AttributionsDto, HostError> answer(const Cell& cell) {
  const auto& parsed = cell.get();
  if (!parsed) return std::unexpected(HostError::internal("attributions manifest is unparseable: " + parsed.error()));
  return *parsed;
}

}  // namespace tervo::attributions

namespace tervo::dto {

json::Value AttributionPackageDto::to_json() const {
  json::Object out;
  out.set("name", json::Value(name));
  out.set("version", json::Value(version));
  out.set("source", json::Value(source));
  return json::Value(std::move(out));
}

json::Value AttributionLicenseDto::to_json() const {
  json::Array list;
  list.reserve(packages.size());
  for (const auto& p : packages) list.push_back(p.to_json());
  json::Object out;
  out.set("spdx", json::Value(spdx));
  out.set("text", json::Value(text));
  out.set("packages", json::Value(std::move(list)));
  return json::Value(std::move(out));
}

// Writes the same key names the reader accepts, so its output can be parsed back; unknown keys
// from the manifest are gone by then.
json::Value AttributionsDto::to_json() const {
  json::Array list;
  list.reserve(licenses.size());
  for (const auto& l : licenses) list.push_back(l.to_json());
  json::Object out;
  out.set("generatedAt", json::Value(generated_at));
  out.set("licenses", json::Value(std::move(list)));
  return json::Value(std::move(out));
}

}  // namespace tervo::dto
