/*
 * Recognises PNG, JPEG and TIFF data by its first bytes and turns it into RGBA pixels with libpng,
 * libjpeg-turbo or libtiff. decode() first calls read_header(), checks the declared size with
 * within_limit(), and then hands the same bytes to the matching codec, which opens them again from
 * the start and repeats the size check. Each library reports errors in its own way: libpng in its
 * image struct, libjpeg through a longjmp, libtiff through a handler that writes into TiffSource.
 * All three end up as the error text of a std::expected.
 */
#include "platform/common/image_codec.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/log.h"

namespace tervo::platform::image_codec {

namespace {

constexpr std::string_view kImageCodecLog = "tervo_lib::image_codec";

std::string too_large(std::uint32_t width, std::uint32_t height) {
  return fmt::format("image of {}x{} pixels exceeds the decoding limit", width, height);
}

// ---- PNG (libpng's simplified reader) ----

struct PngImage {
  // Zeroed because libpng wants its opaque state pointer null before a read begins; it also
  // refuses an image whose version is not set.
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  // Needed when only the header was read, as the read is then still open. After a finished read
  // libpng has already freed its state and this does nothing.
  ~PngImage() { png_image_free(&image); }
  std::string error() const { return image.message[0] != '\0' ? std::string(image.message) : "png decoding failed"; }
};

// Leaves the read open in `png`, so that png_decode() can finish it on the same object. libpng
// keeps a pointer to the bytes, which must therefore outlive `png`.
std::expected<Header, std::string> png_header(std::span<const std::uint8_t> bytes, PngImage& png) {
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) return std::unexpected(png.error());
  return Header{Format::Png, png.image.width, png.image.height};
}

std::expected<DecodedImage, std::string> png_decode(std::span<const std::uint8_t> bytes) {
  PngImage png;
  auto header = png_header(bytes, png);
  if (!header) return std::unexpected(header.error());
  if (!within_limit(header->width, header->height)) return std::unexpected(too_large(header->width, header->height));
  // The format must be set before PNG_IMAGE_SIZE, which derives the bytes per pixel from it: 10x10
  // pixels in RGBA give 400 bytes.
  png.image.format = PNG_FORMAT_RGBA;
  DecodedImage out{std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png.image)), header->width, header->height};
  // No background is needed because the alpha channel is kept, and no colour map because the
  // output has none. A row stride of 0 means rows packed without gaps.
  if (!png_image_finish_read(&png.image, nullptr, out.rgba.data(), 0, nullptr)) return std::unexpected(png.error());
  return out;
}

// ---- JPEG (libjpeg-turbo) ----

