// Thumbnails of files: a PNG of at most a square of the given side, made from
// a file the caller has staged privately.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

namespace tervo::platform {

enum class ThumbnailFailure {
  NoPreview,  // no usable picture came out of the file
  TimedOut,   // nothing within the time limit
};

class Thumbnailer {
 public:
  virtual ~Thumbnailer() = default;
  // PNG bytes of a picture fitting `side_px` × `side_px`; blocks at most
  // `limit`. May be called from any thread.
  virtual std::expected<std::vector<std::uint8_t>, ThumbnailFailure> thumbnail_png(const std::filesystem::path& file,
                                                                                   unsigned side_px,
                                                                                   std::chrono::milliseconds limit) = 0;
  // Whether a file of this name's kind can have a picture at all here (a
  // renderer of our own, or one the desktop has installed for it); reads
  // nothing but the name.
  virtual bool draws(const std::filesystem::path& file) = 0;
};

}  // namespace tervo::platform
