/*
 * Turns a log record into one line of text. The formatter feeds the record's fields to a fresh
 * Collector, which separates the message and a target override from the ordinary fields, then
 * joins message and fields into the body that follows time, level and target. String fields are
 * quoted on the way in, but messages and debug forms are taken as they stand, so whoever supplies
 * those must have quoted foreign text already.
 */
#include "core/src/logging/format.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.h"

namespace tervo::logging::format {
namespace {

// "INFO " and "WARN " carry their own padding, so the formatter appends the word without measuring
// it.
std::string_view level_column(log::Level level) {
  switch (level) {
    case log::Level::Trace:
      return "TRACE";
    case log::Level::Debug:
      return "DEBUG";
    case log::Level::Info:
      return "INFO ";
    case log::Level::Warn:
      return "WARN ";
    case log::Level::Error:
      return "ERROR";
  }
  // Reached just for a value outside the enumerators, which is then shown at the highest severity.
  return "ERROR";
}

std::string_view last_segment(std::string_view target) {
  const auto at = target.rfind("::");
  // "tervo_lib::commands" gives "commands"; "renderer" has no separator and stays whole.
  return at == std::string_view::npos ? target : target.substr(at + 2);
}

}  // namespace

std::string timestamp_at(std::int64_t ms_since_epoch) {
  using namespace std::chrono;
  const sys_time<milliseconds> tp{milliseconds{ms_since_epoch}};
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: -1 ms becomes
  // 1969-12-31T23:59:59.999Z.
  const auto day = floor<days>(tp);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{tp - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

std::string timestamp_now() { return timestamp_at(system_now_ms()); }

std::string quote_value(std::string_view text) { return log::quote_value(text); }
std::string opt_value(std::optional<bool> value) { return log::opt_value(value); }
std::string opt_text(const std::optional<std::string>& text) { return log::opt_text(text); }

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of the largest double needs 309 digits before the point;
  // the smallest subnormal about 770 after it.
  char buf[800];
  // Fixed notation never switches to an exponent: 1e21 is written as a 1 and 21 zeros, and 2.0 as
  // "2". No terminator is written, so r.ptr marks the end.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

void Collector::push(std::string_view name, std::string_view rendered) {
  std::string field;
  field.reserve(name.size() + 1 + rendered.size());
  field.append(name).push_back('=');
  field.append(rendered);
  fields_.push_back(std::move(field));
}

void Collector::record_str(std::string_view name, std::string_view value) {
  // Must come before the bookkeeping test, which would drop this name too because it begins with
  // "log.". A target given in debug form is dropped that way.
  if (name == "log.target") {
    target_override_ = std::string(value);
    return;
  }
  if (bookkeeping(name)) return;
  if (name == "message") {
    message_ = std::string(value);
    return;
  }
  push(name, quote_value(value));
}

void Collector::record_debug(std::string_view name, std::string_view debug_form) {
  // Numbers and booleans also arrive here, already as text, so a "message" holding the number 5
  // becomes the message "5". A later message replaces an earlier one.
  if (bookkeeping(name)) return;
  if (name == "message") {
    message_ = std::string(debug_form);
    return;
  }
  push(name, debug_form);
}

void Collector::record_i64(std::string_view name, std::int64_t value) { record_debug(name, fmt::format("{}", value)); }

void Collector::record_u64(std::string_view name, std::uint64_t value) { record_debug(name, fmt::format("{}", value)); }

void Collector::record_f64(std::string_view name, double value) { record_debug(name, format_float(value)); }

void Collector::record_bool(std::string_view name, bool value) { record_debug(name, value ? "true" : "false"); }

void Collector::record(const Field& field) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          record_str(field.name, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          record_i64(field.name, v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          record_u64(field.name, v);
        } else if constexpr (std::is_same_v<T, double>) {
          record_f64(field.name, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          record_bool(field.name, v);
        } else {
          record_debug(field.name, v.debug);
        }
      },
      field.value);
}

std::string Collector::finish() const {
  std::string body;
  // An empty message counts as absent, so the first field gets no leading space.
  if (message_ && !message_->empty()) body = *message_;
  for (const auto& f : fields_) {
    if (!body.empty()) body.push_back(' ');
    body += f;
  }
  return body;
}

void TervoFormat::format(const Record& record, std::string& out) const {
  Collector collector;
  for (const auto& field : record.fields) collector.record(field);
  const std::string body = collector.finish();
  // The segment is a view into the collector's override or the record's target, so the collector
  // has to live until the line is built.
  const auto segment = last_segment(collector.target_override() ? *collector.target_override() : record.target);

  out += timestamp_at(clock_());
  out += "  ";
  out += level_column(record.level);
  out += "  ";
  out += segment;
  // Counts characters, not bytes, so non-ASCII targets line up too. "commands" has 8 and gets two
  // spaces; a segment longer than 10 is not cut.
  for (auto n = utf8::char_count(segment); n < 10; ++n) out.push_back(' ');
  if (!body.empty()) {
    out.push_back(' ');
    out += body;
  }
  out.push_back('\n');
}

// Only the failure text is quoted; the location goes in as given.
std::string panic_message(std::string_view location, std::string_view failure_text) {
  return fmt::format("process.panicked location={} msg={}", location, quote_value(failure_text));
}

}  // namespace tervo::logging::format
