// The window system as the window-information provider sees it: the front
// window of the active application, the strings the accessibility layer
// reads from a window, and application icons.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/include/pasteboard.h"

namespace tervo::platform {

// The front-most on-screen window of the active application.
struct FrontWindow {
  std::int32_t pid = 0;
  std::string app_name;          // the owning application's name
  std::string bundle_path;       // the application's bundle or executable path; may be empty
  std::string bundle_file_name;  // the last component of bundle_path; may be empty
  std::int64_t x = 0;            // frame in points, global coordinates, origin top-left
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint64_t window = 0;  // the window system's id of the window (Focus); 0 when unknown
  friend bool operator==(const FrontWindow&, const FrontWindow&) = default;
};

// What the accessibility layer reads from an application's focused window;
// raw, untrimmed.
struct WindowStrings {
  std::optional<std::string> title;
  std::optional<std::string> url;
  friend bool operator==(const WindowStrings&, const WindowStrings&) = default;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // None when there is no front window (or the query failed).
  virtual std::optional<FrontWindow> active_window() = 0;
  // The focused (else main) window's title and, for a browser, its address.
  virtual WindowStrings window_strings(std::int32_t pid, std::string_view app_name) = 0;
};

// Application and file icons as PNG.
class IconSource {
 public:
  virtual ~IconSource() = default;
  // The icon the system shows for this file or application as PNG bytes;
  // none when it has none it can render.
  virtual std::optional<Bytes> icon_png(const std::filesystem::path& file) = 0;
};

}  // namespace tervo::platform
