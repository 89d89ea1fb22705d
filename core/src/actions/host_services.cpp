/*
 * Turns PNG bytes into JPEG bytes and wraps the database, dialogs, opener and paste code in
 * callables for the host actions. The transcoder checks the format, decodes to RGBA and passes the
 * pixels to a libjpeg encoder whose fatal errors come back by longjmp. Each of the other functions
 * returns a lambda that does its work only when called. Those that need the application hold it
 * weakly and lock it for the length of one call, so a stored service does not keep it alive, and a
 * call made after it is gone reports that or gives none.
 */
#include "core/src/actions/host_services.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/src/capture/image_codec.h"
#include "core/src/files/save_panel.h"
#include "core/src/history/storage.h"
#include "core/src/paste/tail.h"

namespace tervo::actions {
namespace {

// base must stay the first member: libjpeg hands back a pointer to it, and the error handler casts
// that pointer to the whole struct.
struct JpegError {
  jpeg_error_mgr base{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

// Replaces libjpeg's default handler, which ends the process. libjpeg requires that it does not
// return, so it saves the message and jumps back into encode_jpeg.
void on_jpeg_error(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const image_codec::DecodedImage& image, int quality) {
  // JPEG stores width and height in 16 bits each, and a zero size has no pixels to encode.
  if (image.width < 1 || image.height < 1 || image.width > 65535 || image.height > 65535) {
    return std::unexpected(fmt::format("image size {}x{} is outside 1..65535", image.width, image.height));
  }
  // Widening first keeps the product from overflowing 32 bits for large images. The buffer starts
  // zeroed, so if rgba is shorter than the size promises, the missing pixels are black. It is
  // built before setjmp because a longjmp runs no destructors.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
  const std::size_t pixels = std::min(rgb.size() / 3, image.rgba.size() / 4);
  // Copies three of every four bytes. Colours are not blended with a background, so a transparent
  // pixel shows whatever colour it had stored.
  for (std::size_t px = 0; px < pixels; ++px) {
    rgb[px * 3] = image.rgba[px * 4];
    rgb[px * 3 + 1] = image.rgba[px * 4 + 1];
    rgb[px * 3 + 2] = image.rgba[px * 4 + 2];
  }
  jpeg_compress_struct cinfo{};
  JpegError err;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_jpeg_error;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Returns 0 when first called and 1 when on_jpeg_error jumps here, from any libjpeg call below.
  // Avoid adding objects with destructors between this point and the end of compression, since a
  // jump would skip them.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return std::unexpected(std::string(err.message));
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Reads in_color_space, so that must be set before. It also resets quality and sampling, so
  // those must be set after.
  jpeg_set_defaults(&cinfo);
  // TRUE limits the quantization values to 255, which keeps the file baseline even at low quality.
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  // Full-resolution chroma: no subsampling.
  for (int c = 0; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.optimize_coding = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  // jpeg_write_scanlines advances next_scanline itself, which is what ends this loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = rgb.data() + cinfo.next_scanline * stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The final address and length are stored through the pointers given to jpeg_mem_dest when
  // compression finishes, so the copy must come after that. libjpeg allocated the memory with
  // malloc, hence free.
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, HostError> transcode_png_to_jpeg(std::span<const std::uint8_t> png,
                                                                          int quality) {
  // Turns other image formats away by their signature, whatever the decoder itself would accept.
  if (image_codec::sniff(png) != image_codec::Format::Png) {
    return std::unexpected(HostError::action_failed("decode png: not a PNG file"));
  }
  auto decoded = image_codec::decode(png);
  if (!decoded) return std::unexpected(HostError::action_failed(fmt::format("decode png: {}", decoded.error())));
  auto jpeg = encode_jpeg(*decoded, quality);
  if (!jpeg) return std::unexpected(HostError::action_failed(fmt::format("encode jpeg: {}", jpeg.error())));
  return std::move(*jpeg);
}

ImagePathLookup image_path_lookup(db::ConnectionRef reader_2) {
  return [reader_2](std::string_view item_id) -> std::optional<std::string> {
    auto conn = reader_2->lock();
    auto path = storage::image_path_for(*conn, item_id);
    if (!path) return std::nullopt;
    return *path;
  };
}

SaveFileDialog save_file_dialog(std::weak_ptr<shell::App> app) {
  return [app](const SaveFileRequest& request) -> std::optional<std::filesystem::path> {
    auto strong = app.lock();
    if (!strong) return std::nullopt;
    return dialogs::save_file(*strong, {"Save file", request.default_name, request.filter_name, request.extensions});
  };
}

OpenPath open_path_service(std::weak_ptr<shell::App> app) {
  return [app](const std::filesystem::path& path) -> std::expected<void, HostError> {
    auto strong = app.lock();
    if (!strong) return std::unexpected(HostError::action_failed("open path: the application is closing"));
    if (auto opened = strong->opener().open_path(path); !opened) {
      return std::unexpected(HostError::action_failed(fmt::format("open path: {}", opened.error().message)));
    }
    return {};
  };
}

RevealItem reveal_item_service(std::weak_ptr<shell::App> app) {
  return [app](const std::filesystem::path& path) -> std::expected<void, HostError> {
    std::error_code ec;
    // Requires an existing path and resolves links and relative parts, so for a link the target is
    // revealed. It runs before the application is locked, so a missing path is reported as such
    // even while closing.
    const auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected(HostError::action_failed(fmt::format("reveal item: {}", ec.message())));
    auto strong = app.lock();
    if (!strong) return std::unexpected(HostError::action_failed("reveal item: the application is closing"));
    if (auto shown = strong->opener().reveal(canonical); !shown) {
      return std::unexpected(HostError::action_failed(fmt::format("reveal item: {}", shown.error().message)));
    }
    return {};
  };
}

PasteFiles paste_with_dismiss_handshake(std::weak_ptr<shell::App> app) {
  return
      [app](dto::Surface surface, const std::vector<std::filesystem::path>& paths) -> std::expected<void, HostError> {
        auto strong = app.lock();
        if (!strong) return std::unexpected(HostError::internal("the application is closing"));
        std::vector<std::string> files;
        files.reserve(paths.size());
        for (const auto& p : paths) files.push_back(p.string());
        // Any surface other than History is treated as SmartPaste.
        const auto from = surface == dto::Surface::History ? paste::Surface::History : paste::Surface::SmartPaste;
        return paste::run_tail(*strong, from, paste::files_write(*strong, std::move(files)), true);
      };
}

}  // namespace tervo::actions
