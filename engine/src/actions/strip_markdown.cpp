/*
 * Turns Markdown into plain text by running a fixed series of pattern passes over one string, each
 * pass working on the result of the one before. Escaped characters are first parked as private-use
 * characters, so the markup passes can't mistake them for formatting, and are restored once those
 * passes are done. Suggesting and transforming both run the whole series and compare its result
 * with the trimmed input.
 */
#include "engine/src/actions/strip_markdown.h"

#include <fmt/format.h>

#include "engine/src/actions/text_local.h"

namespace tervo::engine::actions::strip_markdown {

using namespace text_local;

namespace {

const LazyRegex ESCAPE_RE(R"(\\([\\`*_{}\[\]()#+\-.!>~]))");
// Takes the fence line alone, with whatever follows the marks on it. The code between two fences
// stays and goes through the later passes like other text.
const LazyRegex FENCE_RE("(?m)^[ \\t]{0,3}(?:```|~~~).*$");
const LazyRegex IMAGE_RE(R"(!\[([^\]]*)\]\([^)]*\))");
const LazyRegex LINK_RE(R"(\[([^\]]+)\]\(\s*<?((?:[^)\s>]|\([^)\s>]*\))+)>?(?:\s+"[^"]*")?\s*\))");
const LazyRegex AUTOLINK_RE(R"(<((?:https?|ftp|mailto):[^>\s]+)>)");
const LazyRegex INLINE_CODE_RE("`([^`\\n]+)`");
const LazyRegex SETEXT_RE(R"((?m)^[ \t]{0,3}(\S[^\n]*?)[ \t]*\n[ \t]{0,3}(?:={2,}|-{2,})[ \t]*$)");
const LazyRegex HEADING_RE(R"((?m)^[ \t]{0,3}#{1,6}[ \t]+(.*?)[ \t]*#*[ \t]*$)");
const LazyRegex BLOCKQUOTE_RE(R"((?m)^[ \t]{0,3}(?:>[ \t]?)+)");
const LazyRegex HR_RE(R"((?m)^[ \t]{0,3}(?:(?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,})$)");
const LazyRegex ULIST_RE(R"((?m)^([ \t]*)[-*+][ \t]+)");
const LazyRegex OLIST_RE(R"((?m)^([ \t]*)[0-9]+[.)][ \t]+)");
// The marked text must begin and end with a non-space character, so "~~ a ~~" stays; the second
// alternative admits a single character. The asterisk patterns below follow the same rule, which
// keeps "2 * 3 * 4" whole.
const LazyRegex STRIKE_RE(R"(~~([^\s~][^~\n]*?[^\s~]|[^\s~])~~)");
const LazyRegex BOLD_ITALIC_RE(R"(\*\*\*([^\s*][^*\n]*?[^\s*]|[^\s*])\*\*\*)");
const LazyRegex BOLD_RE(R"(\*\*([^\s*][^*\n]*?[^\s*]|[^\s*])\*\*)");
const LazyRegex ITALIC_RE(R"(\*([^\s*][^*\n]*?[^\s*]|[^\s*])\*)");
const LazyRegex TRAILING_WS_RE(R"((?m)[ \t]+$)");
const LazyRegex BLANK_LINES_RE(R"(\n[ \t]*(?:\n[ \t]*){2,})");

// An escaped character is parked at this base plus its ASCII code: "\*" (0x2A) becomes U+E02A and
// comes back as "*", without the backslash.
constexpr char32_t PLACEHOLDER_BASE = 0xE000;

// Placeholders (and any other U+E000..U+E07F) back to ASCII.
std::string restore_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_char(text, i);
    if (c >= PLACEHOLDER_BASE && c <= PLACEHOLDER_BASE + 0x7F) {
      out += static_cast<char>(c - PLACEHOLDER_BASE);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace

std::string replace(std::string_view text, const LazyRegex& pattern, std::string_view replacement) {
  return pattern.replace_all(text, replacement);
}

std::string strip_markdown(std::string_view text) {
  std::string s = replace_each(text, ESCAPE_RE, [](const Captures& caps, std::string& out) {
    // ESCAPE_RE captures a single ASCII character, so its first byte is the whole character.
    append_utf8(out, PLACEHOLDER_BASE + static_cast<unsigned char>(caps.text(1)[0]));
  });
  s = replace(s, FENCE_RE, "");
  // Images go before links: LINK_RE would otherwise match inside "![a](b)" and leave "!a (b)"
  // instead of "a".
  s = replace(s, IMAGE_RE, "$1");
  s = replace_each(s, LINK_RE, [](const Captures& caps, std::string& out) {
    const std::string_view label = caps.text(1);
    const std::string_view address = caps.text(2);
    out += label;
    // "[a](b)" becomes "a (b)", while a link whose label is its own address is written once.
    if (!address.empty() && address != label) out += fmt::format(" ({})", address);
  });
  s = replace(s, AUTOLINK_RE, "$1");
  s = replace(s, INLINE_CODE_RE, "$1");
  // Runs before HR_RE, which would take a "---" underline for a rule and leave an empty line under
  // the title.
  s = replace(s, SETEXT_RE, "$1");
  s = replace(s, HEADING_RE, "$1");
  s = replace(s, BLOCKQUOTE_RE, "");
  // Runs before the list markers go: ULIST_RE would cut "* * *" to "* *", too short to be a rule.
  s = replace(s, HR_RE, "");
  s = replace(s, ULIST_RE, "$1");
  s = replace(s, OLIST_RE, "$1");
  s = replace(s, STRIKE_RE, "$1");
  // The longest run of asterisks goes first. With ITALIC_RE first, "**a**" would lose just its
  // inner pair and end as "*a*".
  s = replace(s, BOLD_ITALIC_RE, "$1");
  s = replace(s, BOLD_RE, "$1");
  s = replace(s, ITALIC_RE, "$1");
  s = restore_escapes(s);
  s = replace(s, TRAILING_WS_RE, "");
  s = replace(s, BLANK_LINES_RE, "\n\n");
  return std::string(trim(s));
}

std::vector<ActionExample> StripMarkdownAction::examples() const {
  return {example(kInfo, "## Notes\n\nSee the **final** draft on [our wiki](https://example.com/wiki).",
                  "Notes\n\nSee the final draft on our wiki (https://example.com/wiki).")};
}

std::vector<ProviderActionDraft> StripMarkdownAction::suggest(const ActionInput& input) const {
  bool markdown = false;
  for (const FormatSignal& s : input.formats) markdown = markdown || s.format == "markdown";
  if (!markdown) return {};
  if (strip_markdown(input.text) == trim(input.text)) return {};
  return one_draft("strip-markdown", "Strip Markdown", 54, false);
}

std::expected<TransformOutput, std::string> StripMarkdownAction::transform(std::string_view,
                                                                           const ActionInput& input) const {
  std::string r = strip_markdown(input.text);
  if (r == trim(input.text)) return unchanged(input.text);
  return TransformOutput{std::move(r), {}};
}

}  // namespace tervo::engine::actions::strip_markdown
