#include "app/desktop.h"
#include "platform/linux/x11_platform.h"
#include "shell/gtk/display_watch.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/volume_monitor.h"

namespace tervo::desktop {

// The X11 desktop: the CLIPBOARD pasteboard, EWMH window information with
// icons, the desktop entries and the PDF page renderer, as the capture's
// platform; the focus, keyboard and hot keys.
std::expected<Platform, std::string> make_platform() {
  // The X server gone, as the input side sees it: the same end as the
  // shell's own connection's loss.
  auto services = platform::x11::make_x11_platform({}, [] { shell::gtk::end_for_lost_display(); });
  if (!services) return std::unexpected(services.error());
  Platform platform;
  platform.capture = capture_platform_from(*services);
  // The desktop portal's look, and logind's sleep and wake.
  platform.system_is_dark = [] { return shell::gtk::desktop_prefers_dark(); };
  platform.accent = [] { return shell::gtk::desktop_accent(); };
  platform.watch_appearance = [](std::function<void()> changed) {
    (void)shell::gtk::watch_appearance(std::move(changed));
  };
  platform.watch_sleep = [](std::function<void(bool)> on_sleep) { (void)shell::gtk::watch_sleep(std::move(on_sleep)); };
  platform.thumbnails = services->thumbnails;
  // The desktop's volume monitor, with the kernel's mount table for the
  // mounts the monitor does not show.
  platform.volumes = std::make_shared<shell::gtk::GioVolumeEvents>(services->volumes);
  platform.focus = services->focus;
  platform.keyboard = services->keyboard;
  platform.hotkeys = services->hotkeys;
  // Synthetic keystrokes need the XTEST extension.
  platform.accessibility_trusted = [keyboard = services->keyboard] { return keyboard && keyboard->can_post(); };
  return platform;
}

}  // namespace tervo::desktop
