// The hostile texts' common maker: a unit repeated up to a size in bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tervo::engine::bench {

// The full size of a hostile text, in bytes.
inline constexpr std::size_t kFull = 786'432;

// `unit` repeated to `size` bytes. The cut falls between characters; spaces
// fill up to the size, so the text stays valid UTF-8.
inline std::string repeat(std::size_t size, std::string_view unit) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  std::size_t cut = size;
  while (cut > 0 && cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  out.resize(size, ' ');
  return out;
}

}  // namespace tervo::engine::bench
