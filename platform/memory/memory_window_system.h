// Scripted windows, icons and installed applications.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/include/installed_apps.h"
#include "platform/include/window_system.h"

namespace tervo::platform::memory {

class MemoryWindowSystem final : public WindowSystem {
 public:
  // The front window from now on; none: the query fails.
  void set_front(std::optional<FrontWindow> window);
  // Replaces what was set earlier for the same pid; other pids keep theirs.
  void set_strings(std::int32_t pid, WindowStrings strings);

  std::optional<FrontWindow> active_window() override;
  WindowStrings window_strings(std::int32_t pid, std::string_view app_name) override;

 private:
  mutable std::mutex mutex_;
  std::optional<FrontWindow> front_;
  // Keyed by pid alone, without the application name that window_strings() is also given.
  std::map<std::int32_t, WindowStrings> strings_;
};

class MemoryIconSource final : public IconSource {
 public:
  // Passing none scripts a file without an icon and replaces an icon set before.
  void set_icon(const std::filesystem::path& file, std::optional<Bytes> png);
  // Number of icon_png() calls so far, repeated files included.
  int requests() const { return requests_.load(); }

  std::optional<Bytes> icon_png(const std::filesystem::path& file) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::optional<Bytes>> icons_;
  // Atomic, so requests() can read it without taking mutex_.
  std::atomic<int> requests_{0};
};

class MemoryInstalledApps final : public InstalledApps {
 public:
  // Replaces the whole list; nothing is merged with the earlier one.
  void set(std::vector<InstalledBundle> bundles);
  std::vector<InstalledBundle> installed_bundles() override;

 private:
  mutable std::mutex mutex_;
  std::vector<InstalledBundle> bundles_;
};

}  // namespace tervo::platform::memory
