/*
 * Converts timestamps between wall-clock and absolute time in the user's zone, with ICU supplying
 * zone rules and locale patterns. LocalClock::current builds a snapshot from the host zone and
 * environment variables, and each conversion takes one snapshot from its clock function after the
 * text has parsed. as_local searches for the one offset that makes a zoneless time real and writes
 * ISO 8601; as_readable applies the zone to a known instant and lets the locale shape the text.
 * Both give none instead of a guess when a step fails.
 */
#include "core/src/actions/local_time.h"

#include <array>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "engine/src/actions/normalize_timestamp.h"

namespace tervo::actions {
namespace {

namespace ts = engine::actions::normalize_timestamp;

constexpr std::int64_t kDayMs = 86'400'000;

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// "de_AT.UTF-8@euro" -> "de_AT"; "C" and "POSIX" -> "en_US".
std::string posix_locale(std::string value) {
  // The suffix is cut before the comparison, so "C.UTF-8" also ends up as "en_US". An unset
  // variable arrives here as empty text and gets the same default.
  if (const auto cut = value.find_first_of(".@"); cut != std::string::npos) value.resize(cut);
  if (value.empty() || value == "C" || value == "POSIX") return "en_US";
  return value;
}

// ICU answers an unknown id with a zone that behaves as GMT, so a misspelt zone does not show up
// as null.
std::unique_ptr<icu::TimeZone> zone_of(const LocalClock& clock) {
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(clock.time_zone)));
}

