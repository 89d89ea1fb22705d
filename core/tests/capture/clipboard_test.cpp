/*
 * Tests the clipboard layer from type names to pixels: which pasteboard types count as generic,
 * how the reader turns image flavours into PNG, which sizes are refused before decoding, what the
 * PNG encoder emits, and how the writer replaces content or reports an error. Reader and writer
 * work on a shared in-memory pasteboard, so a test can set the content, run one operation and
 * inspect what is left. Where a refusal should be logged, a LogRecorder is created before the call
 * and its lines are compared in full.
 */
#include "core/src/capture/clipboard.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/src/capture/capture.h"
#include "core/src/capture/image_codec.h"
#include "core/tests/support/capture_fixtures.h"
#include "platform/common/png_encode.h"

namespace tervo::test {
namespace {

using clipboard::is_generic;
using clipboard::is_generic_raster;
using platform::memory::MemoryPasteboard;

TEST(GenericTypes, ExactPrefixAndSuffixForms) {
  struct Case {
    const char* type;
    bool generic;
    bool raster;
  };
  // Matching is case-sensitive, so "Public.png" is not generic. "public.url" must match as a whole
  // name, since "public.url-names" is not generic, while other entries stand for whole families of
  // names. Each raster type here is also generic, but a generic type need not be a raster.
  const Case cases[] = {
      {"org.nspasteboard.ConcealedType", true, false},
      {"org.chromium.source-url", true, false},
      {"com.apple.WebKit.custom-pasteboard-data", true, false},
      {"com.apple.pasteboard.promised-file-url", true, false},
      {"Apple HTML pasteboard type", true, false},
      {"public.utf8-tab-separated-values-text", true, false},
      {"public.png", true, true},
      {"public.heif", true, true},
      {"com.adobe.pdf", false, false},
      {"public.mathml", false, false},
      {"public.vcard", false, false},
      {"public.url-names", false, false},
      {"public.url", true, false},
      {"Public.png", false, false},
      {"pasteboard type", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_generic(c.type), c.generic) << c.type;
    EXPECT_EQ(is_generic_raster(c.type), c.raster) << c.type;
  }
}

TEST(MimeExt, PartAfterTheSlash) {
  // Only the text between the first and second slash counts, so "a/b/c" gives "b". An empty part
  // or a missing slash falls back to "bin".
  const std::pair<const char*, const char*> cases[] = {
      {"image/png", "png"}, {"image/svg+xml", "svg+xml"}, {"image/", "bin"}, {"png", "bin"}, {"a/b/c", "b"},
      {"", "bin"},
  };
  for (const auto& [mime, ext] : cases) EXPECT_EQ(capture::mime_ext(mime), ext) << mime;
}

TEST(Reader, ReadImageReencodesPngAndTiffAndNeverFallsBackFromBrokenPng) {
  auto pb = std::make_shared<MemoryPasteboard>();
  clipboard::SystemClipboardReader reader(pb);

  pb->copy({flavour("public.png", png_image(3, 2))});
  auto image = reader.read_image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mime, "image/png");
  // The u suffixes matter: the pairs compare unsigned dimensions.
  EXPECT_EQ(std::pair(image->width, image->height), std::pair(3u, 2u));

  pb->copy({flavour("public.tiff", tiff_image(4, 5))});
  image = reader.read_image();
  ASSERT_TRUE(image);
  EXPECT_EQ(std::pair(image->width, image->height), std::pair(4u, 5u));
  auto decoded = image_codec::decode(image->bytes);
  ASSERT_TRUE(decoded);
  // Checks the first pixel in RGBA order; swapped red and blue would give 30, 20, 10.
  EXPECT_EQ(std::vector<std::uint8_t>(decoded->rgba.begin(), decoded->rgba.begin() + 4),
            (std::vector<std::uint8_t>{10, 20, 30, 255}));

  // Corrupt PNG beside a TIFF the platform could use: no image.
  pb->copy({flavour("public.png", "not a png"), flavour("public.tiff", tiff_image(1, 1))});
  EXPECT_FALSE(reader.read_image());

