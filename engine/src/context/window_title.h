// File names from window titles.
//
// Editors show the open file in their window title, decorated with a
// modified marker, a line suffix and the project or application name
// ("● main.py:42 — demo", "budget.ods - LibreOffice Calc"). extract_filename
// digs the file name out again; context resolution and the extension language
// detector read the extension from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/src/core/regex.h"

namespace tervo::engine::context {

// A leading modified marker (black circle, bullet or asterisk) and the white
// space after it.
extern const LazyRegex MODIFIED_MARKER_RE;
// A trailing line or line-and-column suffix: ":42", ":42:7", "(12,5)".
extern const LazyRegex LINE_SUFFIX_RE;
// A separator between title pieces: hyphen, em dash, en dash, vertical bar
// or bullet followed by white space, with any white space before it.
extern const LazyRegex SEPARATOR_SPLIT_RE;

// The file name the title shows, or the title's best candidate when no piece
// looks like a file (possibly empty).
std::string extract_filename(std::string_view title);

// The steps of extract_filename, visible for tests.
namespace window_title_detail {

// Trims Unicode white space, then drops a line suffix and a modified marker.
std::string clean_candidate(std::string_view piece);
// True for "main.rs", ".env", "1.2" and the well-known extension-less build
// files ("Makefile", "Dockerfile", ...); false for "readme." and "notes".
bool looks_like_a_file(std::string_view candidate);
// Removes the first match of `re` (when it compiled) and trims white space.
std::string replace_first_then_trim(const LazyRegex& re, std::string_view text);

}  // namespace window_title_detail

// Unicode helpers shared by the context modules.
namespace text_detail {

// Unicode White_Space; a negative value (a broken sequence) is none.
bool is_white_space(std::int32_t c);
// Strips leading and trailing code points with the White_Space property.
std::string_view trim_white_space(std::string_view text);
// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view text);

}  // namespace text_detail

}  // namespace tervo::engine::context
