// A thumbnailer that answers a scripted result, optionally after a pause or
// until released, and records the files it was asked for with their content
// at that moment.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/include/thumbnailer.h"

namespace tervo::platform::memory {

class MemoryThumbnailer final : public Thumbnailer {
 public:
  struct Call {
    std::filesystem::path file;
    std::string content;  // the file's bytes when asked
    unsigned side_px = 0;
  };
  using Result = std::expected<std::vector<std::uint8_t>, ThumbnailFailure>;

  // What every request answers from now on (default: a tiny fixed "PNG").
  void set_result(Result result);
  // While held, requests wait (up to their limit, then TimedOut).
  void hold(bool held);
  std::vector<Call> calls() const;
  // Requests inside thumbnail_png right now.
  int active() const;
  // The kinds, by lowercase extension, it cannot draw (default: none).
  void set_undrawn(std::vector<std::string> extensions);

  Result thumbnail_png(const std::filesystem::path& file, unsigned side_px, std::chrono::milliseconds limit) override;
  bool draws(const std::filesystem::path& file) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  Result result_ = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  bool held_ = false;
  int active_ = 0;
  std::vector<Call> calls_;
  std::vector<std::string> undrawn_;
};

}  // namespace tervo::platform::memory
