#include "platform/memory/memory_window_system.h"

namespace tervo::platform::memory {

void MemoryWindowSystem::set_front(std::optional<FrontWindow> window) {
  std::lock_guard lock(mutex_);
  front_ = std::move(window);
}

void MemoryWindowSystem::set_strings(std::int32_t pid, WindowStrings strings) {
  std::lock_guard lock(mutex_);
  strings_[pid] = std::move(strings);
}

std::optional<FrontWindow> MemoryWindowSystem::active_window() {
  std::lock_guard lock(mutex_);
  return front_;
}

// The application name is ignored; only the pid selects the strings, and an unlisted pid gets a
// default WindowStrings.
WindowStrings MemoryWindowSystem::window_strings(std::int32_t pid, std::string_view) {
  std::lock_guard lock(mutex_);
  auto it = strings_.find(pid);
  return it == strings_.end() ? WindowStrings{} : it->second;
}

void MemoryIconSource::set_icon(const std::filesystem::path& file, std::optional<Bytes> png) {
  std::lock_guard lock(mutex_);
  icons_[file] = std::move(png);
}

std::optional<Bytes> MemoryIconSource::icon_png(const std::filesystem::path& file) {
  // Counted whether or not an icon is found, and outside the lock because the counter is atomic.
  ++requests_;
  std::lock_guard lock(mutex_);
  auto it = icons_.find(file);
  // A file set to none and a file never set give the same answer.
  return it == icons_.end() ? std::nullopt : it->second;
}

void MemoryInstalledApps::set(std::vector<InstalledBundle> bundles) {
  std::lock_guard lock(mutex_);
  bundles_ = std::move(bundles);
}

std::vector<InstalledBundle> MemoryInstalledApps::installed_bundles() {
  std::lock_guard lock(mutex_);
  return bundles_;
}

}  // namespace tervo::platform::memory
