// Helpers shared by the text actions: the catalogue base of a provider,
// signal and entity tests, JSON reading with the actions' options, and span
// splicing, on top of the text helpers of text_local.h.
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

#include "base/json.h"
#include "engine/src/actions/text_local.h"
#include "engine/src/core/interfaces.h"
#include "engine/src/core/types.h"

namespace tervo::engine::actions {

// The text helpers: UTF-8 walking, Unicode trimming and case mapping, the
// line convention, drafts and notes.
using text_local::append_utf8;
using text_local::has_signal;
using text_local::is_white_space;
using text_local::next_char;
using text_local::one_draft;
using text_local::plural;
using text_local::split_lines;
using text_local::to_lower;
using text_local::to_upper;
using text_local::trim;
using text_local::unchanged;
using text_local::with_note;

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

// Offset 0 and the text's length count as boundaries; a larger offset does not.
bool is_char_boundary(std::string_view text, std::size_t offset);

// Whether the text is empty or all Unicode White_Space.
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

// ---------------------------------------------------------------------------
// Signals and entities

// Whether a format signal of that format exists, whatever its confidence.
bool has_format(std::span<const FormatSignal> formats, std::string_view format);
// A "json" signal of confidence 0.95 or more.
inline bool has_json_signal(std::span<const FormatSignal> formats) { return has_signal(formats, "json", 0.95); }
// A "code" signal of confidence 0.5 or more.
inline bool has_code_signal(std::span<const FormatSignal> formats) { return has_signal(formats, "code", 0.5); }

bool has_entity(std::span<const Entity> entities, std::initializer_list<EntityType> types);
// The entities of the given types, in detection order.
std::vector<const Entity*> entities_of(std::span<const Entity> entities, std::initializer_list<EntityType> types);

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
