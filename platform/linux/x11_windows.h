// The front window and application icons on X11 with EWMH: the active
// window from _NET_ACTIVE_WINDOW, its process from _NET_WM_PID (else its
// client's, from the X Resource extension) and /proc/<pid>/exe, its
// application from WM_CLASS and the desktop entries, its title from
// _NET_WM_NAME; icons from _NET_WM_ICON, the WM_HINTS icon pixmap of older
// programs, or the desktop entry's themed icon.
// A browser's page address comes from its accessibility tree while the
// accessibility bus runs (atspi_address.h); no other application's is read.
//
// The application's name and its key name (bundle_file_name) are the desktop
// entry's Name when an entry matches the window, so that its app key is the
// key the installed-application list gives; otherwise the WM_CLASS class
// (name) and the executable's file name (key).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/include/window_system.h"
#include "platform/linux/desktop_entries.h"

namespace tervo::platform::x11 {

class X11WindowSystem final : public WindowSystem, public IconSource {
 public:
  static std::expected<std::shared_ptr<X11WindowSystem>, std::string> open(
      const std::string& display = {}, std::vector<std::filesystem::path> data_dirs = xdg::data_dirs(),
      std::string session_bus = {});
  ~X11WindowSystem() override;
  X11WindowSystem(const X11WindowSystem&) = delete;
  X11WindowSystem& operator=(const X11WindowSystem&) = delete;

  std::optional<FrontWindow> active_window() override;
  // The active window's title when it belongs to `pid`; for a browser (by
  // `app_name`) also the address its toolbar shows.
  WindowStrings window_strings(std::int32_t pid, std::string_view app_name) override;
  // For a desktop file: its entry's icon. For an executable: the active
  // window's _NET_WM_ICON (else its WM_HINTS icon pixmap) when that window
  // runs it, else the icon of the desktop entry that runs it.
  std::optional<Bytes> icon_png(const std::filesystem::path& file) override;

  struct Impl;

 private:
  explicit X11WindowSystem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The best icon of a _NET_WM_ICON value (width, height, then width x height
// ARGB pixels, repeated) as straight RGBA: the largest with sides up to 256,
// else the smallest. None when the value holds no well-formed icon.
struct RgbaIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};
std::optional<RgbaIcon> pick_net_wm_icon(std::span<const unsigned long> value);

}  // namespace tervo::platform::x11
