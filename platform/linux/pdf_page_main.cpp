// tervo-pdf-page: renders the first page of the PDF read from standard
// input and writes its width and height (32-bit little-endian each) and then
// its straight RGBA pixels to standard output. Exit status 0 with output, 1
// when the document gives no page image, 2 on bad input. The caller runs it
// with limits and a deadline: whatever a hostile file does stays here.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include "platform/linux/child_io.h"
#include "platform/linux/pdf_page_size.h"

namespace {

constexpr std::size_t kMaxInput = std::size_t{64} << 20;

void quiet(const std::string&, void*) {}

}  // namespace

int main() {
  poppler::set_debug_error_function(quiet, nullptr);
  std::vector<std::uint8_t> input;
  if (!tervo::platform::child_io::read_stdin(input, kMaxInput) || input.empty()) return 2;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(input.data()), static_cast<int>(input.size())));
  if (!doc || doc->is_locked() || doc->pages() < 1) return 1;
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  if (!page) return 1;

  const poppler::rectf box = page->page_rect(poppler::crop_box);
  int rotation = 0;
  switch (page->orientation()) {
    case poppler::page::landscape:
      rotation = 90;
      break;
    case poppler::page::upside_down:
      rotation = 180;
      break;
    case poppler::page::seascape:
      rotation = 270;
      break;
    default:
      break;
  }
  const auto size = tervo::pdf_page::pixel_size(box.width(), box.height(), rotation);
  if (!size) return 1;

  // The renderer paints on opaque paper; two renderings, on white and on
  // black paper, give back the coverage: white - black = 255 - alpha, and
  // the rendering on black is the premultiplied colour.
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_argb32);
  const double dpi = size->scale * 72.0;
  renderer.set_paper_color(0xFFFFFFFF);
  const poppler::image on_white = renderer.render_page(page.get(), dpi, dpi);
  renderer.set_paper_color(0xFF000000);
  const poppler::image on_black = renderer.render_page(page.get(), dpi, dpi);
  if (!on_white.is_valid() || !on_black.is_valid() || on_white.width() != on_black.width() ||
      on_white.height() != on_black.height() || on_white.format() != poppler::image::format_argb32 ||
      on_black.format() != poppler::image::format_argb32)
    return 1;

  // Into a buffer of exactly the computed size, transparent where the
  // rendering is smaller, with straight colour.
  const std::uint32_t pw = size->width;
  const std::uint32_t ph = size->height;
  std::vector<std::uint8_t> rgba(std::size_t{pw} * ph * 4, 0);
  const int iw = std::min<int>(on_black.width(), static_cast<int>(pw));
  const int ih = std::min<int>(on_black.height(), static_cast<int>(ph));
  for (int y = 0; y < ih; ++y) {
    const auto* white = reinterpret_cast<const std::uint32_t*>(on_white.const_data() + static_cast<std::ptrdiff_t>(y) *
                                                                                           on_white.bytes_per_row());
    const auto* black = reinterpret_cast<const std::uint32_t*>(on_black.const_data() + static_cast<std::ptrdiff_t>(y) *
                                                                                           on_black.bytes_per_row());
    for (int x = 0; x < iw; ++x) {
      std::uint8_t* px = &rgba[(std::size_t{static_cast<std::uint32_t>(y)} * pw + static_cast<std::uint32_t>(x)) * 4];
      int difference = 0;
      for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        const int w = static_cast<int>((white[x] >> shift) & 0xFF);
        const int b = static_cast<int>((black[x] >> shift) & 0xFF);
        px[c] = static_cast<std::uint8_t>(b);
        difference += w - b;
      }
      px[3] = static_cast<std::uint8_t>(std::clamp(255 - (difference + 1) / 3, 0, 255));
      for (int c = 0; c < 3; ++c) px[c] = std::min(px[c], px[3]);
      tervo::pdf_page::unpremultiply(px);
    }
  }
  const std::uint8_t header[8] = {static_cast<std::uint8_t>(pw),       static_cast<std::uint8_t>(pw >> 8),
                                  static_cast<std::uint8_t>(pw >> 16), static_cast<std::uint8_t>(pw >> 24),
                                  static_cast<std::uint8_t>(ph),       static_cast<std::uint8_t>(ph >> 8),
                                  static_cast<std::uint8_t>(ph >> 16), static_cast<std::uint8_t>(ph >> 24)};
  namespace io = tervo::platform::child_io;
  if (!io::write_stdout(header, sizeof header) || !io::write_stdout(rgba.data(), rgba.size())) return 2;
  return 0;
}
