// Conversion of the engine's UTF-8 byte offsets into UTF-16 code units, the
// unit the web front end indexes strings in.
//
// A character below U+10000 counts one unit, one at or above it two. A byte
// offset converts to the units of every character whose first byte lies
// before it: inside a character it lands on the boundary after that
// character; at or past the end it gives the text's whole UTF-16 length.
// The caller passes the very text the entities or the detection came from.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "engine/src/core/types.h"

namespace tervo::engine {

// The same entities, in the same order, with `position` and `prefix_end`
// (measured within each entity's own value) in UTF-16 code units. The text is
// decoded once for all offsets.
std::vector<Entity> entities_with_utf16_offsets(std::span<const Entity> entities, std::string_view text);

// A copy of the detection with its entities converted and `text_length` set to
// the UTF-16 length of `text`.
Detection detection_with_utf16_offsets(const Detection& detection, std::string_view text);

}  // namespace tervo::engine
