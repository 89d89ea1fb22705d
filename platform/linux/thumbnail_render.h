// Thumbnails of staged files, drawn by child programs (argv only, no shell)
// under memory, CPU and time limits: PNG, JPEG, TIFF and the other pictures
// GdkPixbuf reads by tervo-thumbnail, SVG through librsvg and the first page
// of a PDF through poppler by tervo-thumbnail-doc; every other kind (videos,
// office and web documents, PostScript, camera raw files, the pictures
// GdkPixbuf cannot read) through the desktop's thumbnailer entry for the
// file's MIME type, when one is installed, run the same way.
// A hostile file costs a missing thumbnail.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/include/thumbnailer.h"

namespace tervo::platform::thumbnail {

struct Options {
  std::filesystem::path helper;  // the tervo-thumbnail program (pictures)
  // The PDF and SVG child; none: "<helper>-doc" beside the helper when it
  // exists, else the helper itself.
  std::filesystem::path document_helper{};
  std::uint64_t memory_bytes = std::uint64_t{1} << 30;
  unsigned cpu_seconds = 10;
  // Where the desktop's *.thumbnailer entries are looked up, first one first.
  std::vector<std::filesystem::path> thumbnailer_folders{};
};

// The helper beside the running program, else the one of the build tree.
std::filesystem::path default_helper();

class ChildThumbnailer final : public Thumbnailer {
 public:
  explicit ChildThumbnailer(Options options);
  // The child is killed at `limit`; its answer must be a PNG no larger than
  // the side allows.
  std::expected<std::vector<std::uint8_t>, ThumbnailFailure> thumbnail_png(const std::filesystem::path& file,
                                                                           unsigned side_px,
                                                                           std::chrono::milliseconds limit) override;
  bool draws(const std::filesystem::path& file) override;

 private:
  // One of our own children, no other way tried.
  std::expected<std::vector<std::uint8_t>, ThumbnailFailure> draw(const std::filesystem::path& helper,
                                                                  const std::filesystem::path& file, unsigned side,
                                                                  std::chrono::milliseconds limit);
  std::expected<std::vector<std::uint8_t>, ThumbnailFailure> desktop_thumbnail(const std::filesystem::path& file,
                                                                               const std::string& mime_type,
                                                                               unsigned side,
                                                                               std::chrono::milliseconds limit);
  Options options_;
};

}  // namespace tervo::platform::thumbnail