struct JpegError {
  // Must stay the first member: libjpeg knows only the address of `base`, and the handlers cast
  // that address back to JpegError.
  jpeg_error_mgr base{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  bool warned = false;  // a warning: the data is damaged or cut short
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// cinfo is still alive, and replaces any warning kept earlier.
void jpeg_on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  cinfo->err->format_message(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Level -1 is a warning (corrupt or premature end of data, where the codec
// would go on with grey pixels); the first one is kept as the error text.
void jpeg_on_message(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  if (level >= 0 || err->warned) return;
  err->warned = true;
  cinfo->err->format_message(cinfo, err->message);
}

// Runs `body` on a decompressor over the bytes; a codec error ends it with
// the codec's text. `body` must not own anything that needs destroying.
template <class Body>
auto with_jpeg(std::span<const std::uint8_t> bytes, Body body)
    -> decltype(body(std::declval<jpeg_decompress_struct&>())) {
  using R = decltype(body(std::declval<jpeg_decompress_struct&>()));
  jpeg_decompress_struct cinfo{};
  JpegError err;
  // jpeg_std_error() fills in all the default handlers, so the two replacements have to be
  // assigned after it.
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = jpeg_on_error;
  err.base.emit_message = jpeg_on_message;
  // Returns 0 when first called; a codec error comes back here with 1. It must be set before
  // jpeg_create_decompress(), which can already raise an error.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return R(std::unexpected(std::string(err.message)));
  }
  jpeg_create_decompress(&cinfo);
  // cinfo.mem exists only once the decompressor has been created.
  cinfo.mem->max_memory_to_use = static_cast<long>(kAllocationLimit);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  R result = body(cinfo);
  jpeg_destroy_decompress(&cinfo);
  // Checked after the body, since cut-off data shows only while rows are read. If the body itself
  // failed, its own error is returned instead.
  if (result && err.warned) return R(std::unexpected(std::string(err.message)));
  return result;
}

std::expected<Header, std::string> jpeg_header(std::span<const std::uint8_t> bytes) {
  return with_jpeg(bytes, [](jpeg_decompress_struct& cinfo) -> std::expected<Header, std::string> {
    return Header{Format::Jpeg, cinfo.image_width, cinfo.image_height};
  });
}

std::expected<DecodedImage, std::string> jpeg_decode(std::span<const std::uint8_t> bytes) {
  // The pixel buffer lives outside the jump region so that a codec error
  // cannot skip its destructor.
  auto out = std::make_unique<DecodedImage>();
  auto done = with_jpeg(bytes, [&](jpeg_decompress_struct& cinfo) -> std::expected<bool, std::string> {
    if (!within_limit(cinfo.image_width, cinfo.image_height))
      return std::unexpected(too_large(cinfo.image_width, cinfo.image_height));
    // Has its place between jpeg_read_header(), which sets a default colour space, and
    // jpeg_start_decompress(), which acts on it. This format fills the alpha byte with 255.
    cinfo.out_color_space = JCS_EXT_RGBA;
    out->width = cinfo.image_width;
    out->height = cinfo.image_height;
    out->rgba.resize(std::size_t{cinfo.image_width} * cinfo.image_height * 4);
    jpeg_start_decompress(&cinfo);
    // jpeg_read_scanlines() advances output_scanline itself, so the row address is worked out anew
    // each time: at a width of 100, row 3 starts at byte 1200.
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = out->rgba.data() + std::size_t{cinfo.output_scanline} * cinfo.output_width * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
  });
  // The bool only marks success; the pixels were written to `out` through the captured reference.
  if (!done) return std::unexpected(done.error());
  return std::move(*out);
}

// ---- TIFF (libtiff over the bytes in memory) ----

struct TiffSource {
  // A view of the caller's bytes, which must stay valid as long as the TIFF handle is open.
  std::span<const std::uint8_t> bytes;
  toff_t pos = 0;
  std::string error;
};

// Gives fewer bytes than asked for near the end: with 10 bytes and pos 8, a request for 4 copies 2
// and leaves pos at 10. The next read returns 0.
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t size) {
  auto* src = static_cast<TiffSource*>(h);
  if (size <= 0 || src->pos >= src->bytes.size()) return 0;
  const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), src->bytes.size() - src->pos);
  std::memcpy(buf, src->bytes.data() + src->pos, n);
  src->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
// toff_t is unsigned, so a backward step arrives as a huge number and the addition wraps to the
// right place: 10 plus (2^64 - 4) is 6. A position past the end is accepted; tiff_read() then
// returns 0.
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? src->pos : src->bytes.size();
  src->pos = base + off;
  return src->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
// 0 tells libtiff that no mapping is available, so it fetches the data through tiff_read().
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}
// Keeps the first error only, cut to 511 characters. Returning 1 marks it as handled, so libtiff
// does not pass it on to its global handler.
int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* src = static_cast<TiffSource*>(user);
  if (src->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    src->error = module != nullptr ? fmt::format("{}: {}", module, text) : std::string(text);
  }
  return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// unique_ptr skips the deleter for a null pointer, so a failed open never reaches TIFFClose().
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The handle keeps the address of `src` for its callbacks and handlers, so `src` must neither move
// nor die before it. The options can be freed straight after the open, as libtiff copies them.
TiffPtr tiff_open(TiffSource& src) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kAllocationLimit));
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_on_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_on_warning, &src);
  TIFF* tif = TIFFClientOpenExt("image", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                                tiff_unmap, opts);
  TIFFOpenOptionsFree(opts);
  return TiffPtr(tif);
}

// The fallback covers failures that raise no error message, such as a tag that is simply absent.
std::string tiff_error(const TiffSource& src) { return src.error.empty() ? "tiff decoding failed" : src.error; }

std::expected<Header, std::string> tiff_header(TIFF* tif, const TiffSource& src) {
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    return std::unexpected(tiff_error(src));
  return Header{Format::Tiff, width, height};
}

