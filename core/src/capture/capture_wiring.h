// The capture's wiring: run once during setup, it seeds the curated privacy
// blocklist, builds and registers the capture's shared objects, and leaves
// a one-shot starter that going live runs to start the pasteboard watcher.
// Nothing is captured before that.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/src/capture/capture.h"
#include "core/src/capture/pause.h"
#include "core/src/capture/watcher.h"
#include "core/src/database/db.h"
#include "core/src/history/backend.h"
#include "engine/src/engine.h"
#include "platform/include/installed_apps.h"
#include "platform/include/pasteboard.h"
#include "platform/include/services.h"
#include "platform/include/window_system.h"
#include "shell/include/app.h"

namespace tervo {

// The platform services of the capture, and the capture's parts that other
// services provide (left empty until they exist).
struct CapturePlatform {
  std::shared_ptr<platform::Pasteboard> pasteboard;
  std::shared_ptr<platform::WindowSystem> windows;
  std::shared_ptr<platform::IconSource> icons;
  std::shared_ptr<platform::InstalledApps> installed;
  watcher::IdentityStarter start_identities;
  watcher::PdfRenderer render_pdf;
  // Decodes copied images; null: in the program.
  std::shared_ptr<platform::ImageDecoder> images;
  // Starts the watcher over the handler; by default the detached thread.
  std::function<void(watcher::CaptureHandler)> spawn = watcher::spawn_clipboard_watcher;
};

// The capture's platform over a platform's services: their pasteboard,
// windows, icons and installed applications, and the PDF renderer (when
// there is one) as the preview of a copied PDF. No identity starter; the
// default spawn.
CapturePlatform capture_platform_from(const platform::Services& services);

// The one-shot starter of the watcher.
class CaptureStarter {
 public:
  explicit CaptureStarter(std::function<void()> closure) : closure_(std::move(closure)) {}
  // The closure, taken out under the lock; a later take finds nothing.
  std::optional<std::function<void()>> take();

 private:
  std::mutex mutex_;
  std::optional<std::function<void()>> closure_;
};

// Seeds the blocklist, builds the capture's services and registers, in this
// order: the icon budget, the suppression buffer, the paused flag, the pause
// module, the privacy settings, the starter; beside them the window
// information provider, the drive grants and the platform's icon source and
// application list. Never fails: a failed seeding write is logged.
void wire_capture(const shell::AppHandle& app, db::ConnectionRef write, std::shared_ptr<backend::Backend> backend,
                  const std::filesystem::path& data_dir, std::shared_ptr<const engine::TervoEngine> engine,
                  CapturePlatform platform);

// The start-up seeding: reads the blocklist and the ledger on the write
// connection, decides, and writes the new blocklist and ledger straight to
// the settings table (outside the settings store).
void seed_curated_blocklist(db::SharedConnection& write, platform::InstalledApps& installed);

// After each hand-over: the paste stack's join or not-added notice, and for a
// stored copy the tray feedback posted to the main thread.
void on_copy_hook(shell::App& app, const capture::CaptureOutcome& outcome);

}  // namespace tervo
