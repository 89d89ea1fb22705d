/*
 * Reduces a window title to a file name by narrowing it in steps: drop the directory part, split
 * at separators, clean each piece and take the first that looks like a file. Patterns are fetched
 * through LazyRegex, and a step whose pattern did not compile is skipped rather than failing. The
 * text helpers use ICU for non-ASCII white space and lower-casing.
 */
#include "engine/src/context/window_title.h"

#include <array>
#include <vector>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tervo::engine::context {

const LazyRegex MODIFIED_MARKER_RE{R"(^[●•*]\s*)"};
const LazyRegex LINE_SUFFIX_RE{R"([:(][0-9][0-9,:]*\)?$)"};
// White space is required after the separator but not before it, so "my-file.txt" stays whole.
const LazyRegex SEPARATOR_SPLIT_RE{R"(\s*[-—–|•]\s)"};

namespace text_detail {

bool is_white_space(UChar32 c) {
  // The ASCII ones without a property lookup: tab to carriage return, space.
  if (c >= 0 && c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  // ICU's U8_NEXT and U8_PREV report an ill-formed sequence as a negative value, which must not
  // reach the property lookup.
  return c >= 0 && u_isUWhiteSpace(c);
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim_white_space(std::string_view text) {
  // Unsigned bytes are needed for the ASCII tests: as signed chars, bytes from 0x80 up could be
  // negative and pass as below 0x80.
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    if (s[begin] < 0x80) {  // ASCII, the common case, byte by byte
      if (!is_white_space(s[begin])) break;
      ++begin;
      continue;
    }
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    // `begin` moves only after this check, so the first character that is not white space stays in
    // the result.
    if (!is_white_space(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    if (s[end - 1] < 0x80) {
      if (!is_white_space(s[end - 1])) break;
      --end;
      continue;
    }
    std::int32_t prev = end;
    UChar32 c = 0;
    // Bounded by `begin`, so stepping back cannot enter the part already trimmed.
    U8_PREV(s, begin, prev, c);
    if (!is_white_space(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr,
                            status);
  // If ICU fails, the caller gets the text with its case unchanged.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace text_detail

namespace window_title_detail {

std::string replace_first_then_trim(const LazyRegex& re, std::string_view text) {
  if (const Regex* compiled = re.get()) {
    if (auto span = compiled->find(text)) {
      std::string removed;
      removed.reserve(text.size() - span->size());
      removed.append(text.substr(0, span->start));
      removed.append(text.substr(span->end));
      return std::string(text_detail::trim_white_space(removed));
    }
  }
  return std::string(text_detail::trim_white_space(text));
}

std::string clean_candidate(std::string_view piece) {
  // Trimming comes first because the suffix pattern is anchored at the end. "● main.py:42 "
  // becomes "● main.py:42", then "● main.py", then "main.py".
  const std::string without_line = replace_first_then_trim(LINE_SUFFIX_RE, text_detail::trim_white_space(piece));
  return replace_first_then_trim(MODIFIED_MARKER_RE, without_line);
}

bool looks_like_a_file(std::string_view candidate) {
  const auto dot = candidate.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < candidate.size()) return true;
  // Compared with the lower-cased candidate, so entries must be lower case.
  static constexpr std::array<std::string_view, 6> kBuildFiles = {"gemfile",  "podfile",    "makefile",
                                                                  "rakefile", "dockerfile", "vagrantfile"};
  const std::string lower = text_detail::to_lower(candidate);
  for (const auto name : kBuildFiles) {
    if (lower == name) return true;
  }
  return false;
}

}  // namespace window_title_detail

std::string extract_filename(std::string_view title) {
  using window_title_detail::clean_candidate;
  using window_title_detail::looks_like_a_file;

  const auto slash = title.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? title : title.substr(slash + 1);

  const Regex* separator = SEPARATOR_SPLIT_RE.get();
  if (separator == nullptr) return clean_candidate(last);

  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (const Span& span : separator->find_all(last)) {
    pieces.push_back(last.substr(from, span.start - from));
    from = span.end;
  }
  // The rest after the last separator is added even when empty, so `pieces` has at least one entry
  // and front() is valid.
  pieces.push_back(last.substr(from));

  // The first file-like piece wins. "• main.py — demo" splits into "", "main.py" and "demo", and
  // the empty piece is passed over.
  for (const auto piece : pieces) {
    std::string candidate = clean_candidate(piece);
    if (looks_like_a_file(candidate)) return candidate;
  }
  return clean_candidate(pieces.front());
}

}  // namespace tervo::engine::context
