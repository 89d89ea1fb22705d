#include "engine/src/actions/reflow_text.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "engine/src/actions/text_local.h"

namespace tervo::engine::actions::reflow_text {

using namespace text_local;

const LazyRegex HEADING_RE(R"(^#{1,6}\s)");
const LazyRegex LIST_RE(R"(^(?:[-*+•]|\d+[.)])\s)");
const LazyRegex COLUMN_GAP_RE(R"((?:[^\s.!?:"'”’»)\]]|[^\s.!?:]["'”’»)\]]+)(?: {2,}|\t)\S)");

namespace {

bool is_word_punctuation(char32_t c) {
  switch (c) {
    case U'(':
    case U')':
    case U'[':
    case U']':
    case U'"':
    case U'\'':
    case 0x201C:
    case 0x201D:
    case 0x2018:
    case 0x2019:
    case 0x00AB:
    case 0x00BB:
    case U'.':
    case U',':
    case U';':
    case U':':
    case U'!':
    case U'?':
    case 0x2026:
      return true;
    default:
      return false;
  }
}

std::string_view strip_word_punctuation(std::string_view chunk) {
  std::size_t start = 0;
  while (start < chunk.size()) {
    std::size_t next = start;
    if (!is_word_punctuation(next_char(chunk, next))) break;
    start = next;
  }
  std::size_t end = chunk.size();
  while (end > start) {
    std::size_t begin = end;
    if (!is_word_punctuation(prev_char(chunk, begin))) break;
    end = begin;
  }
  return chunk.substr(start, end - start);
}

// The maximal runs of non-whitespace characters, in order.
std::vector<std::string_view> chunks_of(std::string_view text, std::size_t limit = SIZE_MAX) {
  std::vector<std::string_view> chunks;
  std::size_t i = 0;
  std::optional<std::size_t> start;
  while (i < text.size() && chunks.size() < limit) {
    const std::size_t at = i;
    const bool space = is_white_space(next_char(text, i));
    if (space && start) {
      chunks.push_back(text.substr(*start, at - *start));
      start.reset();
    } else if (!space && !start) {
      start = at;
    }
  }
  if (start && chunks.size() < limit) chunks.push_back(text.substr(*start));
  return chunks;
}

// Whether `text` holds at least `n` chunks (as `chunks_of` counts them).
bool has_chunks(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  bool in_chunk = false;
  for (std::size_t i = 0; i < text.size() && count < n;) {
    const bool space = is_white_space(next_char(text, i));
    if (!space && !in_chunk) ++count;
    in_chunk = !space;
  }
  return count >= n;
}

std::optional<std::string_view> first_chunk(std::string_view text) {
  const auto chunks = chunks_of(text, 1);
  if (chunks.empty()) return std::nullopt;
  return chunks[0];
}

std::size_t leading_ws_bytes(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t next = i;
    if (!is_white_space(next_char(line, next))) break;
    i = next;
  }
  return i;
}

char32_t first_char(std::string_view text) {
  std::size_t i = 0;
  return next_char(text, i);
}

char32_t last_char(std::string_view text) {
  std::size_t i = text.size();
  return prev_char(text, i);
}

// Ends with ":" after at least one character, all alphanumeric or "-".
bool is_label_word(std::string_view chunk) {
  if (chunk.size() < 2 || chunk.back() != ':') return false;
  const std::string_view body = chunk.substr(0, chunk.size() - 1);
  for (std::size_t i = 0; i < body.size();) {
    const char32_t c = next_char(body, i);
    if (!is_alphanumeric(c) && c != U'-') return false;
  }
  return true;
}

bool starts_with_label(std::string_view t) {
  const auto chunks = chunks_of(t, 2);
  if (chunks.empty()) return false;
  const std::string_view first = chunks[0];
  const char32_t c = first_char(first);
  if (!((c >= U'A' && c <= U'Z') || (c >= 0xC0 && is_uppercase(c)))) return false;
  if (is_label_word(first)) return true;
  for (std::size_t i = 0; i < first.size();) {
    const char32_t d = next_char(first, i);
    if (!is_alphanumeric(d) && d != U'-') return false;
  }
  return chunks.size() == 2 && is_label_word(chunks[1]);
}

