/*
 * Decodes an image by passing its bytes to a helper process and checking the pixels that come
 * back. decode() runs the helper under the limits in the options, sorts out how it ended, and only
 * after a clean exit reads the output as width, height and RGBA pixels. Every failure after the
 * empty-input check goes through failed(), which logs the same text it returns.
 */
#include "platform/linux/image_decode.h"

#include <string>
#include <vector>

#include "base/log.h"
#include "platform/common/image_codec.h"
#include "platform/linux/child_process.h"
#include "platform/linux/pixel_stream.h"

namespace tervo::platform::image_decode {

namespace {

constexpr std::string_view kImageDecodeLog = "tervo_lib::image_codec";
constexpr std::size_t kHeader = pixel_stream::kHeaderBytes;

std::unexpected<std::string> failed(std::string text) {
  LOG_WARN(kImageDecodeLog, "image.decode-failed error={}", log::quote_value(text));
  return std::unexpected(std::move(text));
}

}  // namespace

std::filesystem::path default_helper() {
#ifdef TERVO_IMAGE_HELPER_PATH
  return child::helper_path("tervo-image-decode", TERVO_IMAGE_HELPER_PATH);
#else
  return child::helper_path("tervo-image-decode", {});
#endif
}

std::expected<DecodedImage, std::string> HelperImageDecoder::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected("unrecognised image format");
  if (options_.helper.empty()) return failed("no image decoder program");
  // The output cap adds the 8 header bytes to the codec's allocation limit; without them, pixels
  // that just fill that limit would not fit.
  const child::Outcome ran = child::run(options_.helper, {}, bytes,
                                        {options_.timeout, options_.memory_bytes, options_.cpu_seconds,
                                         kHeader + static_cast<std::size_t>(image_codec::kAllocationLimit)});
  using End = child::Outcome::End;
  switch (ran.end) {
    case End::TimedOut:
      return failed(fmt::format("image decoder killed after {} ms", options_.timeout.count()));
    case End::Overflow:
      return failed("image decoder wrote too much; killed");
    case End::NotStarted:
      return failed("image decoder did not start");
    case End::Signalled:
      return failed(fmt::format("image decoder ended by signal {}", ran.status));
    case End::Exited:
      break;
  }
  // Status 1 means the output holds error text, not pixels, so it must be handled before the
  // header is read.
  if (ran.status == 1) {
    // The codec's own text: refused, damaged or cut short.
    std::string text(ran.output.begin(), ran.output.end());
    return failed(text.empty() ? std::string("image decoding failed") : text);
  }
  if (ran.status != 0) return failed(fmt::format("image decoder failed with status {}", ran.status));
  const std::vector<std::uint8_t>& out = ran.output;
  if (out.size() < kHeader) return failed("image decoder answered no image");
  const std::uint32_t width = pixel_stream::le32(out.data());
  const std::uint32_t height = pixel_stream::le32(out.data() + 4);
  // The length must match exactly: a 2 x 3 image needs 8 + 2 * 3 * 4 = 32 bytes, and both short
  // and surplus output is refused. The product is computed in size_t because 32 bits could wrap.
  if (width == 0 || height == 0 || !image_codec::within_limit(width, height) ||
      out.size() != kHeader + std::size_t{width} * height * 4)
    return failed("image decoder answered a malformed image");
  return DecodedImage{std::vector<std::uint8_t>(out.begin() + kHeader, out.end()), width, height};
}

}  // namespace tervo::platform::image_decode
