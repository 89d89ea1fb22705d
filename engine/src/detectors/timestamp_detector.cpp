/*
 * Matches a trimmed text against anchored patterns, from the fullest date-time down to plain
 * digits, and turns the first match into a signal of fixed confidence. The source context plays no
 * part, so recognize can be called with a text alone.
 */
#include "engine/src/detectors/timestamp_detector.h"

#include "engine/src/core/regex.h"
#include "engine/src/detectors/detector_text.h"

namespace tervo::engine::detectors {

namespace timestamp_detector {

namespace {

// Shapes only: any day up to 31 in any month, an upper-case "Z", offsets with
// their colon.
const LazyRegex ISO_DT_WITH_TZ_RE(
    R"re(^[0-9]{4}-(?:0[1-9]|1[0-2])-(?:0[1-9]|[12][0-9]|3[01])[T ](?:[01][0-9]|2[0-3]):[0-5][0-9](?::[0-5][0-9](?:[.,][0-9]+)?)?(?:Z|[+-][01][0-9]:[0-5][0-9])$)re");
// Seconds are optional, but a fraction after a point or comma needs them: "2024-01-31 10:05"
// matches, "2024-01-31 10:05.5" does not.
const LazyRegex ISO_DT_NO_TZ_RE(
    R"re(^[0-9]{4}-(?:0[1-9]|1[0-2])-(?:0[1-9]|[12][0-9]|3[01])[T ](?:[01][0-9]|2[0-3]):[0-5][0-9](?::[0-5][0-9](?:[.,][0-9]+)?)?$)re");
const LazyRegex ISO_DATE_RE(R"re(^[0-9]{4}-(?:0[1-9]|1[0-2])-(?:0[1-9]|[12][0-9]|3[01])$)re");
// Seconds from 1000000000 to 1999999999, and milliseconds.
const LazyRegex UNIX_S_RE(R"re(^1[0-9]{9}$)re");
const LazyRegex UNIX_MS_RE(R"re(^1[0-9]{12}$)re");

}  // namespace

std::optional<FormatSignal> recognize(std::string_view text) {
  const std::string_view t = trim(text);
  // Trimming comes first, so a line feed at the end does not refuse the text; one inside it does.
  if (t.empty() || contains(t, "\n")) return std::nullopt;
  if (ISO_DT_WITH_TZ_RE.is_match(t)) return make_signal("timestamp", FormatCategory::Text, 1.0, true);
  if (ISO_DT_NO_TZ_RE.is_match(t)) return make_signal("timestamp", FormatCategory::Text, 0.9, true);
  if (ISO_DATE_RE.is_match(t)) return make_signal("timestamp", FormatCategory::Text, 0.8, true);
  // Lengths between the two, eleven or twelve digits, match neither pattern.
  if (UNIX_S_RE.is_match(t) || UNIX_MS_RE.is_match(t)) {
    return make_signal("timestamp", FormatCategory::Text, 0.85);
  }
  return std::nullopt;
}

}  // namespace timestamp_detector

std::optional<FormatSignal> TimestampDetector::detect(const DetectInput& input) const {
  return timestamp_detector::recognize(input.text);
}

}  // namespace tervo::engine::detectors
