// Regular expressions for the engine's patterns.
//
// Patterns are written in the dialect of Rust's regex crate and run on PCRE2
// (UTF, UCP, DOLLAR_ENDONLY, LF newlines, JIT); regex_translate.h rewrites
// them into PCRE2 syntax with Rust's meaning (Unicode \s \w \b, `(?-u:\b)`,
// `(?mR:$)`, verbose mode, class set operations, ...). Constructs Rust
// rejects (look-around, back-references, ...) fail to compile.
// Offsets are byte offsets into the UTF-8 subject; an invalid UTF-8 sequence
// in a subject matches nothing (not even `.` or a negated class).
//
// Match iteration follows the Rust crate: after a match [s, e) the next
// search starts at e; an empty match at the end of the previous match is
// skipped and the search moves on by one character.
//
// A search that hits PCRE2's match or depth limit counts as no match and is
// logged once per pattern.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervo::engine {

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - start; }
};

// One match with its capture groups (group 0 is the whole match).
class Captures {
 public:
  std::size_t group_count() const { return groups_.size(); }
  // Absent when the group did not take part in the match.
  std::optional<Span> group(std::size_t i) const;
  std::optional<Span> named(std::string_view name) const;
  std::string_view text(std::size_t i) const;  // empty when absent
  std::string_view named_text(std::string_view name) const;
  Span whole() const { return group(0).value_or(Span{}); }

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::optional<Span>> groups_;
  std::shared_ptr<const void> names_;  // the pattern's name table
};

class Regex {
 public:
  // Translates and compiles; the error text is PCRE2's message with the offset.
  static std::optional<Regex> compile(std::string_view pattern, std::string* error = nullptr);

  // Translation alone, exposed for tests: the PCRE2 pattern, or an error
  // text with the offset into the Rust pattern.
  static std::expected<std::string, std::string> translate(std::string_view rust_pattern);

  bool is_match(std::string_view subject, std::size_t start = 0) const;
  // Leftmost-first match at or after `start`; the text before `start` is
  // visible to look-behind, \b and anchors. A start inside a UTF-8 sequence is
  // rounded up to the next character boundary.
  std::optional<Span> find(std::string_view subject, std::size_t start = 0) const;
  std::optional<Captures> captures(std::string_view subject, std::size_t start = 0) const;
  // The same into `caps`, whose storage is reused (a scan that reads the
  // groups of many matches allocates once); false, and `caps` unspecified,
  // when nothing matches.
  bool captures_into(std::string_view subject, std::size_t start, Captures& caps) const;

  // Every non-overlapping match, in order (Rust iteration rule).
  std::vector<Span> find_all(std::string_view subject) const;
  std::size_t count(std::string_view subject) const;
  // Calls `f` per match; returning false stops the iteration.
  void for_each(std::string_view subject, const std::function<bool(const Captures&)>& f) const;

  // Replaces every match; "$1", "${1}", "$name", "${name}" refer to groups and
  // "$$" is a literal dollar sign (Rust's replacement syntax).
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

  // The pattern as given (Rust dialect).
  const std::string& pattern() const;
  // Capture groups including group 0, like Captures::group_count().
  std::size_t group_count() const;
  // The number of a named group, for callers that read it from many matches.
  std::optional<std::size_t> group_index(std::string_view name) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// A process-wide pattern compiled once, on first use, safely from any number
// of threads. A pattern that fails to compile never matches and replaces
// nothing; no error is reported.
class LazyRegex {
 public:
  // `pattern` must outlive the object (a string literal).
  explicit LazyRegex(std::string_view pattern) : pattern_(pattern) {}
  // Patterns assembled at first use (alternations from tables).
  explicit LazyRegex(std::function<std::string()> builder);

  // Null when the pattern did not compile.
  const Regex* get() const;
  bool ok() const { return get() != nullptr; }

  bool is_match(std::string_view subject, std::size_t start = 0) const;
  std::optional<Span> find(std::string_view subject, std::size_t start = 0) const;
  std::optional<Captures> captures(std::string_view subject, std::size_t start = 0) const;
  bool captures_into(std::string_view subject, std::size_t start, Captures& caps) const;
  std::vector<Span> find_all(std::string_view subject) const;
  std::size_t count(std::string_view subject) const;
  void for_each(std::string_view subject, const std::function<bool(const Captures&)>& f) const;
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  std::string_view pattern_;
  std::function<std::string()> builder_;
  mutable std::once_flag once_;
  mutable std::optional<Regex> regex_;
};

// Escapes text so that it matches literally inside a pattern.
std::string regex_escape(std::string_view text);

}  // namespace tervo::engine
