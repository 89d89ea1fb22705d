#include "engine/src/detectors/yaml_detector.h"

#include <span>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "engine/src/core/regex.h"
#include "engine/src/detectors/detector_text.h"

namespace tervo::engine::detectors {

namespace yaml_detector {

namespace {

// Group 1: the key name.
const LazyRegex KV_LINE_RE(R"re(^\s*([a-zA-Z_][a-zA-Z0-9_.-]*)\s*:)re");
// A header name such as "Content-Type" followed by a colon.
const LazyRegex HEADER_KV_LINE_RE(R"re(^\s*[A-Z][a-z]+(?:-[A-Z][a-z]+)+\s*:)re");
const LazyRegex LIST_ITEM_RE(R"re(^\s*-[ \t])re");
const LazyRegex BLOCK_SCALAR_RE(R"re((?m):\s*[|>]\s*$)re");
const LazyRegex ANCHOR_ALIAS_RE(R"re((?m)(?:^|:\s+|-\s+)[&*][a-zA-Z_][a-zA-Z0-9_]*)re");
// The Markdown detector's bold, link and code-fence tests.
const LazyRegex MD_BOLD_RE(R"re(\*\*([^\s*/][^*\n]*?[^\s*/]|[^\s*/])\*\*)re");
const LazyRegex MD_LINK_RE(R"re(\[[^\]\n]+\]\([^)\n]+\))re");
const LazyRegex MD_CODE_FENCE_RE(R"re((?m)^\s*```)re");
const LazyRegex YAML_TITLE_RE(R"re((?i)\.ya?ml\b)re");

// Whether the line, after leading white space, starts with "#".
bool is_comment_line(std::string_view line) {
  // ASCII white space byte by byte; a byte beyond ASCII before the first
  // other character leaves the answer to the Unicode trim.
  for (const char c : line) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::string_view rest = trim_start(line);
      return !rest.empty() && rest.front() == '#';
    }
    if (c != ' ' && (c < '\t' || c > '\r')) return c == '#';
  }
  return false;
}

// Whether any content line (comment lines left out) reads as Markdown. Each
// pattern needs a literal that the cheap search checks first.
bool reads_as_markdown(std::span<const std::string_view> lines) {
  for (const std::string_view line : lines) {
    if (is_comment_line(line)) continue;
    if (contains(line, "**") && MD_BOLD_RE.is_match(line)) return true;
    if (contains(line, "](") && MD_LINK_RE.is_match(line)) return true;
    if (contains(line, "```") && MD_CODE_FENCE_RE.is_match(line)) return true;
  }
  return false;
}

bool is_marker(std::string_view line, std::string_view marker) {
  return line.starts_with(marker) && trim_end(line) == marker;
}

// For each line, whether it is a "---" that really separates documents: the
// next non-blank line is missing, another marker, a "#" or "%" directive line,
// a list item or a key line.
std::vector<bool> marked_separators(std::span<const std::string_view> lines) {
  std::vector<bool> marked(lines.size(), false);
  // Walking backwards keeps the index of the next non-blank line at hand.
  std::size_t next_non_blank = lines.size();
  for (std::size_t i = lines.size(); i-- > 0;) {
    const std::string_view line = lines[i];
    if (is_marker(line, "---")) {
      bool is_marked = true;
      if (next_non_blank < lines.size()) {
        const std::string_view next = lines[next_non_blank];
        is_marked = is_marker(next, "---") || is_marker(next, "...") || next.front() == '#' || next.front() == '%' ||
                    is_list_item(next) || kv_key(next).has_value();
      }
      marked[i] = is_marked;
    }
    if (!is_blank(line)) next_non_blank = i;
  }
  return marked;
}

enum class TopLevel { Fine, Refused };

// Refuses a text with the same top-level key twice in one document, or with
// as many plain top-level lines as key lines.
TopLevel check_top_level(std::span<const std::string_view> lines, const std::vector<bool>& marked,
                         std::size_t kv_count) {
  // Key -> number of the document it was last seen in; a marked separator
  // starts a new document, which forgets the keys without clearing the map.
  std::unordered_map<std::string_view, std::size_t> seen;
  std::size_t document = 0;
  std::size_t plain = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (marked[i]) ++document;
    if (line.empty() || starts_with_white_space(line) || line.front() == '#' || line.front() == '%' ||
        is_marker(line, "---") || is_marker(line, "...") || is_list_item(line)) {
      continue;
    }
    if (auto key = kv_key(line)) {
      auto [it, inserted] = seen.try_emplace(*key, document);
      if (!inserted) {
        if (it->second == document) return TopLevel::Refused;
        it->second = document;
      }
    } else {
      ++plain;
    }
  }
  return 2 * plain >= kv_count ? TopLevel::Refused : TopLevel::Fine;
}

