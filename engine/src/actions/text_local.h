// Text helpers of the line, character and conversion actions: UTF-8
// walking, Unicode properties and case mapping, trimming, the line
// convention, and draft and note building. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/regex.h"
#include "engine/src/core/types.h"

namespace tervo::engine::actions::text_local {

// Decodes the character at `i` and moves `i` past it. A byte that does not
// start a valid sequence decodes as U+FFFD and moves one byte on.
char32_t next_char(std::string_view text, std::size_t& i);
// Decodes the character that ends at `i` and moves `i` to its start.
char32_t prev_char(std::string_view text, std::size_t& i);
void append_utf8(std::string& out, char32_t c);
std::vector<char32_t> to_chars(std::string_view text);
// Number of characters (Unicode scalar values).
std::size_t char_count(std::string_view text);

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// General categories Nd, Nl and No.
bool is_numeric(char32_t c);
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_lowercase(char32_t c);
// A word character as the patterns' \w sees it: alphabetic, a mark, a
// decimal digit, connector punctuation or a join control.
bool is_word_char(char32_t c);
bool is_uppercase(char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode case mappings, locale independent.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The lines of a text: the pieces between "\n", a "\r" directly before a
// "\n" not being part of the line, no empty piece after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);

// Every match of the pattern replaced by what `f` appends for it; a copy of
// the text when the pattern did not compile.
std::string replace_each(std::string_view text, const LazyRegex& pattern,
                         const std::function<void(const Captures&, std::string&)>& f);

// The value in fixed notation with `decimals` decimals, correctly rounded,
// then without trailing zeros and without a trailing point (12.50 -> 12.5,
// 12.00 -> 12).
std::string fixed_trimmed(double value, int decimals);

bool has_signal(std::span<const FormatSignal> formats, std::string_view format, double min_confidence);

inline std::vector<ProviderActionDraft> one_draft(std::string_view action_id, std::string_view label,
                                                  std::int32_t priority, bool modifies) {
  return {ProviderActionDraft{std::string(action_id), std::string(label), priority, modifies}};
}
inline std::string_view plural(std::size_t count, std::string_view one, std::string_view many) {
  return count == 1 ? one : many;
}
inline TransformOutput unchanged(std::string_view text) { return TransformOutput{std::string(text), {}}; }
inline TransformOutput with_note(std::string text, std::string note) {
  return TransformOutput{std::move(text), {std::move(note)}};
}

}  // namespace tervo::engine::actions::text_local
