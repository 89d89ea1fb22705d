// An image as the platform hands it over: a PNG file and its pixel size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tervo::platform {

struct Image {
  std::vector<std::uint8_t> bytes;  // a PNG file
  std::string mime = "image/png";   // the media type of the bytes; the platform only makes PNG
  std::uint32_t width = 0;          // in pixels
  std::uint32_t height = 0;
  friend bool operator==(const Image&, const Image&) = default;
};

}  // namespace tervo::platform