double key_bonus(std::size_t kv_count) {
  if (kv_count >= 5) return 0.5;
  if (kv_count >= 3) return 0.4;
  if (kv_count == 2) return 0.25;
  return 0.15;
}

}  // namespace

std::optional<std::string_view> kv_key(std::string_view line) {
  if (!contains(line, ":")) return std::nullopt;
  auto caps = KV_LINE_RE.captures(line);
  if (!caps) return std::nullopt;
  if (line.substr(caps->whole().end, 2) == "//") return std::nullopt;
  const auto key = caps->group(1);
  if (!key) return std::nullopt;
  return line.substr(key->start, key->size());
}

bool is_list_item(std::string_view line) {
  return (contains(line, "- ") || contains(line, "-\t")) && LIST_ITEM_RE.is_match(line);
}

}  // namespace yaml_detector

std::optional<FormatSignal> YamlDetector::detect(const DetectInput& input) const {
  using namespace yaml_detector;
  const std::string_view t = trim(input.text);
  if (t.empty() || t.front() == '{' || t.front() == '[') return std::nullopt;

  const std::vector<std::string_view> lines = split_lines(t);
  // Each line test needs bytes that the whole text then holds too: a test
  // whose bytes the text lacks is passed over without a look at its lines.
  if ((contains(t, "**") || contains(t, "](") || contains(t, "```")) && reads_as_markdown(lines)) return std::nullopt;
  if (json::is_valid(t)) return std::nullopt;

  const std::vector<bool> marked =
      contains(t, "---") ? marked_separators(lines) : std::vector<bool>(lines.size(), false);
  const bool may_end = contains(t, "...");
  const bool may_key = contains(t, ":");
  const bool may_list = contains(t, "- ") || contains(t, "-\t");
  bool any_marked = false;
  bool any_end_marker = false;
  std::size_t kv_count = 0;
  std::size_t list_items = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    any_marked = any_marked || marked[i];
    any_end_marker = any_end_marker || (may_end && is_marker(lines[i], "..."));
    if (may_key && kv_key(lines[i])) ++kv_count;
    if (may_list && is_list_item(lines[i])) ++list_items;
  }

  double score = any_marked ? 0.35 : 0.0;
  if (any_end_marker) score += 0.1;

  if (kv_count >= 2) {
    std::size_t headers = 0;
    for (const std::string_view line : lines) {
      if (contains(line, ":") && HEADER_KV_LINE_RE.is_match(line)) ++headers;
    }
    if (2 * headers >= kv_count) return std::nullopt;
  }
  if (kv_count >= 1) {
    if (check_top_level(lines, marked, kv_count) == TopLevel::Refused) return std::nullopt;
    score += key_bonus(kv_count);
  }
  const bool structured = any_marked || kv_count >= 1;

  if (list_items >= 3) {
    score += 0.2;
  } else if (list_items >= 1) {
    score += 0.1;
  }
  // Each pattern needs bytes that a search for them finds first.
  if (contains(t, ":") && contains_any_of(t, "|>") && BLOCK_SCALAR_RE.is_match(t)) score += 0.2;
  if (contains_any_of(t, "&*") && ANCHOR_ALIAS_RE.is_match(t)) score += 0.15;
  if (structured && title_matches(input.source, YAML_TITLE_RE)) score += 0.2;
  if (score >= 0.25 && prefers(input.source, ContentKind::Table)) score += 0.1;
  if (score < 0.25) return std::nullopt;
  return make_signal("yaml", FormatCategory::Data, rounded_confidence(score));
}

}  // namespace tervo::engine::detectors
