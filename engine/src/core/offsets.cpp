#include "engine/src/core/offsets.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace tervo::engine {

namespace {

struct Char {
  std::size_t bytes;  // length of its UTF-8 sequence
  std::size_t units;  // UTF-16 code units
};

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The character starting at `pos`. A byte that does not start a well-formed
// sequence counts as one character of one unit on its own.
Char char_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = 1;
  std::size_t units = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    units = 2;
  } else if (lead >= 0xE0) {
    len = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC2) {
    len = 2;
  }
  if (len == 1 || pos + len > text.size()) return {1, 1};
  for (std::size_t i = 1; i < len; ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[pos + i]))) return {1, 1};
  }
  return {len, units};
}

// Walks a text once, answering ascending byte offsets.
class Utf16Counter {
 public:
  explicit Utf16Counter(std::string_view text) : text_(text) {}

  // Units of the characters whose first byte lies before `offset`; offsets
  // must come in ascending order.
  std::size_t advance_to(std::size_t offset) {
    while (pos_ < text_.size() && pos_ < offset) {
      const Char c = char_at(text_, pos_);
      pos_ += c.bytes;
      units_ += c.units;
    }
    return units_;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t units_ = 0;
};

std::size_t utf16_offset(std::string_view text, std::size_t offset) { return Utf16Counter(text).advance_to(offset); }

std::size_t utf16_length(std::string_view text) { return utf16_offset(text, text.size()); }

}  // namespace

std::vector<Entity> entities_with_utf16_offsets(std::span<const Entity> entities, std::string_view text) {
  if (entities.empty()) return {};

  // Offsets 2i and 2i+1 are entity i's start and end.
  std::vector<std::size_t> offsets;
  offsets.reserve(entities.size() * 2);
  for (const auto& e : entities) {
    offsets.push_back(e.position.start);
    offsets.push_back(e.position.end);
  }
  std::vector<std::size_t> order(offsets.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });

  std::vector<std::size_t> converted(offsets.size());
  Utf16Counter counter(text);
  for (std::size_t index : order) converted[index] = counter.advance_to(offsets[index]);

  std::vector<Entity> out;
  out.reserve(entities.size());
  for (std::size_t i = 0; i < entities.size(); ++i) {
    Entity e = entities[i];
    e.position = {converted[2 * i], converted[2 * i + 1]};
    if (e.attributes && e.attributes->prefix_end) {
      const std::size_t prefix_end = utf16_offset(e.value, *e.attributes->prefix_end);
      if (prefix_end != *e.attributes->prefix_end) e.attributes.edit().prefix_end = prefix_end;
    }
    out.push_back(std::move(e));
  }
  return out;
}

Detection detection_with_utf16_offsets(const Detection& detection, std::string_view text) {
  Detection out;
  out.source = detection.source;
  out.formats = detection.formats;
  out.entities = entities_with_utf16_offsets(detection.entities, text);
  out.target = detection.target;
  out.text_length = utf16_length(text);
  return out;
}

}  // namespace tervo::engine
