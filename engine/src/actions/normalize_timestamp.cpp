/*
 * Turns epoch numbers and ISO date-times into one UTC form by way of a single value, milliseconds
 * since 1970. Text is trimmed, classified by anchored patterns, and reduced to an instant by
 * parse_i64() or parse_iso_datetime(); iso_from_epoch_ms() then writes that instant out.
 * days_from_civil() and iso_from_epoch_ms() are inverse calendar calculations and must keep the
 * same constants. parse_timestamp() adds the detector's verdict as a gate, while transform() goes
 * by the patterns alone.
 */
#include "engine/src/actions/normalize_timestamp.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "engine/src/actions/text_local.h"
#include "engine/src/detectors/timestamp_detector.h"

namespace tervo::engine::actions::normalize_timestamp {

using namespace text_local;

// The exact digit count is what tells seconds from milliseconds, so the two patterns can't match
// the same text.
const LazyRegex UNIX_S_RE("^1[0-9]{9}$");
const LazyRegex UNIX_MS_RE("^1[0-9]{12}$");
const LazyRegex ISO_DATE_RE("^[0-9]{4}-[0-9]{2}-[0-9]{2}$");
// Limits each field but not the day against its month; parse_iso_datetime() does that. A fraction
// needs seconds before it, and second 60 is refused.
const LazyRegex ISO_DT_RE(
    "^([0-9]{4})-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])[T ]([01][0-9]|2[0-3]):([0-5][0-9])"
    "(?::([0-5][0-9])(?:\\.([0-9]+))?)?(Z|[+-][01][0-9]:[0-5][0-9])?$");

namespace {

constexpr std::int64_t MS_PER_DAY = 86'400'000;

// Rounds toward minus infinity, unlike plain division: -1 over a day's milliseconds gives -1, not
// 0. Instants before 1970 rely on this to get a time of day that isn't negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Digits only, already checked by the pattern.
std::int64_t digits_value(std::string_view digits) {
  std::int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int64_t days_in_month(std::int64_t year, std::int64_t month) {
  switch (month) {
    case 2:
      return is_leap(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

}  // namespace

// The patterns are anchored and nothing is trimmed here, so surrounding spaces must be removed
// first.
bool is_unix_epoch(std::string_view text) { return UNIX_S_RE.is_match(text) || UNIX_MS_RE.is_match(text); }

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, which puts the leap day last; January and February therefore
  // belong to the year before.
  if (m <= 2) y -= 1;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Days since 1 March: April has month index 1 and (153 + 2) / 5 = 31 days before it.
  const std::int64_t doy = (153 * ((m + 9) % 12) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year is 1969, era 4, year of era 369, day of year 306 and day of era
  // 135080; 4 * 146097 + 135080 - 719468 = 0.
  return era * 146'097 + doe - 719'468;
}

std::optional<ParsedTimestamp> parse_iso_datetime(std::string_view text) {
  const std::optional<Captures> caps = ISO_DT_RE.captures(text);
  if (!caps) return std::nullopt;
  const std::int64_t year = digits_value(caps->text(1));
  const std::int64_t month = digits_value(caps->text(2));
  const std::int64_t day = digits_value(caps->text(3));
  const std::int64_t hour = digits_value(caps->text(4));
  const std::int64_t minute = digits_value(caps->text(5));
  // Rejects dates such as 30 February or 31 April, which the pattern lets through.
  if (day > days_in_month(year, month)) return std::nullopt;
  const std::int64_t seconds = caps->group(6) ? digits_value(caps->text(6)) : 0;
  std::int64_t millis = 0;
  if (caps->group(7)) {
    std::string frac(caps->text(7).substr(0, 3));
    // Pads or cuts to three digits without rounding: ".5" gives 500 and ".123456" gives 123.
    frac.resize(3, '0');
    millis = digits_value(frac);
  }
  ParsedTimestamp out;
  std::int64_t offset = 0;
  if (caps->group(8)) {
    const std::string_view zone = caps->text(8);
    if (zone == "Z") {
      out.zone = TimestampZone::Utc;
    } else {
      out.zone = TimestampZone::Offset;
      offset = digits_value(zone.substr(1, 2)) * 60 + digits_value(zone.substr(4, 2));
      if (zone[0] == '-') offset = -offset;
    }
  }
  // Local time minus its offset gives UTC: 18:30 at +02:00 has offset 120 minutes and becomes
  // 16:30. With no zone the offset stays 0.
  out.instant = days_from_civil(year, month, day) * MS_PER_DAY + hour * 3'600'000 + minute * 60'000 + seconds * 1000 +
                millis - offset * 60'000;
  out.fractional = caps->group(7).has_value();
  return out;
}

std::string iso_from_epoch_ms(std::int64_t ms) {
  const std::int64_t days = floor_div(ms, MS_PER_DAY);
  const std::int64_t time = ms - days * MS_PER_DAY;
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  // Takes out the leap days so that dividing by 365 gives the year. The last term matters on the
  // final day of a cycle: 146096 - 100 + 4 - 1 = 145999 gives 399, where 146000 would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Month index 0 is March, so 10 and 11 are January and February and the year moves on by one. An
  // instant of -1 gives index 9, day 31, year 1969: 1969-12-31T23:59:59.999Z.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, month, day, time / 3'600'000,
                     (time % 3'600'000) / 60'000, (time % 60'000) / 1000, time % 1000);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Tested after the sign is removed, so a lone "+" or "-" is refused as well.
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value fits.
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::int64_t digit = c - '0';
    // Checks before multiplying, so the next step can't overflow. From -922337203685477580, digit
    // 8 just reaches the minimum and digit 9 is refused.
    if (v < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    v = v * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so negating it would overflow.
    if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    v = -v;
  }
  return v;
}

std::optional<ParsedTimestamp> parse_timestamp(std::string_view text) {
  const std::optional<FormatSignal> signal = detectors::timestamp_detector::recognize(text);
  if (!signal || signal->format != "timestamp" || signal->confidence < 0.8) return std::nullopt;
  const std::string_view t = trim(text);
  if (!is_unix_epoch(t)) return parse_iso_datetime(t);
  const std::optional<std::int64_t> value = parse_i64(t);
  if (!value) return std::nullopt;
  // Millisecond epochs count as fractional even when they end in 000; second epochs don't.
  if (UNIX_MS_RE.is_match(t)) return ParsedTimestamp{*value, TimestampZone::Utc, true};
  return ParsedTimestamp{*value * 1000, TimestampZone::Utc, false};
}

bool has_timestamp_signal(const ActionInput& input) {
  for (const FormatSignal& s : input.formats) {
    if (s.format == "timestamp" && s.confidence >= 0.8) return true;
  }
  return false;
}

std::vector<ActionExample> NormalizeTimestampAction::examples() const {
  return {
      ActionExample("normalize-timestamp", "Convert to ISO 8601 UTC", "2026-11-23T18:30:00+02:00",
                    "2026-11-23T16:30:00.000Z"),
      ActionExample("normalize-timestamp", "Convert to ISO 8601 UTC", "1795451400", "2026-11-23T16:30:00.000Z"),
      ActionExample("normalize-timestamp", "Treat as UTC", "2026-11-23 18:30", "2026-11-23T18:30:00.000Z"),
  };
}

std::vector<ProviderActionDraft> NormalizeTimestampAction::suggest(const ActionInput& input) const {
  if (!has_timestamp_signal(input)) return {};
  const std::string_view t = trim(input.text);
  std::string_view label = "Convert to ISO 8601 UTC";
  if (!is_unix_epoch(t)) {
    const std::optional<ParsedTimestamp> parsed = parse_iso_datetime(t);
    // Text already in UTC gets no offer, nor does a date alone, which doesn't parse as a
    // date-time.
    if (!parsed || parsed->zone == TimestampZone::Utc) return {};
    if (parsed->zone == TimestampZone::None) label = "Treat as UTC";
  }
  return one_draft("normalize-timestamp", label, 40, false);
}

std::expected<TransformOutput, std::string> NormalizeTimestampAction::transform(std::string_view,
                                                                                const ActionInput& input) const {
  const std::string_view t = trim(input.text);
  std::optional<std::int64_t> instant;
  if (UNIX_S_RE.is_match(t)) {
    if (const auto v = parse_i64(t)) instant = *v * 1000;
  } else if (UNIX_MS_RE.is_match(t)) {
    instant = parse_i64(t);
  } else if (ISO_DATE_RE.is_match(t)) {
    // Tested before the date-time parse, which would fail and attach the error note to a plain
    // date.
    return unchanged(t);
  } else if (const auto parsed = parse_iso_datetime(t)) {
    instant = parsed->instant;
  }
  if (!instant) return with_note(std::string(input.text), "normalize-timestamp: could not parse timestamp");
  return TransformOutput{iso_from_epoch_ms(*instant), {}};
}

}  // namespace tervo::engine::actions::normalize_timestamp