std::size_t trimmed_end_count(std::string_view line) { return char_count(trim_end(line)); }

}  // namespace

bool is_word(std::string_view chunk) {
  const std::string_view core = strip_word_punctuation(chunk);
  if (core.empty()) return false;
  if (!is_alphabetic(first_char(core))) return false;
  for (std::size_t i = 0; i < core.size();) {
    const char32_t c = next_char(core, i);
    if (!is_alphabetic(c) && c != U'\'' && c != U'-' && c != 0x2019) return false;
  }
  return true;
}

LineRole line_role(std::string_view trimmed) {
  if (HEADING_RE.is_match(trimmed)) return LineRole::Heading;
  if (LIST_RE.is_match(trimmed)) return LineRole::ListItem;
  if (trimmed.starts_with('>')) return LineRole::Quote;
  return LineRole::Plain;
}

bool is_column_aligned(std::string_view trimmed) {
  if (trimmed.find('`') == std::string_view::npos) return COLUMN_GAP_RE.is_match(trimmed);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t tick = trimmed.find('`', start);
    if (tick == std::string_view::npos) {
      pieces.push_back(trimmed.substr(start));
      break;
    }
    pieces.push_back(trimmed.substr(start, tick - start));
    start = tick + 1;
  }
  std::string joined;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) joined += '`';
    if (k % 2 == 1 && k + 1 < pieces.size()) {
      for (std::size_t i = 0; i < pieces[k].size();) {
        const std::size_t at = i;
        const char32_t c = next_char(pieces[k], i);
        if (is_white_space(c)) {
          joined += '_';
        } else {
          joined.append(pieces[k].substr(at, i - at));
        }
      }
    } else {
      joined += pieces[k];
    }
  }
  return COLUMN_GAP_RE.is_match(joined);
}

bool reads_as_words(std::string_view trimmed) {
  if (is_column_aligned(trimmed)) return false;
  std::size_t words = 0;
  std::size_t non_words = 0;
  for (std::string_view chunk : chunks_of(trimmed)) {
    if (is_word(chunk)) {
      ++words;
      continue;
    }
    const std::string_view core = strip_word_punctuation(chunk);
    if (core.empty() || (core[0] >= '0' && core[0] <= '9')) continue;
    bool alnum = false;
    for (std::size_t i = 0; i < core.size() && !alnum;) alnum = is_alphanumeric(next_char(core, i));
    if (alnum) ++non_words;
  }
  return words >= 3 && words >= 2 * non_words;
}

bool is_rule_line(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty()) return false;
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = next_char(t, i);
    if (c != U'-' && c != U'*' && c != U'=' && c != U'_' && c != U'~' && !is_white_space(c)) return false;
  }
  return true;
}

bool breaks_mid_sentence(std::string_view prev, std::string_view cur) {
  const std::string_view a = trim(prev);
  if (a.empty()) return false;
  const char32_t last = last_char(a);
  if (!is_lowercase(last) && last != U',') return false;
  // Reading as words takes three words at least: a line of fewer chunks
  // (one character per line, say) is settled before any pattern runs.
  if (!has_chunks(a, 3)) return false;
  const std::string_view b = trim(cur);
  const std::optional<std::string_view> w = first_chunk(b);
  if (!w || !is_word(*w)) return false;
  const std::string_view core = strip_word_punctuation(*w);
  if (!is_lowercase(first_char(core))) return false;
  if (line_role(a) == LineRole::Heading || line_role(b) != LineRole::Plain) return false;
  return reads_as_words(a);
}

