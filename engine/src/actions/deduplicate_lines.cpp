/*
 * A line is dropped when an equal line came before it and is_exempt does not protect it. dedupe
 * builds the shortened text and the count, while has_duplicate_line makes the same test but stops
 * at the first hit and builds nothing, which is enough for suggest. Both must split lines and
 * strip "\r" alike, or the action could be offered where transform removes nothing. Their sets
 * hold views into the input, which must stay unchanged during the call.
 */
#include "engine/src/actions/deduplicate_lines.h"

#include <unordered_set>

#include <fmt/format.h>

#include "engine/src/actions/text_local.h"

namespace tervo::engine::actions::deduplicate_lines {

using namespace text_local;

namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

std::string_view strip_blanks(std::string_view s) {
  while (!s.empty() && is_blank_char(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank_char(s.back())) s.remove_suffix(1);
  return s;
}

// Lines that may repeat by design: blank lines, headings, code fences, rules
// and table separator rows.
bool is_exempt(std::string_view piece) {
  const std::string_view content = strip_blanks(piece);
  if (content.empty()) return true;
  std::size_t hashes = 0;
  while (hashes < content.size() && content[hashes] == '#') ++hashes;
  // "# Title" counts as a heading; "#tag", a bare "#" and seven hashes do not.
  if (hashes >= 1 && hashes <= 6 && hashes < content.size() && is_blank_char(content[hashes])) return true;
  if (content.size() >= 3 && (content.starts_with("```") || content.starts_with("~~~"))) return true;
  const char first = content[0];
  if (first == '*' || first == '-' || first == '=' || first == '_') {
    // Counts the marks after the first, so `more >= 2` asks for three in total: "- - -" is exempt,
    // "--" is not.
    std::size_t more = 0;
    bool same = true;
    for (char c : content.substr(1)) {
      if (is_blank_char(c)) continue;
      ++more;
      same = same && c == first;
    }
    if (same && more >= 2) return true;
  }
  // "|:--|---|" passes, while "| a --- b |" fails at its first letter. A plain "---" has already
  // returned above.
  if (content.find('|') != std::string_view::npos && content.find("---") != std::string_view::npos) {
    bool only = true;
    for (char c : content) only = only && (c == '|' || c == '-' || c == ':' || is_blank_char(c));
    if (only) return true;
  }
  return false;
}

// The lines of a text without its final line break, each without its "\r".
std::vector<std::string_view> pieces_of(std::string_view text, bool final_break) {
  // Only one line feed goes, so "a\n\n" still yields "a" and an empty line.
  if (final_break) text.remove_suffix(1);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Pushes at least one piece even for empty text, which keeps `pieces.back()` below valid.
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    std::string_view piece = text.substr(start, nl - start);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    pieces.push_back(piece);
    start = nl + 1;
  }
  // The "\r" of a CRLF text's last line goes too, so that it compares equal
  // to the earlier lines.
  if (final_break && pieces.back().ends_with('\r')) pieces.back().remove_suffix(1);
  return pieces;
}

}  // namespace

DedupeResult dedupe(std::string_view text) {
  const bool final_break = text.ends_with('\n');
  const std::vector<std::string_view> pieces = pieces_of(text, final_break);
  std::unordered_set<std::string_view> seen;
  DedupeResult result;
  std::size_t kept = 0;
  for (const std::string_view piece : pieces) {
    // The exemption is tested first, so exempt lines never enter the set. Other lines are compared
    // whole, indentation included: "a" and " a" are different lines.
    if (!is_exempt(piece) && !seen.insert(piece).second) continue;
    // The separator depends on the count and not on `result.text` being empty, since the first
    // kept line may itself be empty.
    if (kept++ > 0) result.text += '\n';
    result.text += piece;
  }
  if (final_break) result.text += '\n';
  result.removed = pieces.size() - kept;
  return result;
}

std::vector<ActionExample> DeduplicateLinesAction::examples() const {
  return {example(kInfo, "apple\nbanana\napple\ncherry\nbanana", "apple\nbanana\ncherry")};
}

bool has_duplicate_line(std::string_view text) {
  // The pieces of `pieces_of`, one by one.
  const bool final_break = text.ends_with('\n');
  if (final_break) text.remove_suffix(1);
  std::unordered_set<std::string_view> seen;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A last line without a line feed keeps its "\r", just as in pieces_of.
    if ((nl != std::string_view::npos || final_break) && piece.ends_with('\r')) piece.remove_suffix(1);
    if (!is_exempt(piece) && !seen.insert(piece).second) return true;
    if (nl == std::string_view::npos) return false;
    start = nl + 1;
  }
}

std::vector<ProviderActionDraft> DeduplicateLinesAction::suggest(const ActionInput& input) const {
  if (has_signal(input.formats, "code", 0.5)) return {};
  if (!has_duplicate_line(input.text)) return {};
  return one_draft("deduplicate-lines", "Deduplicate lines", 15, false);
}

std::expected<TransformOutput, std::string> DeduplicateLinesAction::transform(std::string_view,
                                                                              const ActionInput& input) const {
  DedupeResult r = dedupe(input.text);
  // Hands over the input and not the rebuilt text, in which CRLF breaks have become "\n".
  if (r.removed == 0) return unchanged(input.text);
  return with_note(std::move(r.text),
                   fmt::format("Removed {} duplicate {}", r.removed, plural(r.removed, "line", "lines")));
}

}  // namespace tervo::engine::actions::deduplicate_lines