  pb->copy({flavour("public.utf8-plain-text", "x")});
  EXPECT_FALSE(reader.read_image());
}

// A decoder that answers a fixed 1 x 1 image or an error, and counts calls.
struct ScriptedDecoder final : platform::ImageDecoder {
  // Failed calls are counted too, since decode increments this before it looks at `fail`.
  int calls = 0;
  bool fail = false;
  std::expected<platform::DecodedImage, std::string> decode(std::span<const std::uint8_t>) override {
    ++calls;
    if (fail) return std::unexpected("image decoder killed after 10000 ms");
    return platform::DecodedImage{{1, 2, 3, 255}, 1, 1};
  }
};

TEST(Reader, ImagesGoThroughTheGivenDecoder) {
  auto pb = std::make_shared<MemoryPasteboard>();
  auto decoder = std::make_shared<ScriptedDecoder>();
  clipboard::SystemClipboardReader reader(pb, decoder);
  pb->copy({flavour("public.png", png_image(3, 2))});
  auto image = reader.read_image();
  ASSERT_TRUE(image);
  // The PNG on the pasteboard is 3 x 2, so a 1 x 1 result shows that the size is taken from the
  // decoder's answer and not from the file's header.
  EXPECT_EQ(std::pair(image->width, image->height), std::pair(1u, 1u));
  EXPECT_EQ(decoder->calls, 1);
  decoder->fail = true;
  EXPECT_FALSE(reader.read_image());

  clipboard::SystemClipboardWriter writer(pb, decoder);
  // The writer decodes before it writes, and passes the decoder's error text on unchanged.
  const auto written = writer.write_image(png_image(3, 2));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "image decoder killed after 10000 ms");
  // One successful read, one failed read and one failed write: no operation tries the decoder a
  // second time.
  EXPECT_EQ(decoder->calls, 3);
}

TEST(Reader, FilesPictureRulesAndTheSizeTestBeforeDecoding) {
  auto pb = std::make_shared<MemoryPasteboard>();
  clipboard::SystemClipboardReader reader(pb);
  LogRecorder log;

  // Puts the flavours on the pasteboard and hands their type names over in the same order, so the
  // type list always agrees with the content.
  const auto picture = [&](std::vector<Flavour> flavours) {
    pb->copy(flavours);
    std::vector<std::string> types;
    for (const auto& f : flavours) types.push_back(f.type);
    return reader.read_files_picture(types);
  };
  EXPECT_FALSE(picture({}));
  // The PNG would decode, but an icon flavour beside it means there is no picture to take.
  EXPECT_FALSE(picture({flavour("public.file-url", "file:///a"), flavour("com.apple.icns", "icns"),
                        flavour("public.png", png_image(2, 2))}));
  auto jpeg = picture({flavour("public.file-url", "file:///a"), flavour("public.jpeg", jpeg_image(6, 4))});
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(std::pair(jpeg->width, jpeg->height), std::pair(6u, 4u));
  auto png = picture({flavour("public.png", png_image(2, 3)), flavour("public.jpeg", jpeg_image(6, 4))});
  ASSERT_TRUE(png);
  EXPECT_EQ(std::pair(png->width, png->height), std::pair(2u, 3u));

  // 8192 x 4096 is exactly the limit and passes the size test (so does an
  // 8K screen); one more pixel is refused from the header alone, with a
  // warning.
  EXPECT_TRUE(image_codec::within_limit(8192, 4096));
  // The cap is 134217728 bytes at four bytes a pixel: 8192 x 4096 x 4 meets it exactly, and 7680 x
  // 4320 x 4 is 132710400.
  EXPECT_TRUE(image_codec::within_limit(7680, 4320));
  EXPECT_FALSE(image_codec::within_limit(8193, 4096));
  EXPECT_FALSE(image_codec::within_limit(8192, 4097));
  // 11500 x 11500 is 132250000 pixels, below the cap as a bare number, so this fails only if the
  // four bytes a pixel are counted.
  EXPECT_FALSE(image_codec::within_limit(11500, 11500));
  // Guards against overflow: in 32-bit arithmetic this product would wrap to 1 and pass.
  EXPECT_FALSE(image_codec::within_limit(0xFFFFFFFFu, 0xFFFFFFFFu));
  // Neither the pictures read so far nor the bare limit checks may log a refusal; the warning
  // belongs to a picture that is actually turned away.
  EXPECT_TRUE(log.messages_starting("capture.picture.refused").empty());
  EXPECT_FALSE(picture({flavour("public.png", png_header_only(8193, 4096))}));
  EXPECT_EQ(log.messages_starting("capture.picture.refused"),
            std::vector<std::string>{
                "WARN tervo_lib::clipboard capture.picture.refused width=8193 height=4096 cap=134217728"});
}