std::vector<ActionExample> ReflowTextAction::examples() const {
  return {example(kInfo, "This paragraph was wrapped\nat a fixed width by the\nemail client.",
                  "This paragraph was wrapped at a fixed width by the email client.")};
}

std::vector<ContentKind> ReflowTextAction::requires_target_capability() const { return {ContentKind::Prose}; }

std::vector<ProviderActionDraft> ReflowTextAction::suggest(const ActionInput& input) const {
  for (const FormatSignal& s : input.formats) {
    if (s.category != FormatCategory::Text && s.confidence >= 0.5) return {};
  }
  const std::vector<std::string_view> lines = split_lines(input.text);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string_view prev = lines[k - 1];
    const std::string_view cur = lines[k];
    if (!breaks_mid_sentence(prev, cur)) continue;
    const bool not_deeper = leading_ws_bytes(cur) <= leading_ws_bytes(prev);
    if (!not_deeper && line_role(trim(prev)) != LineRole::ListItem) continue;
    if (is_column_aligned(trim(cur))) continue;
    return one_draft("reflow-text", "Join wrapped lines", 52, false);
  }
  return {};
}

std::expected<TransformOutput, std::string> ReflowTextAction::transform(std::string_view,
                                                                        const ActionInput& input) const {
  const std::vector<std::string_view> lines = split_lines(input.text);

  // The typical wrap width: the upper median of the lengths of lines that
  // break mid-sentence.
  std::vector<std::size_t> widths;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    if (breaks_mid_sentence(lines[k - 1], lines[k])) widths.push_back(trimmed_end_count(lines[k - 1]));
  }
  std::optional<std::size_t> typical;
  if (!widths.empty()) {
    std::sort(widths.begin(), widths.end());
    typical = widths[widths.size() / 2];
  }

  std::vector<std::string> out;
  std::optional<std::string> paragraph;
  bool may_continue = false;
  std::optional<std::string_view> previous;  // the previous non-blank line, raw
  std::size_t joins = 0;

  const auto join_test = [&](std::string_view q_line, std::string_view line, std::string_view t) {
    const std::size_t q = trimmed_end_count(q_line);
    const std::size_t k = char_count(first_chunk(t).value_or(std::string_view{}));
    const bool deeper = leading_ws_bytes(line) > leading_ws_bytes(q_line);
    const bool q_is_item = line_role(trim(q_line)) == LineRole::ListItem;
    if (typical && (q + k) * 10 + 10 >= 9 * *typical) {
      if (starts_with_label(t)) return false;
      if (deeper && !q_is_item) return reads_as_words(t);
      return true;
    }
    if (deeper && !q_is_item) return false;
    return breaks_mid_sentence(q_line, line);
  };

  for (const std::string_view line : lines) {
    const std::string_view t = trim(line);
    if (t.empty()) {
      if (paragraph) {
        out.push_back(std::move(*paragraph));
        paragraph.reset();
      }
      if (!out.empty() && !out.back().empty()) out.emplace_back();
      may_continue = false;
      continue;
    }
    const LineRole role = line_role(t);
    const bool join = paragraph && may_continue && role == LineRole::Plain && previous && !is_column_aligned(t) &&
                      !is_rule_line(*previous) && !is_rule_line(line) && join_test(*previous, line, t);
    if (join) {
      *paragraph += ' ';
      *paragraph += t;
      ++joins;
      may_continue = true;
    } else {
      if (paragraph) out.push_back(std::move(*paragraph));
      paragraph = std::string(t);
      may_continue = role != LineRole::Heading;
    }
    previous = line;
  }
  if (paragraph) out.push_back(std::move(*paragraph));
  while (!out.empty() && out.back().empty()) out.pop_back();

  if (joins == 0) return unchanged(input.text);
  std::string text;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) text += '\n';
    text += out[k];
  }
  return TransformOutput{std::move(text),
                         {fmt::format("Joined {} {}", joins, plural(joins, "wrapped line", "wrapped lines"))}};
}

}  // namespace tervo::engine::actions::reflow_text
