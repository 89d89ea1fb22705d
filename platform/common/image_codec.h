// Decoding of PNG, JPEG and TIFF bytes into straight RGBA pixels, with the
// declared size checked before anything is decoded, and the reading of a
// PNG file's pixel size from its header.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervo::image_codec {

// The codecs' allocation limit, and the largest decoded RGBA size accepted:
// 16384 x 8192 pixels pass, one pixel more in either direction does not.
inline constexpr std::uint64_t kAllocationLimit = 536870912;

enum class Format { Png, Jpeg, Tiff };
std::string_view format_name(Format format);

// The format recognised from the first bytes; none for anything else.
std::optional<Format> sniff(std::span<const std::uint8_t> bytes);

// Pixels: 8 bits per channel, red, green, blue, alpha (straight), rows top to
// bottom without padding.
struct DecodedImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Header {
  Format format = Format::Png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads only the image's header. Fails with the codec's text.
std::expected<Header, std::string> read_header(std::span<const std::uint8_t> bytes);

// Whether width x height x 4 stays within the allocation limit.
bool within_limit(std::uint32_t width, std::uint32_t height);

// Decodes the whole image. The header is read first; an image whose decoded
// RGBA size would pass the allocation limit is refused (logged as a warning)
// before any pixel is decoded. Fails with the codec's text.
std::expected<DecodedImage, std::string> decode(std::span<const std::uint8_t> bytes);

// The width and height written in a PNG file's IHDR: the big-endian values
// at offsets 16 and 20 when the bytes are at least 24 long and start with
// 0x89 "PNG"; otherwise (0, 0).
std::pair<std::uint32_t, std::uint32_t> png_dimensions(std::span<const std::uint8_t> png);

}  // namespace tervo::image_codec
