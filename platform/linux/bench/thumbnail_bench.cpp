// The thumbnail child, start of the process counted: the time from the
// request to the PNG of a 512-pixel square, from a 12-megapixel JPEG and
// from a picture already at thumbnail size (a thumbnail served again).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/linux/thumbnail_render.h"

namespace {

// Writes a generated test picture into a fresh temporary directory and returns its path. The
// pixels follow a pattern rather than one flat colour, so the encoder and decoder have real
// content to work through.
std::filesystem::path make_photo(int width, int height, const char* name, const char* type) {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/tervo-thumb-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  const auto path = dir / name;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows may be padded, so the row offset comes from the stride and not from width * 3; a
      // pixel is three bytes because there is no alpha.
      guchar* p = pixels + y * stride + x * 3;
      // The cast keeps the low eight bits: x = 40, y = 0 gives 280, stored as 24.
      p[0] = static_cast<guchar>(x * 7 + y);
      p[1] = static_cast<guchar>(y * 3);
      p[2] = static_cast<guchar>((x ^ y) & 0xFF);
    }
  }
  if (std::string_view(type) == "jpeg") {
    gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", nullptr, "quality", "90", nullptr);
  } else {
    gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, nullptr);
  }
  g_object_unref(pixbuf);
  return path;
}

void BM_JpegTwelveMegapixelsTo512(benchmark::State& state) {
  // Static, because the library may enter this function several times while it settles the
  // iteration count; the 12-million-pixel encode then happens once, outside the timed loop.
  static const auto photo = make_photo(4000, 3000, "photo.jpg", "jpeg");
  tervo::platform::thumbnail::ChildThumbnailer thumbnailer({tervo::platform::thumbnail::default_helper()});
  for (auto _ : state) {
    auto png = thumbnailer.thumbnail_png(photo, 512, std::chrono::seconds(10));
    if (!png) state.SkipWithError("no thumbnail");
    benchmark::DoNotOptimize(png);
  }
}
// Real time is what counts here: the work is done in a child process, which this process's own CPU
// time would not show.
BENCHMARK(BM_JpegTwelveMegapixelsTo512)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_ThumbnailSizedPngServed(benchmark::State& state) {
  // The longer side is already the requested 512.
  static const auto thumbnail = make_photo(512, 384, "thumbnail.png", "png");
  tervo::platform::thumbnail::ChildThumbnailer thumbnailer({tervo::platform::thumbnail::default_helper()});
  for (auto _ : state) {
    auto png = thumbnailer.thumbnail_png(thumbnail, 512, std::chrono::seconds(10));
    if (!png) state.SkipWithError("no thumbnail");
    benchmark::DoNotOptimize(png);
  }
}
BENCHMARK(BM_ThumbnailSizedPngServed)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
