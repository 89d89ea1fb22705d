/*
 * Detectors slice their input with these helpers, test it against patterns and the source context,
 * then turn a summed score into a signal. The trimming and line functions return views into the
 * caller's buffer, so that text must outlive them. Nothing here keeps state between calls.
 */
#include "engine/src/detectors/detector_text.h"

#include <cmath>
#include <cstdint>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "engine/src/context/window_title.h"

namespace tervo::engine::detectors {

std::string_view trim(std::string_view text) { return context::text_detail::trim_white_space(text); }

std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  // The leading blanks count towards the end offset: "  ab " trims to 2 bytes at offset 2, so the
  // first 4 bytes are kept.
  const auto end = static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size();
  return text.substr(0, end);
}

std::string_view trim_start(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

bool starts_with_white_space(std::string_view text) {
  if (text.empty()) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // A UTF-8 code point takes at most 4 bytes, so longer input need not be decoded, and the length
  // fits ICU's 32-bit index.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(s, i, length, c);
  return context::text_detail::is_white_space(c);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    // The start check stops an empty first line from reading before the text. A "\r" with no "\n"
    // after it stays in its line.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

// The cap applies to summed scores only: 1.1 becomes 0.95, while valid JSON passes 1.0 straight to
// make_signal.
double rounded_confidence(double score) { return std::round(std::min(score, 0.95) * 100.0) / 100.0; }

bool prefers(const AppContext& context, ContentKind kind) {
  return std::find(context.preferences.begin(), context.preferences.end(), kind) != context.preferences.end();
}

bool title_matches(const AppContext& context, const LazyRegex& pattern) {
  return context.window_title && pattern.is_match(*context.window_title);
}

std::size_t count_up_to(const LazyRegex& pattern, std::string_view text, std::size_t limit) {
  std::size_t n = 0;
  // Without this exit the first match would already be counted as 1.
  if (limit == 0) return 0;
  pattern.for_each(text, [&](const Captures&) { return ++n < limit; });
  return n;
}

FormatSignal make_signal(std::string_view format, FormatCategory category, double confidence,
                         std::optional<bool> valid) {
  FormatSignal signal;
  signal.format = std::string(format);
  signal.category = category;
  signal.confidence = confidence;
  signal.valid = valid;
  return signal;
}

}  // namespace tervo::engine::detectors
