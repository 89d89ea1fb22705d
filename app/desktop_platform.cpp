#include "app/desktop.h"
#include "platform/linux/x11_platform.h"

namespace tervo::desktop {

// The X11 desktop: the CLIPBOARD pasteboard, EWMH window information with
// icons, the desktop entries and the PDF page renderer.
std::expected<Platform, std::string> make_platform() {
  auto capture = platform::x11::make_x11_platform();
  if (!capture) return std::unexpected(capture.error());
  Platform platform;
  platform.capture = std::move(*capture);
  return platform;
}

}  // namespace tervo::desktop
