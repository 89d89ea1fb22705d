// Copied images decoded by the child program: ordinary images as in the
// program, and what bombs, cut-off files and a hanging child cost.
#include "platform/linux/image_decode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/tests/support/capture_fixtures.h"
#include "platform/common/image_codec.h"
#include "platform/common/png_encode.h"

namespace tervo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::image_decode::DecodeOptions;
using platform::image_decode::HelperImageDecoder;

DecodeOptions decoder_helper_options() {
  DecodeOptions options;
  options.helper = platform::image_decode::default_helper();
  // A sanitized child on a busy machine may take far longer than a user's
  // copy ever should; the tests of the deadline set their own.
  options.timeout = std::chrono::minutes(2);
  return options;
}

// A JPEG whose start of frame claims `width` x `height` over the data of a
// small image: a few hundred bytes.
Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  Bytes jpeg = jpeg_image(16, 16);
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no start of frame";
  return jpeg;
}

TEST(HelperImageDecoder, DecodesEveryFormatAsTheCodecsDo) {
  HelperImageDecoder decoder(decoder_helper_options());
  for (const Bytes& bytes : {png_image(5, 3), jpeg_image(7, 2), tiff_image(4, 6)}) {
    const auto child = decoder.decode(bytes);
    const auto here = platform::image_codec::decode(bytes);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(here);
    EXPECT_EQ(child->width, here->width);
    EXPECT_EQ(child->height, here->height);
    EXPECT_EQ(child->rgba, here->rgba);
  }
}

TEST(HelperImageDecoder, BombsAndDamagedFilesFailWithTheCodecsText) {
  HelperImageDecoder decoder(decoder_helper_options());
  // 333 bytes that claim 11500 x 11500: refused before anything is decoded.
  const auto bomb = decoder.decode(jpeg_claiming(11500, 11500));
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error(), "image of 11500x11500 pixels exceeds the decoding limit");
  // Within the limit but without the data: cut short, not a grey image.
  const auto cut = decoder.decode(jpeg_claiming(4000, 4000));
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("remature end"), std::string::npos) << cut.error();
  EXPECT_EQ(decoder.decode(bytes_of("GIF89a")).error(), "unrecognised image format");
  EXPECT_FALSE(decoder.decode({}));
}

TEST(HelperImageDecoder, AChildOverItsMemoryLimitCostsAnError) {
  DecodeOptions options = decoder_helper_options();
  options.memory_bytes = std::uint64_t{40} << 20;
  HelperImageDecoder decoder(options);
  // 3000 x 3000 pixels take 36 MB of RGBA; with the codec's working memory
  // the child passes its limit.
  const Bytes rgba(std::size_t{3000} * 3000 * 4, 0x80);
  const auto png = platform::encode_png(rgba, 3000, 3000);
  ASSERT_TRUE(png);
  const auto decoded = decoder.decode(*png);
  ASSERT_FALSE(decoded);
  EXPECT_TRUE(HelperImageDecoder(decoder_helper_options()).decode(*png));
}

TEST(HelperImageDecoder, AHangingOrBrokenChildCostsItsDeadline) {
  const std::string pattern = (fs::temp_directory_path() / "tervo-image-XXXXXX").string();
  std::string dir_name = pattern;
  const fs::path dir = ::mkdtemp(dir_name.data());
  const auto script = [&](const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  };
  DecodeOptions options;
  options.timeout = 300ms;
  options.helper = script("hang", "exec sleep 600");
  const auto start = std::chrono::steady_clock::now();
  const auto hung = HelperImageDecoder(options).decode(png_image(2, 2));
  // Killed, not waited for: well before the child's own end, ten minutes on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "image decoder killed after 300 ms");
  // Pixels that do not match the size it claims.
  options.helper = script("liar", "cat >/dev/null; printf '\\002\\000\\000\\000\\002\\000\\000\\000abc'");
  options.timeout = 60s;
  EXPECT_EQ(HelperImageDecoder(options).decode(png_image(2, 2)).error(), "image decoder answered a malformed image");
  options.helper = dir / "missing";
  EXPECT_EQ(HelperImageDecoder(options).decode(png_image(2, 2)).error(), "image decoder failed with status 127");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tervo::test
