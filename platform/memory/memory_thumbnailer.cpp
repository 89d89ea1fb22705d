/*
 * Logs each request with the file's bytes, waits while held, then answers the scripted result or a
 * timeout.
 */
#include "platform/memory/memory_thumbnailer.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace tervo::platform::memory {

void MemoryThumbnailer::set_result(Result result) {
  std::lock_guard lock(mutex_);
  result_ = std::move(result);
}

void MemoryThumbnailer::hold(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
  // Wakes waiting requests so they recheck held_.
  cv_.notify_all();
}

std::vector<MemoryThumbnailer::Call> MemoryThumbnailer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int MemoryThumbnailer::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

void MemoryThumbnailer::set_undrawn(std::vector<std::string> extensions) {
  std::lock_guard lock(mutex_);
  undrawn_ = std::move(extensions);
}

bool MemoryThumbnailer::draws(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::lock_guard lock(mutex_);
  // Drops the dot, so "A.JPG" is looked up as "jpg". A file without an extension is looked up as
  // the empty string.
  return std::find(undrawn_.begin(), undrawn_.end(), ext.empty() ? ext : ext.substr(1)) == undrawn_.end();
}

MemoryThumbnailer::Result MemoryThumbnailer::thumbnail_png(const std::filesystem::path& file, unsigned side_px,
                                                           std::chrono::milliseconds limit) {
  // Read before locking, so file access does not block other callers. A file that cannot be opened
  // is logged with empty content.
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_lock lock(mutex_);
  calls_.push_back({file, std::move(content), side_px});
  ++active_;
  // Returns at once when not held. The wait releases the mutex, so hold() and active() can run
  // meanwhile.
  const bool released = cv_.wait_for(lock, limit, [&] { return !held_; });
  --active_;
  if (!released) return std::unexpected(ThumbnailFailure::TimedOut);
  return result_;
}

}  // namespace tervo::platform::memory
