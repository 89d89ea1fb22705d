// Straight RGBA pixels as a PNG file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tervo::platform {

// Encodes straight RGBA pixels (width x height x 4 bytes, rows top to bottom)
// as a PNG file: colour type 6, bit depth 8, no interlacing, fast compression,
// adaptive filters, and only the IHDR, IDAT and IEND chunks. None for a width
// or height of 0, a buffer of another length, or any codec failure.
std::optional<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                    std::uint32_t height);

}  // namespace tervo::platform
