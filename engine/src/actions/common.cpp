/*
 * Looks up signals and entities, reads and writes JSON, and rewrites spans of UTF-8 text by byte
 * offset. mask_entities builds on the rest: it selects entities, turns each into an edit and hands
 * the edits to splice_right_to_left, which skips an edit whose offsets would split a character.
 */
#include "engine/src/actions/common.h"

#include <algorithm>

#include "base/utf8.h"

namespace tervo::engine::actions {

// The two ends are settled before the text is indexed. In a text holding only the two-byte "é",
// offsets 0 and 2 are boundaries and 1 is not.
bool is_char_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  return utf8::starts_char(static_cast<unsigned char>(text[offset]));
}

bool has_format(std::span<const FormatSignal> formats, std::string_view format) {
  return std::any_of(formats.begin(), formats.end(), [&](const FormatSignal& s) { return s.format == format; });
}

bool has_entity(std::span<const Entity> entities, std::initializer_list<EntityType> types) {
  return std::any_of(entities.begin(), entities.end(),
                     [&](const Entity& e) { return std::find(types.begin(), types.end(), e.type) != types.end(); });
}

// The pointers refer to the caller's entities and are valid only as long as those stay in place.
std::vector<const Entity*> entities_of(std::span<const Entity> entities, std::initializer_list<EntityType> types) {
  std::vector<const Entity*> out;
  for (const Entity& e : entities) {
    if (std::find(types.begin(), types.end(), e.type) != types.end()) out.push_back(&e);
  }
  return out;
}

std::optional<json::Value> parse_json(std::string_view text) {
  json::ParseOptions options;
  options.max_depth = 128;
  options.duplicates = json::DuplicateKeys::LastValueFirstPos;
  // A parse error is reduced to an absent value; its details are not passed on.
  auto value = json::parse(text, options);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string json_literal(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

std::string splice_right_to_left(std::string_view text, std::vector<SpanEdit> edits) {
  // Going from the largest start down keeps the offsets of the edits still to come valid, as a
  // splice moves only the text behind it. The sort is stable so that equal starts keep their given
  // order.
  std::stable_sort(edits.begin(), edits.end(), [](const SpanEdit& a, const SpanEdit& b) { return a.start > b.start; });
  // Edits that do not overlap see the original text around them whatever the
  // order, so they can be written in one pass from the left.
  bool disjoint = true;
  // The order is descending, so edit k - 1 lies to the right of edit k. Touching spans such as 0-3
  // and 3-5 count as disjoint; 0-4 and 3-5 do not.
  for (std::size_t k = 0; k < edits.size() && disjoint; ++k) {
    if (edits[k].start > edits[k].end) disjoint = false;
    if (k > 0 && edits[k].end > edits[k - 1].start) disjoint = false;
  }
  if (disjoint) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
      // A skipped edit leaves copied where it was, so the next append carries its original text
      // along. On "abcdef", replacing 1-2 by "X" and 4-5 by nothing appends "a", "X", "cd", "" and
      // finally "f".
      if (!is_char_boundary(text, it->start) || !is_char_boundary(text, it->end)) continue;
      out.append(text.substr(copied, it->start - copied));
      out += it->replacement;
      copied = it->end;
    }
    out.append(text.substr(copied));
    return out;
  }
  std::string current(text);
  for (const SpanEdit& e : edits) {
    // Boundaries are tested against the current text because an overlapping edit may already have
    // changed its length and content.
    if (e.start > e.end || !is_char_boundary(current, e.start) || !is_char_boundary(current, e.end)) continue;
    current.replace(e.start, e.end - e.start, e.replacement);
  }
  return current;
}

std::optional<MaskedEntities> mask_entities(const ActionInput& input, std::initializer_list<EntityType> types,
                                            const std::function<std::string(const Entity&)>& replacement) {
  std::vector<const Entity*> selected = entities_of(input.entities, types);
  if (selected.empty()) return std::nullopt;
  std::vector<SpanEdit> edits;
  edits.reserve(selected.size());
  // The replacement function runs once for each selected entity, in detection order and before any
  // splicing, even for an entity whose edit is then skipped.
  for (const Entity* e : selected) edits.push_back(SpanEdit{e->position.start, e->position.end, replacement(*e)});
  MaskedEntities out{splice_right_to_left(input.text, std::move(edits)), std::move(selected)};
  std::stable_sort(out.selected.begin(), out.selected.end(),
                   [](const Entity* a, const Entity* b) { return a->position.start < b->position.start; });
  return out;
}

}  // namespace tervo::engine::actions