TEST(Reader, HostileImageIsRefusedBeforeDecoding) {
  LogRecorder log;
  for (const auto& bytes : {png_header_only(100000, 100000)}) {
    auto decoded = image_codec::decode(bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "image of 100000x100000 pixels exceeds the decoding limit");
  }
  // Decoding logs under its own event name, distinct from the capture.picture.refused line that
  // the files' picture rule writes.
  EXPECT_EQ(log.messages_starting("image.refused"),
            std::vector<std::string>{
                "WARN tervo_lib::image_codec image.refused format=png width=100000 height=100000 cap=134217728"});
  // The format is told from the leading bytes, and an unknown one is refused by name without a
  // codec being tried.
  EXPECT_FALSE(image_codec::decode(bytes_of("GIF89a")));
  EXPECT_EQ(image_codec::decode(bytes_of("GIF89a")).error(), "unrecognised image format");
  // A truncated JPEG and TIFF fail with the codec's own text.
  auto jpeg = jpeg_image(8, 8);
  // Twenty bytes here and twelve for the TIFF keep the signature, so the data is still recognised
  // and it is the codec that fails.
  jpeg.resize(20);
  EXPECT_FALSE(image_codec::decode(jpeg));
  auto tiff = tiff_image(8, 8);
  tiff.resize(12);
  EXPECT_FALSE(image_codec::decode(tiff));
}

TEST(Reader, DamagedImagesFailInsteadOfDecodingToGrey) {
  // A JPEG whose header claims a size its data does not hold: the codec
  // warns of the premature end and would fill the rest with grey.
  auto jpeg = jpeg_image(256, 256);
  // The whole image has to decode first, otherwise the failure below would say nothing about the
  // cut.
  ASSERT_TRUE(image_codec::decode(jpeg));
  // Cut four bytes after the start-of-scan segment.
  std::size_t sos = 2;
  while (sos + 3 < jpeg.size() && !(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) ++sos;
  // The search also stops when it runs out of data; this makes sure the marker and its two length
  // bytes are really there before they are read.
  ASSERT_LT(sos + 3, jpeg.size());
  // The segment length is big-endian and includes its own two bytes, so sos + 2 + length is where
  // the scan data starts. A length of 12, for instance, would keep sos + 18 bytes: marker, segment
  // and four bytes of data.
  jpeg.resize(sos + 2 + (std::size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]) + 4);
  const auto cut = image_codec::decode(jpeg);
  ASSERT_FALSE(cut);
  // The first letter is left out so that "Premature" and "premature" both match.
  EXPECT_NE(cut.error().find("remature end"), std::string::npos) << cut.error();
  // A TIFF whose strip is cut short.
  auto tiff = tiff_image(64, 64);
  ASSERT_TRUE(image_codec::decode(tiff));
  tiff.resize(tiff.size() / 2);
  EXPECT_FALSE(image_codec::decode(tiff));
}

TEST(EncodePng, HeaderRoundTripAndRefusals) {
  const Bytes pixel = {12, 34, 56, 78};
  auto png = platform::encode_png(pixel, 1, 1);
  ASSERT_TRUE(png);
  // Signature, then IHDR: length 13, width 1, height 1, depth 8, colour 6,
  // compression 0, filter 0, interlace 0.
  const Bytes head = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D',
                      'R',  0,   0,   0,   1,    0,    0,    0,    1, 8, 6, 0,  0,   0};
  // 29 bytes are the 8-byte signature, 4 of length, 4 of type and the 13 of IHDR data; the
  // comparison stops before the checksum.
  EXPECT_EQ(Bytes(png->begin(), png->begin() + 29), head);
  const std::string text(png->begin(), png->end());
  // The file may carry no text, gamma, colour profile or resolution chunk, only what the pixels
  // need.
  for (const char* chunk : {"tEXt", "gAMA", "sRGB", "pHYs", "iCCP", "zTXt"})
    EXPECT_EQ(text.find(chunk), std::string::npos) << chunk;
  // A PNG ends with the IEND chunk's type and its 4-byte checksum, so the name starts 8 bytes from
  // the end.
  EXPECT_EQ(text.substr(text.size() - 8, 4), "IEND");
  auto back = image_codec::decode(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rgba, pixel);

  // Transparent pixels keep their colour bytes.
  const Bytes clear = {200, 100, 50, 0};
  // An encoder that premultiplied by alpha would return 0, 0, 0 here, as the alpha is zero.
  EXPECT_EQ(image_codec::decode(*platform::encode_png(clear, 1, 1))->rgba, clear);

  EXPECT_FALSE(platform::encode_png({}, 0, 0));
  EXPECT_FALSE(platform::encode_png({}, 0, 5));
  // The buffer must fit the stated size: 2 x 1 needs eight bytes and `pixel` has four.
  EXPECT_FALSE(platform::encode_png(pixel, 2, 1));
  EXPECT_EQ(image_codec::png_dimensions(*png), std::pair(1u, 1u));
  // Data too short for a header gives 0 x 0 rather than an error, so callers have to treat zero as
  // unknown.
  EXPECT_EQ(image_codec::png_dimensions(bytes_of("short")), std::pair(0u, 0u));
}

