#include "platform/linux/x11_platform.h"

#include "platform/linux/desktop_entries.h"
#include "platform/linux/pdf_render.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/linux/x11_windows.h"

namespace tervo::platform::x11 {

std::expected<CapturePlatform, std::string> make_x11_platform(const std::string& display) {
  auto pasteboard = X11Pasteboard::open(display);
  if (!pasteboard) return std::unexpected(pasteboard.error());
  auto windows = X11WindowSystem::open(display);
  if (!windows) return std::unexpected(windows.error());
  CapturePlatform platform;
  platform.pasteboard = *pasteboard;
  platform.windows = *windows;
  platform.icons = *windows;
  platform.installed = std::make_shared<xdg::DesktopInstalledApps>();
  pdf::RenderOptions options;
  options.helper = pdf::default_helper();
  platform.render_pdf = [options](std::span<const std::uint8_t> bytes) {
    return pdf::render_first_page(bytes, options);
  };
  return platform;
}

}  // namespace tervo::platform::x11
