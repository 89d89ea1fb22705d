// Translation of patterns written in the dialect of Rust's regex crate into
// PCRE2 syntax, for PCRE2 compiled with UTF, UCP, DOLLAR_ENDONLY,
// ALT_CIRCUMFLEX and LF newlines.
//
// What differs and how it is bridged:
// - \s is White_Space (\p{White_Space}); \w is Alphabetic, marks, decimal
//   digits, connector punctuation and the join controls; \b, \B, \<, \> and
//   \b{start|end|start-half|end-half} are look-arounds over that class.
// - (?-u:...) makes \w \d \s \b ASCII; [[:alpha:]] and the other POSIX
//   classes are always ASCII.
// - (?R) with (?m): ^ and $ also treat "\r\n" and "\r" as line ends, never
//   splitting "\r\n"; (?R) . excludes "\r" too.
// - (?x) is applied here (white space is ignored inside classes too).
// - Class set operations &&, --, ~~ and nested classes become look-aheads.
// - \x{..}, \u, \U and \v are rewritten; long property names are abbreviated.
// - Named groups become plain groups; the names are returned alongside.
// - What Rust rejects (look-around, back-references, possessive or repeated
//   quantifiers, \Z, \K, \Q...) is a syntax error.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tervo::engine {

struct RegexTranslation {
  std::string pattern;                                     // PCRE2 syntax
  std::size_t groups = 1;                                  // capture groups including group 0
  std::vector<std::pair<std::string, std::size_t>> names;  // name -> group
};

// The error text ends with "at offset N" (a byte offset into `rust_pattern`).
std::expected<RegexTranslation, std::string> translate_rust_regex(std::string_view rust_pattern);

}  // namespace tervo::engine
