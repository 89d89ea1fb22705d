/*
 * Parses a trimmed date-time and prints its instant as a whole number. suggest asks for more than
 * transform: besides a time zone it needs a timestamp signal in the input. transform converts any
 * text that parses and names its zone, and returns other texts unchanged with a note.
 */
#include "engine/src/actions/to_unix_timestamp.h"

#include <fmt/format.h>

#include "engine/src/actions/normalize_timestamp.h"
#include "engine/src/actions/text_local.h"

namespace tervo::engine::actions::to_unix_timestamp {

using namespace text_local;
using normalize_timestamp::parse_iso_datetime;
using normalize_timestamp::ParsedTimestamp;
using normalize_timestamp::TimestampZone;

std::vector<ActionExample> ToUnixTimestampAction::examples() const {
  return {example(kInfo, "2026-11-23T16:30:00Z", "1795451400")};
}

std::vector<ProviderActionDraft> ToUnixTimestampAction::suggest(const ActionInput& input) const {
  const std::optional<ParsedTimestamp> parsed = parse_iso_datetime(trim(input.text));
  if (!parsed) return {};
  if (!normalize_timestamp::has_timestamp_signal(input)) return {};
  if (parsed->zone == TimestampZone::None) return {};
  return one_draft("to-unix-timestamp", "Convert to Unix timestamp", 39, false);
}

std::expected<TransformOutput, std::string> ToUnixTimestampAction::transform(std::string_view,
                                                                             const ActionInput& input) const {
  const std::optional<ParsedTimestamp> parsed = parse_iso_datetime(trim(input.text));
  if (!parsed) return with_note(std::string(input.text), "to-unix-timestamp: could not parse timestamp");
  if (parsed->zone == TimestampZone::None) {
    return with_note(std::string(input.text), "to-unix-timestamp: timestamp has no time zone");
  }
  // The instant counts milliseconds and is printed as it is when the text has a fraction of a
  // second.
  std::int64_t value = parsed->instant;
  if (!parsed->fractional) {
    value = value / 1000;
    // Integer division truncates toward zero, so a negative remainder needs one step down: -1500 /
    // 1000 gives -1, which becomes -2.
    if (parsed->instant % 1000 != 0 && parsed->instant < 0) --value;
  }
  return TransformOutput{fmt::format("{}", value), {}};
}

}  // namespace tervo::engine::actions::to_unix_timestamp
