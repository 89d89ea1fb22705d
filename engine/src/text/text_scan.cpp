/*
 * Decodes and rewrites UTF-8 one code point at a time, and splits a text into runs of number
 * characters so that a pattern searches only where a match is possible. The `NumberRuns`
 * constructor sorts the runs into two lists by the caller's test. `scan` then walks forward:
 * `live_around` cuts out the stretch between unusable runs, `usable_run_before` tells whether it
 * is worth searching, and the callback's answer sets the next position. Both helpers move cursors
 * that never go back, so one object serves one scan.
 */
#include "engine/src/text/text_scan.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tervo::engine::text_scan {

char32_t decode_at(std::string_view text, std::size_t i, std::size_t* length) {
  if (static_cast<unsigned char>(text[i]) < 0x80) {
    if (length != nullptr) *length = 1;
    return static_cast<unsigned char>(text[i]);
  }
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  auto at = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, at, n, c);
  if (length != nullptr) *length = static_cast<std::size_t>(at) - i;
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

char32_t decode_before(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto at = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_PREV(s, 0, at, c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Continuation bytes have the form 10xxxxxx: in "é" (C3 A9) offset 1 moves to 2, while offset 0
// stays.
std::size_t next_boundary(std::string_view text, std::size_t i) {
  while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  return i;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

Bounds trimmed_bounds(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, start, &len))) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    const char32_t c = decode_before(text, end);
    if (!is_white_space(c)) break;
    // Only white space gets this far, and a broken sequence reads as U+FFFD, which is none, so the
    // encoded length equals the bytes just read.
    end -= encode(c).size();
  }
  return {start, end};
}

std::string_view trim(std::string_view text) {
  const Bounds b = trimmed_bounds(text);
  return text.substr(b.start, b.end - b.start);
}

// Offsets into the result need not fit the input: the Kelvin sign, for one, shrinks from three
// bytes to the single byte "k".
std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    const char32_t c = decode_at(text, i, &len);
    if (c < 0x80) {
      out.push_back(static_cast<char>(u_tolower(static_cast<UChar32>(c))));
    } else {
      out += encode(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    }
    i += len;
  }
  return out;
}

std::string encode(char32_t c) {
  char buf[4];
  std::int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, static_cast<UChar32>(c), error);
  // Surrogates and values above U+10FFFF have no UTF-8 form and become U+FFFD.
  if (error) return "\xEF\xBF\xBD";
  return std::string(buf, static_cast<std::size_t>(len));
}

std::string pattern_escape(std::string_view text) {
  constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$#&-~";
  std::string out;
  out.reserve(text.size() + 4);
  for (const char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Where a regex takes the first alternative that matches, "mi" ahead of "miles" would cut the
// longer name short.
std::string longest_first_alternation(std::vector<std::string_view> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string out;
  for (const std::string_view entry : entries) {
    if (!out.empty()) out.push_back('|');
    out += pattern_escape(entry);
  }
  return out;
}

NumberRuns::NumberRuns(std::string_view text, bool (*in_run)(char32_t),
                       const std::function<bool(std::size_t, std::size_t)>& usable)
    : text_(text) {
  // Runs are kept in 32 bits: the texts read are at most a few megabytes,
  // and one beyond 4 GiB is searched in its first 4 GiB, as one run.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    usable_.push_back({0, std::numeric_limits<std::uint32_t>::max()});
    return;
  }
  // A long text gets room for the most runs it can hold (one in two bytes):
  // the lists then grow in place, touching only the memory their runs take,
  // where doubling would copy them and touch twice as much. Room never
  // written costs no memory.
  if (text.size() >= kRoomForAllRunsBytes) {
    usable_.reserve(text.size() / 2 + 1);
    unusable_.reserve(text.size() / 2 + 1);
  }
  const auto next = [&](std::size_t i, std::size_t* len) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      *len = 1;
      return static_cast<char32_t>(byte);
    }
    return decode_at(text, i, len);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    if (!in_run(next(i, &len))) {
      i += len;
      continue;
    }
    // The loop below tests this first character again, so a run is never empty; in "a 12 b" it is
    // [2, 4).
    const std::size_t start = i;
    while (i < text.size() && in_run(next(i, &len))) i += len;
    (usable(start, i) ? usable_ : unusable_)
        .push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i)});
  }
}

// With unusable runs [10, 20) and [40, 50), position 5 gives [0, 10), while position 12 moves to
// 20 and gives [20, 40).
Bounds NumberRuns::live_around(std::size_t& pos) {
  while (next_ < unusable_.size() && unusable_[next_].end <= pos) ++next_;
  // One step is enough: maximal runs never touch, so the next unusable run starts after the new
  // position.
  if (next_ < unusable_.size() && unusable_[next_].start <= pos) pos = unusable_[next_++].end;
  const std::size_t start = next_ == 0 ? 0 : unusable_[next_ - 1].end;
  const std::size_t end = next_ < unusable_.size() ? unusable_[next_].start : text_.size();
  return {start, end};
}

// A run that began before `pos` still counts, since a search can resume inside one, such as just
// after a rejected minus sign.
bool NumberRuns::usable_run_before(std::size_t pos, std::size_t end) {
  while (next_usable_ < usable_.size() && usable_[next_usable_].end <= pos) ++next_usable_;
  return next_usable_ < usable_.size() && usable_[next_usable_].start < end;
}

void NumberRuns::scan(const LazyRegex& re, const std::function<std::size_t(const Captures&, std::size_t)>& on_match) {
  std::size_t pos = 0;
  Captures caps;  // one for every match: its groups' storage is reused
  while (pos <= text_.size()) {
    const Bounds stretch = live_around(pos);
    // A match holds a number, so the stretch has none where no usable run
    // reaches past the position.
    if (usable_run_before(pos, stretch.end)) {
      // The pattern sees the stretch's ends as the text's ends, and its spans count from the
      // stretch's start, hence the base handed on.
      if (re.captures_into(text_.substr(stretch.start, stretch.end - stretch.start), pos - stretch.start, caps)) {
        // The callback may answer one byte past a match's start, which can fall inside a
        // character. Its answer must lie beyond the old position, or the same match would come
        // back forever.
        pos = next_boundary(text_, on_match(caps, stretch.start));
        continue;
      }
    }
    if (stretch.end >= text_.size()) break;
    pos = stretch.end;
  }
}

}  // namespace tervo::engine::text_scan