// The zone's whole offset from UTC, in seconds rounded down, at an instant.
std::optional<std::int64_t> offset_at(const icu::TimeZone& zone, std::int64_t instant_ms) {
  std::int32_t raw = 0;
  std::int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone.getOffset(static_cast<UDate>(instant_ms), false, raw, dst, status);
  if (U_FAILURE(status)) return std::nullopt;
  const std::int64_t ms = static_cast<std::int64_t>(raw) + dst;
  // Division truncates toward zero, so negatives are rounded by hand: -1500 ms gives -2 s, not -1.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

struct Civil {
  std::int64_t year, month, day, hour, minute, second, millis;
};

// Counts days from 1 March of year 0, so the leap day falls at the end of a year and month lengths
// follow one formula. For ms = 0, days becomes 719468, era 4, yoe 369 and doy 306; mp is 10, which
// gives 1 January, and the year is 369 + 1600 + 1 = 1970.
Civil civil_from_ms(std::int64_t ms) {
  // Rounds down so that rest is never negative: -1 ms is day -1 with 86399999 ms left.
  std::int64_t days = ms >= 0 ? ms / kDayMs : -((-ms + kDayMs - 1) / kDayMs);
  std::int64_t rest = ms - days * kDayMs;
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return Civil{year, month, day, rest / 3'600'000, rest / 60'000 % 60, rest / 1000 % 60, rest % 1000};
}

}  // namespace

// Language comes from one setting and region from the other: "en_GB" with current "de_AT" gives
// "en_AT@calendar=gregorian". An empty preference returns current as it is, with no calendar
// added.
std::string locale_identifier(std::optional<std::string_view> preferred, std::string_view current) {
  const icu::Locale now(std::string(current).c_str());
  if (!preferred || preferred->empty()) return std::string(current);
  std::string tag(*preferred);
  for (auto& c : tag) {
    if (c == '_') c = '-';
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale language = icu::Locale::forLanguageTag(tag, status);
  // Text that is not a valid BCP 47 tag goes to ICU's more lenient locale parser, in its original
  // spelling.
  if (U_FAILURE(status)) language = icu::Locale(std::string(*preferred).c_str());
  std::string id = language.getLanguage();
  if (const std::string script = language.getScript(); !script.empty()) id += "_" + script;
  std::string region = now.getCountry();
  if (region.empty()) region = language.getCountry();
  if (!region.empty()) id += "_" + region;
  // ICU calls do nothing when handed a failed status, so an error from the tag parsing must be
  // cleared first.
  status = U_ZERO_ERROR;
  std::string calendar = now.getKeywordValue<std::string>("calendar", status);
  if (U_FAILURE(status) || calendar.empty()) calendar = "gregorian";
  return fmt::format("{}@calendar={}", id, calendar);
}

LocalClock LocalClock::current() {
  LocalClock clock;
  std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString zone_id;
  if (host) host->getID(zone_id);
  zone_id.toUTF8String(clock.time_zone);
  // "Etc/Unknown" is ICU's id for a zone it could not determine.
  if (clock.time_zone.empty() || clock.time_zone == "Etc/Unknown") clock.time_zone = "UTC";

  // The first variable that is not empty wins, in the POSIX order of precedence.
  std::string current = env_text("LC_ALL");
  if (current.empty()) current = env_text("LC_TIME");
  if (current.empty()) current = env_text("LANG");
  current = posix_locale(current);
  std::optional<std::string> preferred;
  if (const auto languages = env_text("LANGUAGE"); !languages.empty()) {
    preferred = languages.substr(0, languages.find(':'));
  }
  clock.locale = locale_identifier(preferred, current);
  clock.hour_cycle = 2;  // the desktop has no forced hour cycle
  return clock;
}

std::optional<std::string> as_local(const ClockFn& clock_fn, std::string_view text) {
  const auto parsed = ts::parse_timestamp(text);
  if (!parsed || parsed->zone != ts::TimestampZone::None) return std::nullopt;
  const LocalClock clock = clock_fn();
  auto zone = zone_of(clock);
  if (!zone) return std::nullopt;
  const std::int64_t w = parsed->instant;
  std::vector<std::int64_t> candidates;
  // The parsed instant treats the wall time as if it were UTC. Sampling a day either side picks up
  // the offsets before and after a nearby clock change.
  for (std::int64_t at : {w - kDayMs, w, w + kDayMs}) {
    auto c = offset_at(*zone, at);
    if (!c) return std::nullopt;
    if (std::ranges::find(candidates, *c) == candidates.end()) candidates.push_back(*c);
  }
  std::optional<std::int64_t> fitting;
  int fits = 0;
  for (auto c : candidates) {
    // An offset fits if the zone really uses it at the instant it implies. In Berlin, 2026-03-29
    // 02:30 fits neither +1 h nor +2 h, as the hour is skipped; 2026-10-25 02:30 fits both, as it
    // is repeated. Only a single fit is accepted.
    if (offset_at(*zone, w - c * 1000) == c) {
      fitting = c;
      ++fits;
    }
  }
  if (fits != 1) return std::nullopt;
  const std::int64_t m = *fitting;
  // The written offset has hours and minutes only, so one with odd seconds, as in historical local
  // mean times, is refused instead of rounded.
  if (m % 60 != 0 || m > 86'399 || m < -86'399) return std::nullopt;
  const Civil t = civil_from_ms(w);
  if (t.year < 0 || t.year > 9999) return std::nullopt;
  // The sign is written separately, so -12600 s becomes 210 minutes and then "-03:30".
  const std::int64_t abs_minutes = (m < 0 ? -m : m) / 60;
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (parsed->fractional) out += fmt::format(".{:03}", t.millis);
  out += fmt::format("{}{:02}:{:02}", m < 0 ? '-' : '+', abs_minutes / 60, abs_minutes % 60);
  return out;
}

std::optional<std::string> as_readable(const ClockFn& clock_fn, std::string_view text) {
  const auto parsed = ts::parse_timestamp(text);
  if (!parsed || parsed->zone == ts::TimestampZone::None) return std::nullopt;
  const LocalClock clock = clock_fn();
  auto zone = zone_of(clock);
  if (!zone) return std::nullopt;
  const std::int64_t ms = parsed->instant;
  const std::int64_t s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const auto offset = offset_at(*zone, s * 1000);
  if (!offset) return std::nullopt;
  // In an ICU skeleton "j" asks for the locale's own hour style, "h" for 12 hours and "H" for 24.
  const char* hour = clock.hour_cycle == 2 ? "j" : clock.hour_cycle == 0 ? "h" : "H";
  const std::int64_t local = s + *offset;
  // Seconds are shown only when they are not zero in local time. Fractions were already dropped by
  // rounding down to s.
  const char* seconds = (local % 60 == 0) ? "" : "ss";
  const std::string skeleton = fmt::format("yMMMd{}mm{}z", hour, seconds);

  const icu::Locale locale(clock.locale.c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return std::nullopt;
  // The skeleton only names the wanted fields; the generator picks their order and punctuation for
  // the locale.
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return std::nullopt;
  // The formatter takes ownership, hence release(). zone is null from here on, so its offset had
  // to be read earlier.
  format.adoptTimeZone(zone.release());
  icu::UnicodeString written;
  format.format(static_cast<UDate>(s) * 1000.0, written);
  std::string out;
  written.toUTF8String(out);
  return out;
}

}  // namespace tervo::actions
