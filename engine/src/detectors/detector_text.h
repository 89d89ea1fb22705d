// Text helpers shared by the format detectors.
//
// Every detector works on the input with surrounding Unicode white space
// removed, cut into lines at "\n" (one "\r" before each "\n" dropped), and
// turns a sum of bonuses into a confidence the same way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/src/core/regex.h"
#include "engine/src/core/types.h"

namespace tervo::engine::detectors {

// The text without leading and trailing code points that have the Unicode
// White_Space property.
std::string_view trim(std::string_view text);
// The text without trailing White_Space code points.
std::string_view trim_end(std::string_view text);
// The text without leading White_Space code points.
std::string_view trim_start(std::string_view text);
// True when the text is empty or only White_Space.
inline bool is_blank(std::string_view text) { return trim(text).empty(); }
// True when the first code point of the text has the White_Space property.
bool starts_with_white_space(std::string_view text);

// The lines of a text: split at "\n", one "\r" before each "\n" dropped; a
// final "\n" adds no empty last line and an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// min(score, 0.95) as a whole number of hundredths, halves away from zero.
double rounded_confidence(double score);

// Whether the context's preference list holds the code.
bool prefers(const AppContext& context, ContentKind kind);
// Whether the context has a window title and the pattern matches in it.
bool title_matches(const AppContext& context, const LazyRegex& pattern);

// A signal with the given members; language and extension absent.
FormatSignal make_signal(std::string_view format, FormatCategory category, double confidence,
                         std::optional<bool> valid = std::nullopt);

// The number of non-overlapping matches of the pattern, counting stops at
// `limit` (the count a caller's scale tops out at): 0 when the pattern did
// not compile.
std::size_t count_up_to(const LazyRegex& pattern, std::string_view text, std::size_t limit);

inline bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Whether `text` holds one of the bytes of `bytes`: one pass over the text
// with a table (find_first_of searches the set once per byte of the text).
inline bool contains_any_of(std::string_view text, std::string_view bytes) {
  bool wanted[256] = {};
  for (const char c : bytes) wanted[static_cast<unsigned char>(c)] = true;
  for (const char c : text) {
    if (wanted[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

}  // namespace tervo::engine::detectors
