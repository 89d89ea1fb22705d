// tervo-pdf-page: renders the first page of the PDF read from standard
// input and writes its width and height (32-bit little-endian each) and then
// its straight RGBA pixels to standard output. Exit status 0 with output, 1
// when the document gives no page image, 2 on bad input. The caller runs it
// with limits and a deadline: whatever a hostile file does stays here.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/linux/pdf_page_size.h"

namespace {

constexpr std::size_t kMaxInput = std::size_t{64} << 20;

void quiet(const std::string&, void*) {}

bool read_all(std::vector<char>& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) return false;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > kMaxInput) return false;
  }
}

bool write_all(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(1, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  poppler::set_debug_error_function(quiet, nullptr);
  std::vector<char> input;
  if (!read_all(input) || input.empty()) return 2;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(input.data(), static_cast<int>(input.size())));
  if (!doc || doc->is_locked() || doc->pages() < 1) return 1;
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  if (!page) return 1;

  const poppler::rectf box = page->page_rect(poppler::crop_box);
  int rotation = 0;
  switch (page->orientation()) {
    case poppler::page::landscape: rotation = 90; break;
    case poppler::page::upside_down: rotation = 180; break;
    case poppler::page::seascape: rotation = 270; break;
    default: break;
  }
  const auto size = tervo::pdf_page::pixel_size(box.width(), box.height(), rotation);
  if (!size) return 1;

  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_paper_color(0x00FFFFFF);  // transparent paper
  renderer.set_image_format(poppler::image::format_argb32);
  const double dpi = size->scale * 72.0;
  poppler::image image = renderer.render_page(page.get(), dpi, dpi);
  if (!image.is_valid() || image.format() != poppler::image::format_argb32) return 1;

  // Into a buffer of exactly the computed size, transparent where the
  // rendering is smaller, un-premultiplied.
  const std::uint32_t pw = size->width;
  const std::uint32_t ph = size->height;
  std::vector<std::uint8_t> rgba(std::size_t{pw} * ph * 4, 0);
  const int iw = std::min<int>(image.width(), static_cast<int>(pw));
  const int ih = std::min<int>(image.height(), static_cast<int>(ph));
  const char* data = image.const_data();
  for (int y = 0; y < ih; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * image.bytes_per_row());
    for (int x = 0; x < iw; ++x) {
      const std::uint32_t argb = row[x];
      std::uint8_t* px = &rgba[(std::size_t{static_cast<std::uint32_t>(y)} * pw + static_cast<std::uint32_t>(x)) * 4];
      px[0] = static_cast<std::uint8_t>(argb >> 16);
      px[1] = static_cast<std::uint8_t>(argb >> 8);
      px[2] = static_cast<std::uint8_t>(argb);
      px[3] = static_cast<std::uint8_t>(argb >> 24);
      tervo::pdf_page::unpremultiply(px);
    }
  }
  const std::uint8_t header[8] = {
      static_cast<std::uint8_t>(pw),       static_cast<std::uint8_t>(pw >> 8), static_cast<std::uint8_t>(pw >> 16),
      static_cast<std::uint8_t>(pw >> 24), static_cast<std::uint8_t>(ph),      static_cast<std::uint8_t>(ph >> 8),
      static_cast<std::uint8_t>(ph >> 16), static_cast<std::uint8_t>(ph >> 24)};
  if (!write_all(header, sizeof header) || !write_all(rgba.data(), rgba.size())) return 2;
  return 0;
}
