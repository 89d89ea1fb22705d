/*
 * Strips the leading blanks that the non-blank lines of a text have in common. unindent reads the
 * text twice through for_each_line, first to find the prefix and then to cut it, and returns
 * nothing when no prefix can be removed. suggest runs the full removal just to learn whether it
 * succeeds; transform runs it again and words the note from the prefix.
 */
#include "engine/src/actions/unindent.h"

#include <fmt/format.h>

#include "engine/src/actions/text_local.h"

namespace tervo::engine::actions::unindent {

using namespace text_local;

namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

std::string_view leading_blanks(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && is_blank_char(line[n])) ++n;
  return line.substr(0, n);
}

bool is_blank_line(std::string_view line) { return leading_blanks(line).size() == line.size(); }

}  // namespace

namespace {

// The \r is kept apart so that the blank test ignores it and the output can put it back, which
// keeps mixed line ends as they were.
struct Line {
  std::string_view body;
  bool cr = false;
};

// Calls `f` with each line of `text` (split at "\n", the "\r" before it
// noted apart) until it answers false.
template <typename F>
void for_each_line(std::string_view text, F f) {
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    Line line{piece, piece.ends_with('\r')};
    if (line.cr) line.body.remove_suffix(1);
    if (!f(line)) return;
    if (nl == std::string_view::npos) return;
    start = nl + 1;
  }
}

}  // namespace

std::optional<UnindentResult> unindent(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return std::nullopt;
  const bool final_break = text.ends_with('\n');
  // With the final break left in, for_each_line would report an extra empty line; the break is put
  // back at the end.
  if (final_break) text.remove_suffix(1);

  // The common prefix of the non-blank lines, read line by line: the first
  // line without it settles the answer.
  std::size_t count = 0;
  std::optional<std::string_view> prefix;
  std::size_t non_blank = 0;
  bool none = false;
  for_each_line(text, [&](const Line& line) {
    ++count;
    if (is_blank_line(line.body)) return true;
    ++non_blank;
    const std::string_view lead = leading_blanks(line.body);
    if (!prefix) {
      prefix = lead;
    } else {
      std::size_t n = 0;
      while (n < prefix->size() && n < lead.size() && (*prefix)[n] == lead[n]) ++n;
      // Characters are compared one by one, so a tab never matches a space. Leads of 4 and 8
      // spaces leave a prefix of 4.
      prefix = prefix->substr(0, n);
    }
    none = prefix->empty();
    return !none;
  });
  // At least two non-blank lines are required, so the prefix is set when it is read below.
  if (none || count < 2 || non_blank < 2) return std::nullopt;

  UnindentResult result;
  result.prefix = std::string(*prefix);
  result.lines = non_blank;
  bool first = true;
  for_each_line(text, [&](const Line& line) {
    if (!first) result.text += '\n';
    first = false;
    // Each non-blank line starts with the prefix, so substr stays in range. Blank lines lose all
    // their blanks, even those beyond the prefix.
    if (!is_blank_line(line.body)) result.text += line.body.substr(prefix->size());
    if (line.cr) result.text += '\r';
    return true;
  });
  if (final_break) result.text += '\n';
  return result;
}

std::vector<ActionExample> UnindentAction::examples() const {
  return {example(kInfo, "    def run():\n        return 1", "def run():\n    return 1")};
}

std::vector<ProviderActionDraft> UnindentAction::suggest(const ActionInput& input) const {
  if (!unindent(input.text)) return {};
  return one_draft("unindent", "Remove leading indentation", 47, true);
}

std::expected<TransformOutput, std::string> UnindentAction::transform(std::string_view,
                                                                      const ActionInput& input) const {
  std::optional<UnindentResult> r = unindent(input.text);
  if (!r) return unchanged(input.text);
  const std::size_t n = r->prefix.size();
  const std::size_t c = r->lines;
  const std::string_view lines_word = plural(c, "line", "lines");
  std::string note;
  // The prefix is not empty here, so no tab means spaces only. A mix gets no number, since neither
  // unit would fit.
  if (r->prefix.find('\t') == std::string::npos) {
    note = fmt::format("Removed {} leading {} from {} {}", n, plural(n, "space", "spaces"), c, lines_word);
  } else if (r->prefix.find(' ') == std::string::npos) {
    note = fmt::format("Removed {} leading {} from {} {}", n, plural(n, "tab", "tabs"), c, lines_word);
  } else {
    note = fmt::format("Removed leading indentation from {} {}", c, lines_word);
  }
  return with_note(std::move(r->text), std::move(note));
}

}  // namespace tervo::engine::actions::unindent
