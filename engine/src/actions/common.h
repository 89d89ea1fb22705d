// Small helpers shared by the text actions: UTF-8 walking, Unicode trimming
// and case mapping, the line convention, signal and entity tests, draft and
// note building, JSON reading with the actions' options, and span splicing.
//
// Everything here is a pure function; nothing keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/core/interfaces.h"
#include "engine/src/core/json.h"
#include "engine/src/core/types.h"

namespace tervo::engine::actions {

// ---------------------------------------------------------------------------
// Providers

// The catalogue facts of a provider that do not depend on the input.
struct ProviderInfo {
  std::string_view id;
  std::string_view label;  // the catalogue label
  std::string_view description;
  ActionCategory category;
  bool keeps_document;
};

// Base of the text actions: answers id, catalogue label, description,
// category and keeps_document from `Self::kInfo`. Holds no data.
template <typename Self>
class CatalogueProvider : public ActionProvider {
 public:
  std::string_view id() const final { return Self::kInfo.id; }
  std::string_view catalog_label() const final { return Self::kInfo.label; }
  std::string_view description() const final { return Self::kInfo.description; }
  ActionCategory category() const final { return Self::kInfo.category; }
  bool keeps_document() const final { return Self::kInfo.keeps_document; }
};

// A catalogue example under the provider's own action id and label.
inline ActionExample example(const ProviderInfo& info, std::string before, std::string after) {
  return ActionExample(std::string(info.id), std::string(info.label), std::move(before), std::move(after));
}

// ---------------------------------------------------------------------------
// UTF-8 and Unicode

// Decodes the character at `i` and moves `i` past it. A byte that does not
// start a valid sequence decodes as U+FFFD and moves one byte on.
char32_t next_char(std::string_view text, std::size_t& i);
// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);
// Offset 0 and the text's length count as boundaries; a larger offset does not.
bool is_char_boundary(std::string_view text, std::size_t offset);

// Unicode White_Space.
bool is_white_space(char32_t c);
// The text without Unicode White_Space at either end.
std::string_view trim(std::string_view text);
// Whether the text is empty or all Unicode White_Space.
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

// Full Unicode case mappings (one character may become several).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The lines of a text: the pieces between "\n", a "\r" directly before a
// "\n" not being part of the line, no empty piece after a final "\n" (an
// empty text has no lines).
std::vector<std::string_view> split_lines(std::string_view text);

// ---------------------------------------------------------------------------
// Signals, entities, drafts and notes

// Whether a format signal of that format exists, whatever its confidence.
bool has_format(std::span<const FormatSignal> formats, std::string_view format);
// Whether a format signal of that format has at least that confidence.
bool has_signal(std::span<const FormatSignal> formats, std::string_view format, double min_confidence);
// A "json" signal of confidence 0.95 or more.
inline bool has_json_signal(std::span<const FormatSignal> formats) { return has_signal(formats, "json", 0.95); }
// A "code" signal of confidence 0.5 or more.
inline bool has_code_signal(std::span<const FormatSignal> formats) { return has_signal(formats, "code", 0.5); }

bool has_entity(std::span<const Entity> entities, std::initializer_list<EntityType> types);
// The entities of the given types, in detection order.
std::vector<const Entity*> entities_of(std::span<const Entity> entities, std::initializer_list<EntityType> types);

inline std::vector<ProviderActionDraft> one_draft(std::string_view action_id, std::string_view label,
                                                  std::int32_t priority, bool modifies) {
  return {ProviderActionDraft{std::string(action_id), std::string(label), priority, modifies}};
}

// `one` when the count is 1, else `many`.
inline std::string_view plural(std::size_t count, std::string_view one, std::string_view many) {
  return count == 1 ? one : many;
}

inline TransformOutput unchanged(std::string_view text) { return TransformOutput{std::string(text), {}}; }
inline TransformOutput with_note(std::string text, std::string note) {
  return TransformOutput{std::move(text), {std::move(note)}};
}

// ---------------------------------------------------------------------------
// JSON

// One JSON value with surrounding white space allowed, nested at most 128
// levels, a repeated key keeping its first position and its last value.
std::optional<json::Value> parse_json(std::string_view text);
// The JSON string literal of a text.
std::string json_literal(std::string_view text);

// ---------------------------------------------------------------------------
// Rewriting spans

// One span of a text and what to put in its place.
struct SpanEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string replacement;
};

// Applies the edits the way a right-to-left rewrite of a copy does: by start
// offset, largest first (edits with equal starts in their given order), each
// splicing the current text when both of its offsets are character
// boundaries of it and skipped otherwise. Edits that do not overlap are
// applied in one linear pass with the same result.
std::string splice_right_to_left(std::string_view text, std::vector<SpanEdit> edits);

// The result of rewriting the entities of some types.
struct MaskedEntities {
  std::string text;
  // Every selected entity, spliced or skipped, by start offset ascending
  // (equal starts in detection order).
  std::vector<const Entity*> selected;
};

// Replaces each entity of the given types by `replacement` (entity) with
// splice_right_to_left; absent when the input holds no such entity.
std::optional<MaskedEntities> mask_entities(const ActionInput& input, std::initializer_list<EntityType> types,
                                            const std::function<std::string(const Entity&)>& replacement);

}  // namespace tervo::engine::actions
