// The operating-system services one platform provides, as one bundle: what
// a backend's factory answers and the core builds its own wiring from.
#pragma once

#include <memory>

#include "platform/include/hotkeys.h"
#include "platform/include/image_decoder.h"
#include "platform/include/input.h"
#include "platform/include/installed_apps.h"
#include "platform/include/pasteboard.h"
#include "platform/include/pdf_renderer.h"
#include "platform/include/thumbnailer.h"
#include "platform/include/volumes.h"
#include "platform/include/window_system.h"

namespace tervo::platform {

struct Services {
  std::shared_ptr<Pasteboard> pasteboard;
  std::shared_ptr<WindowSystem> windows;
  std::shared_ptr<IconSource> icons;
  std::shared_ptr<InstalledApps> installed;
  std::shared_ptr<PdfRenderer> pdf;         // null: PDF documents get no preview
  std::shared_ptr<Thumbnailer> thumbnails;  // null: copied files get no thumbnail
  std::shared_ptr<VolumeEvents> volumes;    // null: no volume events
  // Null when the platform cannot say or do it: no front application is
  // known, nothing is pasted, no hot key is taken.
  std::shared_ptr<Focus> focus;
  std::shared_ptr<Keyboard> keyboard;
  std::shared_ptr<HotKeys> hotkeys;
  std::shared_ptr<ImageDecoder> images;  // null: images are decoded in the program
};

}  // namespace tervo::platform
