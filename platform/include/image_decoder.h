// Decoding of copied image files (PNG, JPEG, TIFF) into pixels. The bytes
// come from other applications: an implementation may decode them away from
// the program, under limits.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tervo::platform {

// Pixels: 8 bits per channel, red, green, blue, alpha (straight), rows top to
// bottom without padding.
struct DecodedImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  // The whole image; an error text when it is not a PNG, JPEG or TIFF, is
  // damaged or cut short, or is larger than the decoding limit. May be
  // called from any thread.
  virtual std::expected<DecodedImage, std::string> decode(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace tervo::platform
