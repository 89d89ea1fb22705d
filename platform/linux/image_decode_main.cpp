// tervo-image-decode: decodes the PNG, JPEG or TIFF file read from standard
// input and writes its width and height (32-bit little-endian each) and then
// its straight RGBA pixels to standard output. Exit status 0 with output; 1
// with the codec's error text when the image is refused, damaged or cut
// short; 2 on unreadable input. The caller runs it with limits and a
// deadline: whatever a hostile file does stays here.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/image_codec.h"
#include "platform/linux/child_io.h"
#include "platform/linux/pixel_stream.h"

namespace {

constexpr std::size_t kMaxInput = std::size_t{256} << 20;

}  // namespace

int main() {
  std::vector<std::uint8_t> input;
  if (!tervo::platform::child_io::read_stdin(input, kMaxInput) || input.empty()) return 2;
  auto image = tervo::platform::image_codec::decode(input);
  if (!image) {
    const std::string text = image.error().substr(0, 400);
    tervo::platform::child_io::write_stdout(text.data(), text.size());
    return 1;
  }
  const auto header = tervo::platform::pixel_stream::header(image->width, image->height);
  if (!tervo::platform::child_io::write_stdout(header.data(), header.size()) ||
      !tervo::platform::child_io::write_stdout(image->rgba.data(), image->rgba.size()))
    return 2;
  return 0;
}
