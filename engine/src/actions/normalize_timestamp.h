// Text action "normalize-timestamp" and the timestamp routines shared with
// "to-unix-timestamp" and the local-time host actions: reading a Unix epoch
// or an ISO 8601 date-time, and writing an ISO 8601 UTC date-time. Pure
// integer arithmetic on the proleptic Gregorian calendar in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/src/actions/common.h"
#include "engine/src/core/interfaces.h"
#include "engine/src/core/regex.h"

namespace tervo::engine::actions::normalize_timestamp {

// Unix seconds and milliseconds, 2001-09-09 to 2033-05-18.
extern const LazyRegex UNIX_S_RE;
extern const LazyRegex UNIX_MS_RE;
extern const LazyRegex ISO_DATE_RE;
// Groups: 1 year, 2 month, 3 day, 4 hour, 5 minute, 6 second, 7 fraction,
// 8 zone ("Z" or +HH:MM / -HH:MM).
extern const LazyRegex ISO_DT_RE;

enum class TimestampZone : std::uint8_t {
  None = 0,    // no zone written; the time was taken as UTC
  Utc = 1,     // "Z", or a Unix epoch
  Offset = 2,  // an explicit offset, already applied to the instant
};

struct ParsedTimestamp {
  std::int64_t instant = 0;  // milliseconds since 1970-01-01T00:00:00Z
  TimestampZone zone = TimestampZone::None;
  bool fractional = false;  // sub-second precision in the text

  friend bool operator==(const ParsedTimestamp&, const ParsedTimestamp&) = default;
};

bool is_unix_epoch(std::string_view text);
std::optional<ParsedTimestamp> parse_iso_datetime(std::string_view text);
// Days from 1970-01-01 to the given civil date (negative before it).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);
// As 2026-11-23T16:30:00.000Z.
std::string iso_from_epoch_ms(std::int64_t instant);
// A copied timestamp as the timestamp detector accepts it (confidence 0.8 or
// more): an ISO date-time, or a Unix epoch in seconds or milliseconds. A
// date alone gives nothing.
std::optional<ParsedTimestamp> parse_timestamp(std::string_view text);

// A signed decimal 64-bit integer (optional sign, then digits only).
std::optional<std::int64_t> parse_i64(std::string_view text);
// The first "timestamp" signal of confidence 0.8 or more exists.
bool has_timestamp_signal(const ActionInput& input);

class NormalizeTimestampAction final : public CatalogueProvider<NormalizeTimestampAction> {
 public:
  static constexpr ProviderInfo kInfo{"normalize-timestamp", "Convert to ISO 8601 UTC",
                                      "Convert a date or time into ISO 8601 in UTC.", ActionCategory::Format, true};

  std::vector<ActionExample> examples() const override;
  std::vector<ProviderActionDraft> suggest(const ActionInput& input) const override;
  std::expected<TransformOutput, std::string> transform(std::string_view action_id,
                                                        const ActionInput& input) const override;
};

}  // namespace tervo::engine::actions::normalize_timestamp
