#include "engine/src/detectors/markdown_detector.h"

#include <algorithm>
#include <span>

#include "engine/src/core/regex.h"
#include "engine/src/detectors/detector_text.h"

namespace tervo::engine::detectors {

namespace {

const LazyRegex CODE_FENCE_RE(R"re((?m)^[^\S\n]*```)re");
const LazyRegex IMAGE_RE(R"re(!\[[^\]\n]*\]\([^)\n]+\))re");
const LazyRegex LINK_RE(R"re(\[[^\]\n]+\]\([^)\n]+\))re");
const LazyRegex BLOCKQUOTE_RE(R"re((?m)^>[^\S\n]+\S)re");
const LazyRegex BOLD_RE(R"re(\*\*([^\s*/][^*\n]*?[^\s*/]|[^\s*/])\*\*)re");
const LazyRegex UL_LINE_RE(R"re(^[-*+][^\S\n]+\S)re");
const LazyRegex OL_LINE_RE(R"re(^[0-9]+\.[^\S\n]+\S)re");
const LazyRegex INLINE_CODE_RE(R"re(`[^`\n]+`)re");
const LazyRegex ATX_HEADING_RE(R"re((?m)^#{1,6}[^\S\n]+\S)re");
const LazyRegex HR_RE(R"re((?m)^---+[^\S\n]*$)re");
const LazyRegex ITALIC_RE(R"re(\*([^\s*/][^*\n]*?[^\s*/]|[^\s*/])\*)re");
const LazyRegex MD_EXT_RE(R"re((?i)\.(?:md|mdx|markdown)\b)re");

using Lines = std::span<const std::string_view>;

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Searches the line from its start; a match that fails the neighbour test
// sends the search on from one byte after its start.
template <typename NeighbourTest>
bool flanked_search(const LazyRegex& pattern, std::string_view line, NeighbourTest passes) {
  std::size_t from = 0;
  while (from <= line.size()) {
    const auto m = pattern.find(line, from);
    if (!m) return false;
    if (passes(line, *m)) return true;
    from = m->start + 1;
  }
  return false;
}

// Whether some line passes `test`; stops at the first that does.
template <typename Test>
bool any_line(Lines lines, Test test) {
  return std::any_of(lines.begin(), lines.end(), test);
}

// Whether at least two lines pass `test`.
template <typename Test>
bool two_lines(Lines lines, Test test) {
  std::size_t found = 0;
  for (const std::string_view line : lines) {
    if (test(line) && ++found == 2) return true;
  }
  return false;
}

bool starts_with_any(std::string_view line, std::string_view firsts) {
  return !line.empty() && firsts.find(line.front()) != std::string_view::npos;
}

bool has_link(std::string_view line) {
  return contains(line, "](") && flanked_search(LINK_RE, line, [](std::string_view l, const Span& m) {
           return m.start == 0 || l[m.start - 1] != '!';
         });
}

bool has_bold(std::string_view line) {
  const auto free_neighbour = [](char c) { return c != '/' && !is_ascii_alnum(c); };
  return contains(line, "**") && flanked_search(BOLD_RE, line, [&](std::string_view l, const Span& m) {
           return (m.start == 0 || free_neighbour(l[m.start - 1])) && (m.end >= l.size() || free_neighbour(l[m.end]));
         });
}

bool has_italic(std::string_view line) {
  return contains(line, "*") && flanked_search(ITALIC_RE, line, [](std::string_view l, const Span& m) {
           return (m.start == 0 || l[m.start - 1] != '*') && (m.end >= l.size() || l[m.end] != '*');
         });
}

// At least two inline code spans on the line; each takes two back-quotes.
bool has_two_code_spans(std::string_view line) {
  if (std::count(line.begin(), line.end(), '`') < 4) return false;
  return count_up_to(INLINE_CODE_RE, line, 2) >= 2;
}

}  // namespace

std::optional<FormatSignal> MarkdownDetector::detect(const DetectInput& input) const {
  const std::string_view t = trim(input.text);
  if (t.empty()) return std::nullopt;

  // Lines starting with "#" (after indent) are headings or comments; only
  // the heading test sees them.
  std::vector<std::string_view> content = split_lines(t);
  std::erase_if(content, [](std::string_view line) {
    const std::string_view rest = trim_start(line);
    return !rest.empty() && rest.front() == '#';
  });

  // Each line test needs bytes that the whole text then holds too: a test
  // whose bytes the text lacks is passed over without a look at its lines.
  const auto holds = [&](std::string_view bytes) { return contains(t, bytes); };
  double score = 0.0;
  if (holds("```") &&
      any_line(content, [](std::string_view l) { return contains(l, "```") && CODE_FENCE_RE.is_match(l); })) {
    score += 0.3;
  }
  if (holds("![") && any_line(content, [](std::string_view l) { return contains(l, "![") && IMAGE_RE.is_match(l); })) {
    score += 0.3;
  }
  if (holds("](") && any_line(content, has_link)) score += 0.3;
  if (holds(">") &&
      any_line(content, [](std::string_view l) { return starts_with_any(l, ">") && BLOCKQUOTE_RE.is_match(l); })) {
    score += 0.2;
  }
  if (holds("**") && any_line(content, has_bold)) score += 0.2;
  // A list item takes a marker, white space and a character at least; a
  // numbered one takes a point after its digits.
  if (contains_any_of(t, "-*+") && two_lines(content, [](std::string_view l) {
        return l.size() >= 3 && starts_with_any(l, "-*+") && UL_LINE_RE.is_match(l);
      })) {
    score += 0.15;
  }
  if (holds(".") && two_lines(content, [](std::string_view l) {
        return l.size() >= 4 && starts_with_any(l, "0123456789") && contains(l, ".") && OL_LINE_RE.is_match(l);
      })) {
    score += 0.15;
  }
  if (holds("`") && any_line(content, has_two_code_spans)) score += 0.15;
  const double base = score;

  if (holds("#") && ATX_HEADING_RE.is_match(t)) score += 0.25;
  // A heading alone does not enable the rule and italic tests.
  if (base > 0.0) {
    if (holds("---") &&
        any_line(content, [](std::string_view l) { return l.starts_with("---") && HR_RE.is_match(l); })) {
      score += 0.05;
    }
    if (holds("*") && any_line(content, has_italic)) score += 0.05;
  }
  // A window title alone never makes Markdown.
  if (score == 0.0) return std::nullopt;
  if (prefers(input.source, ContentKind::Markdown)) score += 0.1;
  if (title_matches(input.source, MD_EXT_RE)) score += 0.2;
  if (score < 0.3) return std::nullopt;
  return make_signal("markdown", FormatCategory::Markup, rounded_confidence(score));
}

}  // namespace tervo::engine::detectors