TEST(Writer, WritesReplaceTheContentAndReportFailures) {
  auto pb = std::make_shared<MemoryPasteboard>();
  clipboard::SystemClipboardWriter writer(pb);
  TempDir dir;
  test::write_bytes(dir / "a.txt", "a");

  // The rich text is present but empty, and it is still written as a flavour of its own.
  ASSERT_TRUE(writer.write_text("hi", std::string("<b>hi</b>"), std::string()));
  EXPECT_EQ(pb->content(), (std::vector<Flavour>{flavour("public.utf8-plain-text", "hi"),
                                                 flavour("public.html", "<b>hi</b>"), flavour("public.rtf", "")}));

  // A JPEG goes in and a PNG comes out: whatever the source format, the single flavour written is
  // public.png.
  ASSERT_TRUE(writer.write_image(jpeg_image(3, 3)));
  ASSERT_EQ(pb->content().size(), 1u);
  EXPECT_EQ(pb->content()[0].type, "public.png");
  EXPECT_EQ(image_codec::png_dimensions(pb->content()[0].data), std::pair(3u, 3u));

  // An image is decoded before the pasteboard is touched, so a bad one leaves the earlier content
  // in place. Files behave differently: after the refusals below, the content is gone.
  const auto before = pb->writes().size();
  auto bad = writer.write_image(bytes_of("nope"));
  EXPECT_EQ(bad.error(), "unrecognised image format");
  EXPECT_EQ(pb->writes().size(), before);  // untouched

  EXPECT_EQ(writer.write_files({}).error(), "file list is empty");
  const std::vector<std::string> missing = {(dir / "gone").string()};
  EXPECT_EQ(writer.write_files(missing).error(), "no valid files");
  EXPECT_TRUE(pb->content().empty());  // left cleared
  // A path holding a NUL names no file, even when the part before it does.
  const std::vector<std::string> some = {(dir / "gone").string(), (dir / "a.txt").string(),
                                         (dir / "a.txt").string() + std::string(1, '\0'), dir.path().string()};
  // Files that do not exist are dropped without failing the write, as long as one valid path
  // remains. Of these four, the text file and the directory are kept, in their given order.
  ASSERT_TRUE(writer.write_files(some));
  EXPECT_EQ(pb->writes().back().paths, (std::vector<std::string>{(dir / "a.txt").string(), dir.path().string()}));

  EXPECT_EQ(writer.write_bundle({}).error(), "pboard bundle is empty");
  const std::vector<Flavour> bundle = {flavour("com.example.a", "1"), flavour("com.adobe.pdf", "2")};
  ASSERT_TRUE(writer.write_bundle(bundle));
  // A bundle is written as it is, with its types, bytes and order unchanged.
  EXPECT_EQ(pb->content(), bundle);

  pb->set_refuse_writes(true);
  EXPECT_EQ(writer.write_text("x", std::nullopt, std::nullopt).error(), "writeObjects failed");
  // `some` still holds two valid paths, so this error comes from the refused write and not from
  // the path check.
  EXPECT_EQ(writer.write_files(some).error(), "writeObjects failed for files");

  clipboard::UnavailableClipboardWriter none;
  // The inputs are all valid ones, so the shared error text depends only on the writer being
  // unavailable.
  EXPECT_EQ(none.write_text("x", std::nullopt, std::nullopt).error(), "clipboard writer unavailable");
  EXPECT_EQ(none.write_image(png_image(1, 1)).error(), "clipboard writer unavailable");
  EXPECT_EQ(none.write_files(some).error(), "clipboard writer unavailable");
  EXPECT_EQ(none.write_bundle(bundle).error(), "clipboard writer unavailable");
}

}  // namespace
}  // namespace tervo::test