std::expected<DecodedImage, std::string> tiff_decode(std::span<const std::uint8_t> bytes, bool header_only,
                                                     Header* header_out) {
  // Declared before `tif` so that it is destroyed after it.
  TiffSource src{bytes, 0, {}};
  TiffPtr tif = tiff_open(src);
  if (!tif) return std::unexpected(tiff_error(src));
  auto header = tiff_header(tif.get(), src);
  if (!header) return std::unexpected(header.error());
  if (header_out != nullptr) *header_out = *header;
  if (header_only) return DecodedImage{};
  if (!within_limit(header->width, header->height)) return std::unexpected(too_large(header->width, header->height));
  // One 32-bit value per pixel. Together with `out` below, an image at the size limit takes two
  // buffers of 128 MiB at once.
  std::vector<std::uint32_t> raster(std::size_t{header->width} * header->height);
  // Top-left orientation puts the top row first, where libtiff's default starts at the bottom. The
  // final 1 makes it stop at the first read error.
  if (!TIFFReadRGBAImageOriented(tif.get(), header->width, header->height, raster.data(), ORIENTATION_TOPLEFT, 1))
    return std::unexpected(tiff_error(src));
  DecodedImage out{std::vector<std::uint8_t>(raster.size() * 4), header->width, header->height};
  // libtiff packs red into the lowest byte, and its macros pick the channels by value, whatever
  // the machine's byte order: 0xFF030201 becomes 1, 2, 3, 255.
  for (std::size_t i = 0; i < raster.size(); ++i) {
    out.rgba[i * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
    out.rgba[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
    out.rgba[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    out.rgba[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
  }
  return out;
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};

// The size is checked first because std::equal would read past the end of a shorter span.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  if (bytes.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

const char* kUnrecognised = "unrecognised image format";

}  // namespace

std::string_view format_name(Format format) {
  switch (format) {
    case Format::Png:
      return "png";
    case Format::Jpeg:
      return "jpeg";
    case Format::Tiff:
      return "tiff";
  }
  return "";
}

std::optional<Format> sniff(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 8 && std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin()))
    return Format::Png;
  if (starts_with(bytes, {0xff, 0xd8, 0xff})) return Format::Jpeg;
  // "II" marks little-endian and "MM" big-endian files; the number that follows, in that byte
  // order, is 42 for classic TIFF and 43 for BigTIFF.
  if (starts_with(bytes, {'I', 'I', 42, 0}) || starts_with(bytes, {'M', 'M', 0, 42}) ||
      starts_with(bytes, {'I', 'I', 43, 0}) || starts_with(bytes, {'M', 'M', 0, 43}))
    return Format::Tiff;
  return std::nullopt;
}

bool within_limit(std::uint32_t width, std::uint32_t height) {
  // At most 2^32 * 2^32 * 4 = 2^66 would overflow; check by division.
  const std::uint64_t pixels = std::uint64_t{width} * height;  // < 2^64
  // The limit is 33,554,432 pixels: 8192x4096 just passes, 8193x4096 does not. A width or height
  // of 0 passes as well.
  return pixels <= kAllocationLimit / 4;
}

std::expected<Header, std::string> read_header(std::span<const std::uint8_t> bytes) {
  auto format = sniff(bytes);
  if (!format) return std::unexpected(kUnrecognised);
  switch (*format) {
    case Format::Png: {
      PngImage png;
      return png_header(bytes, png);
    }
    case Format::Jpeg:
      return jpeg_header(bytes);
    case Format::Tiff: {
      Header header;
      // The header comes back through the pointer; the image returned in this mode is empty and
      // serves only to tell success from failure.
      auto read = tiff_decode(bytes, true, &header);
      if (!read) return std::unexpected(read.error());
      return header;
    }
  }
  return std::unexpected(kUnrecognised);
}

std::expected<DecodedImage, std::string> decode(std::span<const std::uint8_t> bytes) {
  auto header = read_header(bytes);
  if (!header) return std::unexpected(header.error());
  if (!within_limit(header->width, header->height)) {
    LOG_WARN(kImageCodecLog, "image.refused format={} width={} height={} cap={}", format_name(header->format),
             header->width, header->height, kAllocationLimit);
    return std::unexpected(too_large(header->width, header->height));
  }
  switch (header->format) {
    case Format::Png:
      return png_decode(bytes);
    case Format::Jpeg:
      return jpeg_decode(bytes);
    case Format::Tiff:
      return tiff_decode(bytes, false, nullptr);
  }
  return std::unexpected(kUnrecognised);
}

std::pair<std::uint32_t, std::uint32_t> png_dimensions(std::span<const std::uint8_t> png) {
  // 24 bytes are the 8-byte signature, the first chunk's length and type at 4 bytes each, then
  // width and height. Bytes 00 00 02 80 at offset 16 read as a width of 640.
  if (png.size() < 24 || !starts_with(png, {0x89, 'P', 'N', 'G'})) return {0, 0};
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
           std::uint32_t{png[at + 3]};
  };
  return {be32(16), be32(20)};
}

}  // namespace tervo::platform::image_codec

namespace tervo::platform {

std::expected<DecodedImage, std::string> InProcessImageDecoder::decode(std::span<const std::uint8_t> bytes) {
  return image_codec::decode(bytes);
}

}  // namespace tervo::platform
