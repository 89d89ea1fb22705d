#include "engine/src/detectors/json_detector.h"

#include <array>
#include <string>

#include "base/json.h"
#include "engine/src/core/regex.h"
#include "engine/src/detectors/detector_text.h"

namespace tervo::engine::detectors {

namespace {

// A double-quoted string without backslashes followed by a colon.
const LazyRegex KEY_RE(R"re("[^"\\]*"\s*:)re");
// Group 1: the white space and the closing bracket after the comma.
const LazyRegex TRAILING_COMMA_BEFORE_CLOSE_RE(R"re(,(\s*[}\]]))re");
const LazyRegex TRAILING_COMMA_AT_END_RE(R"re(,\s*$)re");
const LazyRegex JSON_TITLE_RE(R"re((?i)\.json\b)re");

// The text with every comma before a closing bracket dropped, then a comma
// left at the very end.
std::string cleaned_text(std::string_view t) {
  std::string cleaned = TRAILING_COMMA_BEFORE_CLOSE_RE.replace_all(t, "$1");
  if (auto m = TRAILING_COMMA_AT_END_RE.find(cleaned)) cleaned.erase(m->start, m->size());
  return cleaned;
}

// Whether one of the repair candidates parses: the cleaned text, the text
// closed with "}" or "]", the cleaned text closed with "}" or "]". Without a
// comma the cleaned text is the text itself, and its candidates are the ones
// already tried.
bool repairs(std::string_view t) {
  std::string cleaned_storage;
  std::string_view cleaned = t;
  if (contains(t, ",")) {
    cleaned_storage = cleaned_text(t);
    cleaned = cleaned_storage;
  }
  const std::array<std::pair<std::string_view, std::string_view>, 5> candidates = {
      {{cleaned, ""}, {t, "}"}, {t, "]"}, {cleaned, "}"}, {cleaned, "]"}}};
  std::string candidate;
  candidate.reserve(t.size() + 1);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto [base, closer] = candidates[i];
    if (i >= 3 && cleaned == t) break;
    candidate.assign(base).append(closer);
    if (candidate == t) continue;
    if (json::is_valid(candidate)) return true;
  }
  return false;
}

}  // namespace

std::optional<FormatSignal> JsonDetector::detect(const DetectInput& input) const {
  const std::string_view t = trim(input.text);
  if (t.empty() || (t.front() != '{' && t.front() != '[')) return std::nullopt;
  if (json::is_valid(t)) return make_signal("json", FormatCategory::Data, 1.0, true);

  const bool has_key = KEY_RE.is_match(t);
  const bool repaired = repairs(t);
  if (!repaired && !has_key) return std::nullopt;

  const bool enclosed = (t.front() == '{' && t.back() == '}') || (t.front() == '[' && t.back() == ']');
  double score = enclosed ? 0.35 : 0.15;
  if (has_key) score += 0.2;
  if (repaired) score += 0.25;
  if (title_matches(input.source, JSON_TITLE_RE)) score += 0.2;
  if (prefers(input.source, ContentKind::Table)) score += 0.1;
  return make_signal("json", FormatCategory::Data, rounded_confidence(score), false);
}

}  // namespace tervo::engine::detectors
