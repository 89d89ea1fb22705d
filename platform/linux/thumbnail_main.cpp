// tervo-thumbnail FILE SIDE: writes to standard output a PNG of FILE that
// fits a square of SIDE pixels: any picture GdkPixbuf reads (PNG, JPEG,
// TIFF, GIF, BMP...). Built once more as tervo-thumbnail-doc (with
// TERVO_THUMBNAIL_DOCUMENTS) for the first page of a PDF (poppler) and SVG
// drawings (librsvg), so that a picture's child starts without loading them. Exit status 0 with output, 1 when the file
// gives no picture, 2 on bad arguments. The caller runs it with limits and a deadline: whatever a hostile file does
// stays here.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#ifdef TERVO_THUMBNAIL_DOCUMENTS
#include <cairo.h>

#include <librsvg/rsvg.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#else
#include <gdk-pixbuf/gdk-pixbuf.h>
#endif

#include "platform/linux/child_io.h"

namespace {

bool write_all(const void* data, std::size_t size) { return tervo::platform::child_io::write_stdout(data, size); }

std::string lower_extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The scale that makes w × h fit the side, never enlarging past 1:1 for
// pictures (documents are drawn at the side).
double fit(double w, double h, unsigned side) { return std::min(side / w, side / h); }

#ifdef TERVO_THUMBNAIL_DOCUMENTS

void quiet(const std::string&, void*) {}

cairo_status_t write_png_chunk(void*, const unsigned char* data, unsigned int length) {
  return write_all(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

int emit_surface(cairo_surface_t* surface) {
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return 1;
  return cairo_surface_write_to_png_stream(surface, write_png_chunk, nullptr) == CAIRO_STATUS_SUCCESS ? 0 : 1;
}

int render_pdf(const char* path, unsigned side) {
  poppler::set_debug_error_function(quiet, nullptr);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc || doc->is_locked() || doc->pages() < 1) return 1;
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  if (!page) return 1;
  const poppler::rectf box = page->page_rect(poppler::crop_box);
  double w = box.width();
  double h = box.height();
  if (page->orientation() == poppler::page::landscape || page->orientation() == poppler::page::seascape)
    std::swap(w, h);
  if (!(w > 0) || !(h > 0)) return 1;
  const double scale = fit(w, h, side);
  const double dpi = 72.0 * scale;
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_argb32);
  renderer.set_paper_color(0xFFFFFFFF);
  const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
  if (!image.is_valid() || image.format() != poppler::image::format_argb32 || image.width() < 1 || image.height() < 1)
    return 1;
  const int width = std::min(image.width(), static_cast<int>(side));
  const int height = std::min(image.height(), static_cast<int>(side));
  // Opaque paper: the ARGB words are cairo's as they are.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return 1;
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                image.const_data() + static_cast<std::ptrdiff_t>(y) * image.bytes_per_row(),
                static_cast<std::size_t>(width) * 4);
  }
  cairo_surface_mark_dirty(surface);
  const int status = emit_surface(surface);
  cairo_surface_destroy(surface);
  return status;
}

int render_svg(const char* path, unsigned side) {
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_file(path, &error);
  if (!handle) {
    if (error) g_error_free(error);
    return 1;
  }
  gdouble w = 0;
  gdouble h = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) || !(w > 0) || !(h > 0)) {
    // No usable intrinsic size: the drawing fills the square.
    w = side;
    h = side;
  }
  const double scale = fit(w, h, side);
  const int width = std::clamp(static_cast<int>(std::lround(w * scale)), 1, static_cast<int>(side));
  const int height = std::clamp(static_cast<int>(std::lround(h * scale)), 1, static_cast<int>(side));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  if (error) g_error_free(error);
  cairo_destroy(cr);
  g_object_unref(handle);
  const int status = drawn ? emit_surface(surface) : 1;
  cairo_surface_destroy(surface);
  return status;
}

#else

// Pictures above this many pixels are not decoded at all.
constexpr double kMaxSourcePixels = 256.0 * 1024 * 1024;

gboolean write_pixbuf_chunk(const gchar* data, gsize size, GError**, gpointer) { return write_all(data, size); }

int render_picture(const char* path, unsigned side) {
  gint w = 0;
  gint h = 0;
  if (!gdk_pixbuf_get_file_info(path, &w, &h) || w <= 0 || h <= 0) return 1;
  if (static_cast<double>(w) * h > kMaxSourcePixels) return 1;
  const int target_w = std::max(1, static_cast<int>(std::lround(w * std::min(1.0, fit(w, h, side)))));
  const int target_h = std::max(1, static_cast<int>(std::lround(h * std::min(1.0, fit(w, h, side)))));
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_scale(path, target_w, target_h, TRUE, &error);
  if (!loaded) {
    if (error) g_error_free(error);
    return 1;
  }
  GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(loaded);
  g_object_unref(loaded);
  if (!oriented) return 1;
  // The fastest compression: a thumbnail travels once, through memory.
  const bool saved =
      gdk_pixbuf_save_to_callback(oriented, write_pixbuf_chunk, nullptr, "png", &error, "compression", "1", nullptr);
  if (error) g_error_free(error);
  g_object_unref(oriented);
  return saved ? 0 : 1;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  char* end = nullptr;
  const unsigned long side = std::strtoul(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || side < 1 || side > 2048) return 2;
  const std::string ext = lower_extension(argv[1]);
  const bool document = ext == "pdf" || ext == "svg" || ext == "svgz";
#ifdef TERVO_THUMBNAIL_DOCUMENTS
  if (ext == "pdf") return render_pdf(argv[1], static_cast<unsigned>(side));
  if (document) return render_svg(argv[1], static_cast<unsigned>(side));
  return 1;
#else
  if (document) return 1;
  return render_picture(argv[1], static_cast<unsigned>(side));
#endif
}
