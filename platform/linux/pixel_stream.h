// What the pixel-producing helper programs write on standard output: the
// width and the height (32-bit little-endian each), then the straight RGBA
// pixels, rows top to bottom.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tervo::platform::pixel_stream {

inline constexpr std::size_t kHeaderBytes = 8;

inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

inline std::array<std::uint8_t, kHeaderBytes> header(std::uint32_t width, std::uint32_t height) {
  std::array<std::uint8_t, kHeaderBytes> out{};
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(width >> (8 * i));
    out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(height >> (8 * i));
  }
  return out;
}

}  // namespace tervo::platform::pixel_stream
