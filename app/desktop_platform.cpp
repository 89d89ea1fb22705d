#include "app/desktop.h"
#include "platform/linux/x11_platform.h"

namespace tervo::desktop {

// The X11 desktop: the CLIPBOARD pasteboard, EWMH window information with
// icons, the desktop entries and the PDF page renderer, as the capture's
// platform.
std::expected<Platform, std::string> make_platform() {
  auto services = platform::x11::make_x11_platform();
  if (!services) return std::unexpected(services.error());
  Platform platform;
  platform.capture = capture_platform_from(*services);
  platform.focus = services->focus;
  platform.keyboard = services->keyboard;
  platform.hotkeys = services->hotkeys;
  // Synthetic keystrokes need the XTEST extension.
  platform.accessibility_trusted = [keyboard = services->keyboard] { return keyboard && keyboard->can_post(); };
  return platform;
}

}  // namespace tervo::desktop
