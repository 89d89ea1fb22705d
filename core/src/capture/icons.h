// Source-application icons: one PNG file per app key in icons.noindex,
// cached lazily, never refreshed or deleted here. The frontmost-icon paths
// spend attempts from a budget of three per app key and run of the program.
//
// App keys come from outside (application names), so they reach the file
// system and the icon URL only through `icon_file_stem`, which keeps ASCII
// letters, digits, "-", "_" and inner "." and writes every other byte as
// %XX; no key can name a path outside the icon folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/capture/window_info.h"
#include "platform/include/window_system.h"
#include "shell/include/app.h"

namespace tervo::icons {

inline constexpr int kMaxAttempts = 3;

// The per-key attempt budget, shared by the capture and the summons.
class IconAttempts {
 public:
  // True (and counted) while the key has spent fewer than three attempts.
  bool try_charge(std::string_view key);
  // Gives one attempt back; an unknown key stays unknown.
  void refund(std::string_view key);
  // The attempts spent for the key (0 when unknown).
  int spent(std::string_view key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int, std::less<>> counts_;
};

// The encoded key: the icon's file name without ".png" and the last segment
// of its URL.
std::string icon_file_stem(std::string_view key);
// "<stem>.png".
std::string icon_file_name(std::string_view key);
// "tervo://icon/<stem>".
std::string icon_url(std::string_view key);

// The icon URL of an app key whose icon is cached in `folder`, else none;
// an empty key or one holding "/" or ".." names no icon.
std::optional<std::string> cached_icon_url(const std::filesystem::path& folder, std::string_view key);

// Whether the key's icon file exists in the folder and is not empty.
bool has_cached_icon(const std::filesystem::path& folder, std::string_view key);

// Writes the frontmost application's icon for `key` unless cached. Gives
// true (refund) when nothing was tried because another application is in
// front now, false otherwise; an error text on failure.
std::expected<bool, std::string> cache_icon_if_missing(const std::filesystem::path& folder, std::string_view key,
                                                       const window_info::FrontmostIcon& icon);
// Creates the folder (0700) and writes the PNG privately unless cached; an
// empty PNG is an error ("no icon").
std::expected<void, std::string> cache_icon_bytes_if_missing(const std::filesystem::path& folder, std::string_view key,
                                                             std::span<const std::uint8_t> png);

// The frontmost-icon steps with the budget: cached -> nothing; charge; ask
// the provider; cache; a moved front refunds; an error is logged at debug
// under `log_target` with `failure_prefix` ("icon cache failed" at capture,
// "summon: target icon cache failed" for the summons).
void cache_with_budget(const std::filesystem::path& folder, std::string_view key, IconAttempts& attempts,
                       window_info::WindowInfoProvider& provider, std::string_view log_target,
                       std::string_view failure_prefix);

// For the History window and the summon: the same with the registered
// budget and provider, in the application data folder's icon folder. Every
// failure ends silently or in a debug line.
void cache_frontmost_icon(shell::App& app, std::string_view key);

// The icon URL of an installed application, caching its icon from the
// application file when missing; none when no icon could be made.
std::optional<std::string> ensure_app_icon(const std::filesystem::path& folder, std::string_view key,
                                           const std::filesystem::path& app_path, platform::IconSource& icons);

}  // namespace tervo::icons
