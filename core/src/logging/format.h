// The log record format: one line per record,
//
//   2026-03-01T08:15:02.042Z  WARN   capture    capture.skipped app=Safari
//
// the UTC time with milliseconds, the level word padded to 5 characters, the
// last segment of the target padded to 10 characters, then the body: the
// message followed by the record's named values as name=value fields.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/log.h"
#include "core/src/util/clock.h"

namespace tervo::logging::format {

// The time as YYYY-MM-DDTHH:MM:SS.mmmZ (UTC, always 24 characters for years
// 0 to 9999).
std::string timestamp_at(std::int64_t ms_since_epoch);
std::string timestamp_now();

// The rendering of one value inside a log message (see tervo::log::quote_value).
std::string quote_value(std::string_view text);
// true, false, or null when absent.
std::string opt_value(std::optional<bool> value);
// null when absent, else quote_value of the text.
std::string opt_text(const std::optional<std::string>& text);

// A value rendered through its debug form (wide integers, byte strings,
// error values, preformatted arguments).
struct Other {
  std::string_view debug;
};
using FieldValue = std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool, Other>;
struct Field {
  std::string_view name;
  FieldValue value;
};

// One record as the formatter sees it. Records of the program's own call
// sites carry a single value named "message"; names beginning with "log."
// are bookkeeping ("log.target" replaces the target shown in the line).
struct Record {
  log::Level level = log::Level::Info;
  std::string_view target;
  std::span<const Field> fields;
};

// Gathers the values of one record into the line's body.
class Collector {
 public:
  void record_str(std::string_view name, std::string_view value);
  void record_i64(std::string_view name, std::int64_t value);
  void record_u64(std::string_view name, std::uint64_t value);
  void record_f64(std::string_view name, double value);
  void record_bool(std::string_view name, bool value);
  void record_debug(std::string_view name, std::string_view debug_form);
  void record(const Field& field);

  // The message (when present and not empty) and the fields, joined by single spaces.
  std::string finish() const;
  const std::optional<std::string>& target_override() const { return target_override_; }

 private:
  bool bookkeeping(std::string_view name) const { return name.starts_with("log."); }
  void push(std::string_view name, std::string_view rendered);
  std::vector<std::string> fields_;
  std::optional<std::string> message_;
  std::optional<std::string> target_override_;
};

// Plain decimal with the shortest digits that read back to the same value;
// NaN, inf and -inf for the special values.
std::string format_float(double value);

// The line formatter; the clock stamps each line when it is built.
class TervoFormat {
 public:
  explicit TervoFormat(Clock clock = system_clock()) : clock_(std::move(clock)) {}
  // Appends the record's line, line feed included.
  void format(const Record& record, std::string& out) const;

 private:
  Clock clock_;
};

// The failure hook's message for a failure at `location` (file:line).
std::string panic_message(std::string_view location, std::string_view failure_text);

}  // namespace tervo::logging::format
