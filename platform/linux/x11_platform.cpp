/*
 * Assembles the services for one X display. The pasteboard, the window system and the input are
 * opened in that order, and the first to fail ends the call with its error text; the services that
 * are not given the display are created around them. Finally the input is linked back to the
 * pasteboard, so that a paste can have the clipboard offered as PRIMARY.
 */
#include "platform/linux/x11_platform.h"

#include "platform/linux/desktop_entries.h"
#include "platform/linux/desktop_thumbnailers.h"
#include "platform/linux/image_decode.h"
#include "platform/linux/mount_watch.h"
#include "platform/linux/pdf_render.h"
#include "platform/linux/thumbnail_render.h"
#include "platform/linux/x11_input.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/linux/x11_windows.h"

namespace tervo::platform::x11 {

std::expected<Services, std::string> make_x11_platform(const std::string& display, std::function<void()> on_lost) {
  auto pasteboard = X11Pasteboard::open(display);
  if (!pasteboard) return std::unexpected(pasteboard.error());
  auto windows = X11WindowSystem::open(display);
  if (!windows) return std::unexpected(windows.error());
  Services services;
  services.pasteboard = *pasteboard;
  services.windows = *windows;
  // One object serves both roles, so window information and icons share its state.
  services.icons = *windows;
  services.installed = std::make_shared<xdg::DesktopInstalledApps>();
  pdf::RenderOptions options;
  options.helper = pdf::default_helper();
  services.pdf = std::make_shared<pdf::HelperPdfRenderer>(std::move(options));
  thumbnail::Options thumbnails;
  thumbnails.helper = thumbnail::default_helper();
  thumbnails.thumbnailer_folders = thumbnailers::default_folders();
  services.thumbnails = std::make_shared<thumbnail::ChildThumbnailer>(std::move(thumbnails));
  services.volumes = std::make_shared<mounts::MountWatcher>();
  // The callback is handed over only here, so a failure of the earlier steps is reported by the
  // returned error alone.
  auto input = X11Input::open(display, std::move(on_lost));
  if (!input) return std::unexpected(input.error());
  services.focus = *input;
  services.keyboard = *input;
  services.hotkeys = *input;
  (*input)->set_primary_offer([weak = std::weak_ptr<X11Pasteboard>(*pasteboard)] {
    // The input holds this callback, so a strong pointer would keep the pasteboard alive as long
    // as the input. Once the pasteboard is gone the answer is false, and a Shift+Insert paste is
    // then not posted.
    auto strong = weak.lock();
    return strong && strong->offer_primary();
  });
  image_decode::DecodeOptions decode_options;
  decode_options.helper = image_decode::default_helper();
  services.images = std::make_shared<image_decode::HelperImageDecoder>(std::move(decode_options));
  return services;
}

}  // namespace tervo::platform::x11
