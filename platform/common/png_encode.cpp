/*
 * Writes RGBA pixels as a PNG held in memory, using libpng's row writer. encode_png() checks the
 * buffer size, then libpng passes its output to append_bytes(), which adds it to the result
 * vector. A libpng error jumps back into encode_png(), which frees the structs and returns none.
 */
#include "platform/common/png_encode.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

namespace tervo::platform {

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Given instead of null because libpng would otherwise use its default flush, which treats the io
// pointer as a FILE.
void no_flush(png_structp) {}

// libpng reports errors through longjmp; the message is not kept.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                    std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  const std::uint64_t row = std::uint64_t{width} * 4;
  // Dividing avoids a product that could overflow. For 2x3 pixels a row is 8 bytes: 24 bytes give
  // 3 rows and pass, 25 leave a remainder and are refused.
  if (pixels.size() / row != height || pixels.size() % row != 0) return std::nullopt;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  // Locals touched after setjmp are volatile or set before it.
  std::vector<std::uint8_t> out;
  // Only a first guess, the vector grows if needed: 100x100 pixels reserve 11,024 bytes.
  out.reserve(static_cast<std::size_t>(pixels.size() / 4 + 1024));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, append_bytes, no_flush);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::uint8_t* base = pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(base + y * row));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace tervo::platform
