// The one text fold of the history's case-insensitive comparisons (search,
// source names, collection names), and the two SQL functions that apply it
// inside SQLite:
//
// - each character becomes its full, unconditional Unicode lowercase mapping
//   (one to three characters), except that final sigma becomes sigma;
// - characters below U+00C0 other than A-Z stay as they are;
// - accents are kept and nothing is normalised, so a composed and a
//   decomposed letter fold to different texts.
//
// SQL:
//   tervo_fold(x)             the fold of a TEXT value; NULL for any other type
//   tervo_contains(hay, nee)  1 when the fold of TEXT `hay` contains TEXT `nee`
//                             byte for byte (the needle is not folded: callers
//                             bind a folded needle), else 0; 1 for an empty
//                             needle. Never NULL.
// Text that is not valid UTF-8 is read with U+FFFD for each bad sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/src/database/sqlite.h"

namespace tervo::search_fold {

// Appends the fold of one character (a Unicode scalar value) as UTF-8.
void push_folded(char32_t c, std::string& out);

// Appends the fold of a valid UTF-8 text.
void fold_append(std::string_view text, std::string& out);

// The fold of a valid UTF-8 text.
std::string fold(std::string_view text);

// The fold of any byte string: ill-formed sequences read as U+FFFD first.
std::string fold_lossy(std::string_view text);

// Whether the fold of `haystack` (any bytes, read as lossy UTF-8) contains
// `needle`. Folds at most 65,536 bytes at a time and stops at the first match.
bool folded_contains(std::string_view haystack, std::string_view needle);

// Installs "tervo_fold" (one argument) and "tervo_contains" (two) on a
// connection, both UTF-8 and deterministic. The first failure is given back
// and the second registration is then not attempted. (`register` itself is a
// reserved word in C++.)
sqlite::Result<void> register_functions(sqlite::Connection& conn);

// The size of the pieces in which tervo_contains folds a long haystack.
inline constexpr std::size_t kFoldChunk = 65536;

}  // namespace tervo::search_fold
