#include "engine/src/extractors/common.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "engine/src/text/text_scan.h"

namespace tervo::engine::extractors {

namespace ts = text_scan;

EntityAttributes attributes(std::string_view subtype, std::string_view format, std::string_view platform) {
  EntityAttributes a;
  if (!subtype.empty()) a.subtype = std::string(subtype);
  if (!format.empty()) a.format = std::string(format);
  if (!platform.empty()) a.platform = std::string(platform);
  return a;
}

void scan(std::string_view text, const LazyRegex& re, const std::function<std::size_t(const Captures&)>& on_match) {
  if (!re.ok()) return;
  std::size_t p = 0;
  while (p <= text.size()) {
    const auto m = re.captures(text, p);
    if (!m) break;
    p = on_match(*m);
  }
}

namespace {

// One entity of `value` at `position`; the attributes, when given, carry the
// length of the match's prefix.
Entity entity_of(std::string_view value, Position position, EntityType type, const AttributesBox& attributes,
                 std::optional<std::size_t> prefix_end) {
  Entity e;
  e.type = type;
  e.value = std::string(value);
  e.position = position;
  if (attributes) {
    e.attributes = attributes;
    if (prefix_end) e.attributes.edit().prefix_end = prefix_end;
  }
  return e;
}

}  // namespace

namespace {

// The entities of every match of `re`, with the spans kept as `Offset`s in
// between. The spans are gathered first and the entities made in one
// allocation of the exact size. A text can hold a hundred thousand matches,
// and each page a fresh capture touches costs a fault: the spans are small
// and go in fixed blocks, written once and never moved, rather than in a
// vector that grows by copying.
template <typename Offset>
std::vector<Entity> match_all_with_offsets(std::string_view text, const LazyRegex& re, EntityType type,
                                           const AttributesBox& attributes) {
  constexpr Offset kNoPrefix = std::numeric_limits<Offset>::max();  // longer than any text of this width
  struct MatchSpan {
    Offset start;
    Offset end;
    Offset prefix_end;
  };
  constexpr std::size_t kSpansPerBlock = 4096;
  std::vector<std::unique_ptr<MatchSpan[]>> blocks;
  std::size_t count = 0;
  scan(text, re, [&](const Captures& m) {
    const Span whole = m.whole();
    Offset prefix_end = kNoPrefix;
    if (attributes) {
      if (const auto prefix = m.named("prefix")) prefix_end = static_cast<Offset>(prefix->size());
    }
    if (count % kSpansPerBlock == 0) blocks.push_back(std::make_unique_for_overwrite<MatchSpan[]>(kSpansPerBlock));
    blocks.back()[count % kSpansPerBlock] = {static_cast<Offset>(whole.start), static_cast<Offset>(whole.end),
                                             prefix_end};
    ++count;
    return std::max(whole.end, whole.start + 1);
  });
  std::vector<Entity> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const MatchSpan& span = blocks[i / kSpansPerBlock][i % kSpansPerBlock];
    const std::size_t start = span.start;
    const std::size_t end = span.end;
    std::optional<std::size_t> prefix_end;
    if (span.prefix_end != kNoPrefix) prefix_end = span.prefix_end;
    out.push_back(entity_of(text.substr(start, end - start), {start, end}, type, attributes, prefix_end));
  }
  return out;
}

}  // namespace

std::vector<Entity> match_all(std::string_view text, const LazyRegex& re, EntityType type,
                              const AttributesBox& attributes) {
  if (text.size() < std::numeric_limits<std::uint32_t>::max()) {
    return match_all_with_offsets<std::uint32_t>(text, re, type, attributes);
  }
  return match_all_with_offsets<std::size_t>(text, re, type, attributes);
}

Entity entity(const Captures& match, EntityType type, const AttributesBox& attributes) {
  std::optional<std::size_t> prefix_end;
  if (attributes) {
    if (const auto prefix = match.named("prefix")) prefix_end = prefix->size();
  }
  return entity_of(match.text(0), {match.whole().start, match.whole().end}, type, attributes, prefix_end);
}

std::vector<Captures> scan_with(const LazyRegex& re, std::string_view text) {
  std::vector<Captures> out;
  scan(text, re, [&](const Captures& m) {
    const std::size_t s = m.whole().start;
    const std::size_t e = m.whole().end;
    const std::size_t skip_one = s + 1;
    const std::size_t skip_match = std::max(s + 1, e);
    if (ts::byte_is(text, e, ts::is_ascii_digit) || (s > 0 && ts::is_ascii_digit(text[s - 1]))) {
      // A match starting inside the digit run that holds `s` follows a digit
      // and is refused alike: the search goes on after the run.
      std::size_t next = s;
      while (next < text.size() && ts::is_ascii_digit(text[next])) ++next;
      return std::min(next + 1, text.size());
    }
    std::size_t j = s;
    while (j > 0 && (text[j - 1] == '(' || text[j - 1] == '+')) --j;
    if (j > 0) {
      const char c = text[j - 1];
      if (c == '/' || c == '\\') return skip_match;
      if (ts::is_ascii_digit(c)) return skip_one;
      const bool escape = (c == 'n' || c == 'r' || c == 't') && j >= 2 && text[j - 2] == '\\';
      if (!escape && (c == '_' || ts::is_ascii_alpha(c))) return skip_match;
    }
    out.push_back(m);
    return skip_match;
  });
  return out;
}

std::vector<Entity> sort_and_drop_overlaps(std::vector<Entity> entities) {
  std::stable_sort(entities.begin(), entities.end(), [](const Entity& a, const Entity& b) {
    if (a.position.start != b.position.start) return a.position.start < b.position.start;
    return a.position.end > b.position.end;
  });
  std::vector<Entity> kept;
  kept.reserve(entities.size());
  std::size_t boundary = 0;
  for (Entity& e : entities) {
    if (e.position.start < boundary) continue;
    boundary = e.position.end;
    kept.push_back(std::move(e));
  }
  return kept;
}

void sort_by_start(std::vector<Entity>& entities) {
  const auto by_start = [](const Entity& a, const Entity& b) { return a.position.start < b.position.start; };
  // Most lists come out of one scan already in order; the merge sort's
  // buffer would copy every entity for nothing.
  if (std::is_sorted(entities.begin(), entities.end(), by_start)) return;
  std::stable_sort(entities.begin(), entities.end(), by_start);
}

Entity phone_entity(std::string_view text, Span match) {
  const std::string_view value = text.substr(match.start, match.size());
  auto opens = static_cast<std::size_t>(std::count(value.begin(), value.end(), '('));
  auto closes = static_cast<std::size_t>(std::count(value.begin(), value.end(), ')'));
  std::size_t a = match.start;
  std::size_t z = match.end;
  while (opens > closes && a < z && text[a] == '(') {
    ++a;
    --opens;
  }
  while (closes > opens && z > a && text[z - 1] == ')') {
    --z;
    --closes;
  }
  // A "(" just before the match, as in "(+44) ...", whose match starts at "+".
  while (closes > opens && a > 0 && text[a - 1] == '(') {
    --a;
    ++opens;
  }
  Entity e;
  e.type = EntityType::Phone;
  e.value = std::string(text.substr(a, z - a));
  e.position = {a, z};
  return e;
}

}  // namespace tervo::engine::extractors
