/*
 * Builds the inputs and surroundings of capture tests. The image functions encode small
 * single-colour pictures with the real codecs. ServiceFixture assembles a capture service directly
 * from fakes and calls it through handle(), while WiredCapture goes through the application's own
 * wiring over memory services. There wire() has to come first: it creates `app` and passes on the
 * hook that fills `loop`, which poll() then drives on the caller's thread. Both rows() methods
 * read through the write connection under its lock.
 */
#include "core/tests/support/capture_fixtures.h"

#include <jpeglib.h>
#include <tiffio.h>

#include <cstdio>
#include <fstream>

#include "core/src/ipc/invoke.h"
#include "engine/src/create.h"
#include "platform/common/png_encode.h"

namespace tervo::test {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
Flavour flavour(std::string type, std::string_view data) { return {std::move(type), bytes_of(data)}; }
Flavour flavour(std::string type, Bytes data) { return {std::move(type), std::move(data)}; }

Bytes solid_rgba(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                 std::uint8_t a) {
  Bytes out;
  // Widening before the multiplication keeps the product from wrapping at 32 bits.
  out.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) out.insert(out.end(), {r, g, b, a});
  return out;
}

Bytes png_image(std::uint32_t width, std::uint32_t height) {
  return platform::encode_png(solid_rgba(width, height, 200, 100, 50, 255), width, height).value();
}

Bytes jpeg_image(std::uint32_t width, std::uint32_t height) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the output itself and may replace it as it grows.
  // `buffer` and `size` are final only after jpeg_finish_compress, and the caller frees the
  // memory.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that field must be set before this call.
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // One mid-grey row, three bytes per pixel, is written again for every scanline.
  std::vector<unsigned char> row(std::size_t{width} * 3, 128);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

Bytes tiff_image(std::uint32_t width, std::uint32_t height) {
  TempDir dir;
  const auto path = dir / "image.tiff";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // RGB accounts for three of the four samples; the fourth has to be declared as unassociated
  // (straight) alpha.
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  // One strip holds all rows, so the single write to strip 0 below covers the whole image.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  Bytes pixels = solid_rgba(width, height, 10, 20, 30, 255);
  TIFFWriteEncodedStrip(tif, 0, pixels.data(), static_cast<tmsize_t>(pixels.size()));
  TIFFClose(tif);
  // Read only after TIFFClose, which writes out the directory that makes the file complete.
  const std::string data = read_bytes(path);
  return bytes_of(data);
}

Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
  Bytes png = png_image(1, 1);
  // IHDR's data starts at offset 16; its CRC follows at 29.
  for (int i = 0; i < 4; ++i) {
    // PNG integers are big-endian: a width of 300 (0x12C) becomes 00 00 01 2C at offsets 16 to 19,
    // and the height follows at 20 to 23.
    png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  // Recompute the CRC of the IHDR chunk (type and data, bytes 12..28).
  std::uint32_t crc = 0xFFFFFFFFu;
  for (int i = 12; i < 29; ++i) {
    crc ^= png[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

platform::FrontWindow app_window(std::int32_t pid, std::string name, std::string bundle_file_name) {
  platform::FrontWindow w;
  w.pid = pid;
  w.app_name = std::move(name);
  // Must come before the move below, which empties bundle_file_name. An empty name gives an empty
  // path, not the bare folder.
  w.bundle_path = bundle_file_name.empty() ? "" : "/Applications/" + bundle_file_name;
  w.bundle_file_name = std::move(bundle_file_name);
  w.x = 10;
  w.y = 20;
  w.width = 800;
  w.height = 600;
  return w;
}

ServiceFixture::ServiceFixture() {
  // The values are positional and must keep the order of CaptureServiceParts. counting_ids()
  // starts a sequence of its own here, apart from the backend's, so both begin at ID0001.
  service = std::make_shared<capture::CaptureService>(capture::CaptureServiceParts{
      "2.6.0",
      blobs(),
      icon_dir(),
      provider,
      std::make_unique<privacy::MacOsPrivacyPredicates>(),
      privacy,
      backend.classifier.classifier(),
      backend.clock.clock(),
      counting_ids(),
      backend.backend,
      attempts,
      grants,
  });
}

capture::CaptureOutcome ServiceFixture::handle(clipboard::ClipboardCapture capture, std::vector<std::string> types,
                                               capture::PendingIdentity identity) {
  return service->handle_capture(std::move(capture), types, std::move(identity));
}

std::vector<std::vector<std::string>> ServiceFixture::rows(const std::string& sql) {
  // The lock is held until the rows have been copied out as strings.
  auto conn = items.db.write->lock();
  return test::rows(*conn, sql);
}

WiredCapture::WiredCapture() = default;

WiredCapture::~WiredCapture() {
  // The loop holds the capture handler, so it goes before the application shuts down. `app` is
  // still null if wire() was never called.
  loop.reset();
  if (app) app->shutdown();
}

void WiredCapture::wire(bool go_live) {
  shell::headless::Options options;
  options.data_dir = items.dir.path();
  shell::headless::HeadlessBuilder builder(options);
  builder.invoke_handler(invoke::invoke_handler());
  builder.build(shell::AppConfig{.version = "1.10.0"});
  app = builder.app();
  // Built once per process and shared by every fixture, since it is const.
  static const auto engine = std::make_shared<const engine::TervoEngine>(engine::create_tervo_engine());
  auto backend = backend::Backend::production(items.db, app, items.dir.path(), engine);
  platform::Services services;
  services.pasteboard = pasteboard;
  services.windows = windows;
  services.icons = icons;
  services.installed = installed;
  services.pdf = pdf;
  CapturePlatform platform = capture_platform_from(services);
  // Instead of starting a thread, the hook keeps the handler in `loop`. It captures `this`, so the
  // fixture must stay where it is.
  platform.spawn = [this](watcher::CaptureHandler handler) { loop.emplace(std::move(handler)); };
  wire_capture(app, items.db.write, backend, items.dir.path(), engine, std::move(platform));
  if (go_live) {
    auto starter = app->try_state<CaptureStarter>();
    // The closure is taken out of the starter and run only if there is one.
    if (auto closure = starter->take()) (*closure)();
  }
}

std::vector<std::vector<std::string>> WiredCapture::rows(const std::string& sql) {
  auto conn = items.db.write->lock();
  return test::rows(*conn, sql);
}

std::vector<std::string> WiredCapture::event_names() const {
  std::vector<std::string> out;
  for (const auto& e : app->events()) out.push_back(e.event);
  return out;
}

}  // namespace tervo::test
