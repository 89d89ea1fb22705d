// Decoding of PNG, JPEG and TIFF bytes into straight RGBA pixels, with the
// declared size checked before anything is decoded, and the reading of a
// PNG file's pixel size from its header. Decoding runs in the calling
// process: the program decodes outside bytes through an ImageDecoder, which
// on Linux runs this code in a child process under limits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/include/image_decoder.h"

namespace tervo::platform::image_codec {

// The codecs' allocation limit, and the largest decoded RGBA size accepted:
// 2^25 pixels (an 8K screen, 7680 x 4320, fits; 8192 x 4096 is the largest
// such rectangle of powers of two). Larger images are refused before
// anything is decoded.
inline constexpr std::uint64_t kAllocationLimit = std::uint64_t{128} << 20;

enum class Format { Png, Jpeg, Tiff };
std::string_view format_name(Format format);

// The format recognised from the first bytes; none for anything else.
std::optional<Format> sniff(std::span<const std::uint8_t> bytes);

using DecodedImage = platform::DecodedImage;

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
// before any pixel is decoded. Damaged and cut-off images fail (a codec's
// warning counts as a failure). Fails with the codec's text.
std::expected<DecodedImage, std::string> decode(std::span<const std::uint8_t> bytes);

// The width and height written in a PNG file's IHDR: the big-endian values
// at offsets 16 and 20 when the bytes are at least 24 long and start with
// 0x89 "PNG"; otherwise (0, 0).
std::pair<std::uint32_t, std::uint32_t> png_dimensions(std::span<const std::uint8_t> png);

}  // namespace tervo::platform::image_codec

namespace tervo::platform {

// decode() in the calling process: for tests, and for bytes the program made.
class InProcessImageDecoder final : public ImageDecoder {
 public:
  std::expected<DecodedImage, std::string> decode(std::span<const std::uint8_t> bytes) override;
};

}  // namespace tervo::platform
