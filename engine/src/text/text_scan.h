// Small byte and code-point tests shared by the entity extractors and the
// money and measurement finders. Offsets are UTF-8 byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/regex.h"

namespace tervo::engine::text_scan {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True when `c` exists at `i` (i < size) and satisfies `test`.
template <class Test>
bool byte_is(std::string_view text, std::size_t i, Test test) {
  return i < text.size() && test(text[i]);
}

// The code point that starts at byte `i` and its length in bytes; a broken
// sequence reads as U+FFFD of length 1.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t* length = nullptr);
// The code point that ends at byte `i` (i > 0).
char32_t decode_before(std::string_view text, std::size_t i);
// `i` moved forward to the next character boundary (unchanged when on one).
std::size_t next_boundary(std::string_view text, std::size_t i);

// Unicode White_Space.
bool is_white_space(char32_t c);
// The text without leading and trailing Unicode white space, as [start, end).
struct Bounds {
  std::size_t start = 0;
  std::size_t end = 0;
};
Bounds trimmed_bounds(std::string_view text);
std::string_view trim(std::string_view text);

// Every code point mapped to its lower-case form.
std::string to_lower(std::string_view text);
// The UTF-8 form of one code point.
std::string encode(char32_t c);

// `text` with a backslash before each of \ . + * ? ( ) | [ ] { } ^ $ # & - ~
std::string pattern_escape(std::string_view text);
// The entries escaped and joined with "|", longest first by UTF-8 length;
// entries of equal length keep their order.
std::string longest_first_alternation(std::vector<std::string_view> entries);

// The stretches of a text that a number pattern has to search. Every match
// of such a pattern holds a number, and a number lies within one maximal run
// of number characters: runs that no match can use are left out, and so is
// every stretch that holds no usable run. A pattern which backtracks through
// a run from each of its positions never sees a hopeless one, and a text full
// of numbers that no currency or unit follows is not searched at all.
// Positions asked for must not decrease.
class NumberRuns {
 public:
  // From this size on a text's run lists are given their greatest size at once.
  static constexpr std::size_t kRoomForAllRunsBytes = std::size_t{1} << 16;

  // `in_run` tells the characters a number is made of; `usable(start, end)`
  // tells whether a match could use the maximal run [start, end).
  NumberRuns(std::string_view text, bool (*in_run)(char32_t),
             const std::function<bool(std::size_t, std::size_t)>& usable);

  // Searches `re`, a pattern without assertions, from position 0 on, each
  // time within the stretch around the position only. Every match goes to
  // `on_match` with the offset of the stretch its spans are relative to;
  // the answer is the position of the next search.
  void scan(const LazyRegex& re, const std::function<std::size_t(const Captures&, std::size_t base)>& on_match);

  // The number of usable runs: a guess at the number of matches, to reserve for.
  std::size_t usable_runs() const { return usable_.size(); }

 private:
  // Moves `pos` past an unusable run it lies in and answers the stretch
  // [start, end) around it that holds no unusable run.
  Bounds live_around(std::size_t& pos);
  // Whether a usable run ends after `pos` and starts before `end`.
  bool usable_run_before(std::size_t pos, std::size_t end);

  std::string_view text_;
  // A run's byte offsets: a text of a million short runs keeps two lists of them.
  struct Run {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
  };
  std::vector<Run> unusable_;
  std::vector<Run> usable_;
  std::size_t next_ = 0;
  std::size_t next_usable_ = 0;
};

}  // namespace tervo::engine::text_scan
