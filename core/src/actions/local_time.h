// The user's clock: the system time zone, the locale to write dates in and
// the 12/24-hour preference, read afresh for every use; and the two
// conversions the local-time actions make with it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tervo::actions {

struct LocalClock {
  std::string time_zone;  // an IANA zone id ("Europe/Berlin", "UTC")
  std::string locale;     // an ICU locale id ("de_AT@calendar=gregorian")
  // 0: the user forces the 12-hour clock; 1: the 24-hour clock; 2: the locale decides.
  std::uint8_t hour_cycle = 2;

  // The host's zone (TZ, else /etc/localtime) and the locale of the
  // environment (LANGUAGE's first entry for the language, LC_ALL, LC_TIME or
  // LANG for the region and calendar). Never fails.
  static LocalClock current();
};

// "<language>[_<script>][_<region>]@calendar=<calendar>": the language and
// script of `preferred` (a BCP 47 or POSIX language tag), the region of
// `current` or else of `preferred`, and the calendar of `current`
// ("gregorian" when it names none). With no preferred language: `current`.
std::string locale_identifier(std::optional<std::string_view> preferred, std::string_view current);

using ClockFn = std::function<LocalClock()>;

// A date and time written with no zone, read as a wall-clock time of the
// clock's zone: ISO 8601 with that zone's offset ("2026-11-23T18:30:00+01:00",
// milliseconds kept when the text had them). None when the text is no such
// timestamp, or the time is skipped or repeated by a clock change.
std::optional<std::string> as_local(const ClockFn& clock, std::string_view text);

// A timestamp that names its zone (an offset, "Z" or a Unix epoch), written
// in the clock's zone and locale from the skeleton "yMMMd<hour>mm[ss]z".
std::optional<std::string> as_readable(const ClockFn& clock, std::string_view text);

}  // namespace tervo::actions
