/*
 * Removes quote markers from the starts of lines, in two passes over the text. The first pass
 * gives up on the whole text if any line starts like a quote without having a valid prefix; the
 * second rebuilds the text with the prefixes cut and the line breaks kept. Both passes ask the
 * same prefix matcher, which in turn leaves out rows framed by bars. An absent result means no
 * suggestion and an unchanged text.
 */
#include "engine/src/actions/strip_quote_prefix.h"

#include <fmt/format.h>

#include "engine/src/actions/text_local.h"

namespace tervo::engine::actions::strip_quote_prefix {

using namespace text_local;

namespace {

bool is_quote_bar(char32_t c) {
  return c == U'|' || c == 0x2502 || c == 0x2503 || c == 0x258F || c == 0x258E || c == 0x258C;
}

// U+2590 can belong to a frame but doesn't start a quote.
bool is_frame_bar(char32_t c) { return is_quote_bar(c) || c == 0x2590; }

// Wider than the characters that can start a prefix: the range holds the box-drawing and block
// characters. A line starting with a corner such as U+250C is thus a trigger without a prefix,
// which makes strip_quotes leave the whole text alone.
bool is_trigger(char32_t c) { return c == U'>' || c == U'|' || (c >= 0x2500 && c <= 0x259F); }

std::size_t skip_blanks(std::string_view line, std::size_t i) {
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

bool is_blank(std::string_view s) { return skip_blanks(s, 0) == s.size(); }

}  // namespace

bool is_framed_row(std::string_view line) {
  const std::string_view t = trim_end(line);
  if (t.empty()) return false;
  std::size_t end = t.size();
  // A row must end in a bar and hold at least two: "| a | b |" is framed, while "| a" and a lone
  // "|" can still be quotes.
  if (!is_frame_bar(prev_char(t, end))) return false;
  std::size_t bars = 0;
  for (std::size_t i = 0; i < line.size();) bars += is_frame_bar(next_char(line, i)) ? 1 : 0;
  return bars >= 2;
}

std::optional<std::size_t> match_quote_prefix(std::string_view line) {
  // Past this check a character other than a blank exists, so next_char has something to read.
  if (is_blank(line)) return std::nullopt;
  std::size_t i = skip_blanks(line, 0);
  std::size_t after = i;
  const char32_t ch = next_char(line, after);
  if (ch == U'>') {
    // Nested markers count as one prefix, with blanks allowed between them. In "> > text" end
    // moves from 1 to 3, and the one blank after it makes the prefix 4 bytes.
    std::size_t end = after;  // just past the last marker
    std::size_t j = after;
    while (true) {
      const std::size_t k = skip_blanks(line, j);
      if (k < line.size() && line[k] == '>') {
        end = k + 1;
        j = k + 1;
      } else {
        break;
      }
    }
    if (end < line.size() && line[end] == '=') return std::nullopt;
    // Takes a single blank, so deeper indentation survives: ">   x" becomes "  x".
    if (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
    return end;
  }
  if (is_quote_bar(ch)) {
    // A bar alone on its line is an empty quoted line. For other lines this test also ensures that
    // line[after] exists.
    if (!is_blank(line.substr(after))) {
      if (line[after] != ' ' && line[after] != '\t') return std::nullopt;
    }
    if (is_framed_row(line)) return std::nullopt;
    std::size_t end = after;
    if (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
    return end;
  }
  return std::nullopt;
}

std::optional<StripQuotesResult> strip_quotes(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  bool any_trigger = false;
  for (const std::string_view line : lines) {
    const std::size_t i = skip_blanks(line, 0);
    if (i == line.size()) continue;
    std::size_t probe = i;
    if (!is_trigger(next_char(line, probe))) continue;
    // All or nothing: one line that looks quoted but isn't stops the removal for the whole text.
    if (!match_quote_prefix(line)) return std::nullopt;
    any_trigger = true;
  }
  // Only a line that starts with a trigger can have a quote prefix: without
  // one nothing is stripped.
  if (!any_trigger) return std::nullopt;
  // After a shell line ending in a backslash, a ">" on the next line can be a redirection. If the
  // first line is quoted too, the pair passes.
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    if (trim_end(lines[k]).ends_with('\\') && !match_quote_prefix(lines[k]) && match_quote_prefix(lines[k + 1])) {
      return std::nullopt;
    }
  }

  const bool final_break = text.ends_with('\n');
  if (final_break) text.remove_suffix(1);
  StripQuotesResult result;
  bool any_content = false;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // The "\r" comes off before matching, because is_blank knows only spaces and tabs and a bare
    // bar followed by "\r" would look glued to a word. It is put back after the line.
    const bool cr = line.ends_with('\r');
    if (cr) line.remove_suffix(1);
    if (!first) result.text += '\n';
    first = false;
    if (const std::optional<std::size_t> prefix = match_quote_prefix(line)) {
      ++result.lines;
      const std::string_view rest = line.substr(*prefix);
      // A quoted line with nothing but blanks left becomes empty, yet still counts as stripped.
      if (!is_blank(rest)) {
        any_content = true;
        result.text += rest;
      }
    } else {
      result.text += line;
    }
    if (cr) result.text += '\r';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // Markers without any text behind them are not worth removing, so such a text counts as having
  // no quotes.
  if (!any_content) return std::nullopt;
  if (final_break) result.text += '\n';
  return result;
}

std::vector<ActionExample> StripQuotePrefixAction::examples() const {
  return {example(kInfo, "> Some text\n> more text", "Some text\nmore text")};
}

std::vector<ProviderActionDraft> StripQuotePrefixAction::suggest(const ActionInput& input) const {
  if (!strip_quotes(input.text)) return {};
  return one_draft("strip-quote-prefix", "Remove quote prefixes", 48, true);
}

std::expected<TransformOutput, std::string> StripQuotePrefixAction::transform(std::string_view,
                                                                              const ActionInput& input) const {
  std::optional<StripQuotesResult> r = strip_quotes(input.text);
  if (!r) return unchanged(input.text);
  // Moving the text out leaves r->lines intact, so the order in which the arguments are evaluated
  // doesn't matter.
  return with_note(std::move(r->text),
                   fmt::format("Removed quote prefix from {} {}", r->lines, plural(r->lines, "line", "lines")));
}

}  // namespace tervo::engine::actions::strip_quote_prefix
