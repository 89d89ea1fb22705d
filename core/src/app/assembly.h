// The application's entry: assembles the desktop shell over the platform
// the entry point picked (the real desktop, or the headless shell and the
// memory platform in tests), then hands the main thread to its event loop.
//
//   tervo::run(builder, platform)
//
// registers, on the builder and in this order: the plugins (single instance,
// dialogs, opener, global shortcuts, updater, panels), the menu-event
// handler, the setup sequence, the window-event hook, the page-load hook,
// the `tervo` URL-scheme handler and the IPC invoke handler; then builds the
// application and runs its event loop. The setup sequence runs from inside
// the loop once it is ready: menu, logging, storage, services, shared state,
// going live.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/src/app/startup.h"
#include "core/src/capture/capture_wiring.h"
#include "core/src/history/backend.h"
#include "core/src/logging/logging.h"
#include "core/src/services/permissions.h"
#include "core/src/util/clock.h"
#include "platform/include/hotkeys.h"
#include "platform/include/input.h"
#include "shell/include/app.h"

namespace tervo {

// The operating-system services the program runs on.
struct Platform {
  // The pasteboard, the window system, icons, installed applications and
  // the capture's helpers. Windows, icons and installed applications are
  // required; a null pasteboard means it could not be opened.
  CapturePlatform capture;
  // Why the pasteboard could not be opened (with a null pasteboard): host
  // writes are refused and nothing is captured.
  std::string pasteboard_error;
  // Whether the process may post synthetic keystrokes into other
  // applications (the Accessibility trust); none: never.
  permissions::TrustProbe accessibility_trusted;
  // Whether the competing paste application is installed; none: it is not.
  std::function<bool()> paste_app_installed;
  // Whether the desktop is dark and its accent colour ("#rrggbb"); none:
  // light, and the accent's fallback.
  std::function<bool()> system_is_dark;
  std::function<std::optional<std::string>()> accent;
  // Calls its argument on the main thread whenever the desktop's appearance
  // changes; none: never.
  std::function<void(std::function<void()>)> watch_appearance;
  // Calls its argument on the main thread with true before the system
  // sleeps and false after it woke; none: never.
  std::function<void(std::function<void(bool)>)> watch_sleep;
  // Thumbnails of copied files for the URL scheme; none: no thumbnails.
  std::shared_ptr<platform::Thumbnailer> thumbnails;
  // Mounts, unmounts, renames and wakes, which forget the drive grants; none: no events.
  std::shared_ptr<platform::VolumeEvents> volumes;
  // The active application and its activation, and the paste keystroke;
  // null: no front application is known and nothing is pasted.
  std::shared_ptr<platform::Focus> focus;
  std::shared_ptr<platform::Keyboard> keyboard;
  // The system-wide hot keys the shell's global-shortcut layer serves.
  std::shared_ptr<platform::HotKeys> hotkeys;
};

// Starts logging for the setup sequence; none when logging is unavailable.
using LoggingStart = std::function<std::optional<logging::LoggingHandle>(shell::App& app)>;

// The rotating log file in the shell's log folder.
LoggingStart shell_logging(Clock clock = system_clock());

struct RunOptions {
  LoggingStart start_logging = shell_logging();
  // Ends the process after a fatal storage failure's alert; std::exit by
  // default. A test's recorder returns, and setup then fails.
  std::function<void(int code)> exit;
  // Starts the start-up re-classification sweep; by default on a detached
  // thread. Tests run it in place.
  std::function<void(std::shared_ptr<backend::Backend>)> spawn_reclassify;
  // Registers or removes the program's autostart entry; by default the XDG
  // autostart file of the user running the program.
  startup::LoginItemSetter login_item;
  // Builds the History window hidden once the program is live, so that its
  // first opening only shows it. The in-process tests start without it.
  bool prepare_history = true;
};

// The application's build-time identity: "app.tervo.desktop", "Tervo" and
// the package version.
shell::AppConfig app_config();

// What the assembly's closures share for the application's life.
struct Assembly {
  Platform platform;
  RunOptions options;
  std::atomic<bool> started{false};       // going live ran
  std::atomic<bool> shutdown_ran{false};  // the shutdown tail ran
};

// Makes the twelve registrations on the builder, in order.
void assemble(shell::Builder& builder, const std::shared_ptr<Assembly>& assembly);

// Assembles, builds and runs the application. A desktop shell keeps the
// main thread until the process ends; the in-process shell returns once
// setup has run (0). A failed setup logs "Failed to setup app: ..." and
// answers 101, as an internal failure ends the process.
int run(shell::Builder& builder, Platform platform, RunOptions options = {});

// The setup sequence, run once by the shell on the main thread.
std::expected<void, std::string> setup(shell::App& app, Assembly& assembly);

// The first-launch Smart Paste chord, then going live (once per
// application): the pasteboard watcher starts.
void seed_first_launch_shortcut(shell::App& app, const std::function<bool()>& paste_app_installed);
std::expected<void, shell::ShellError> go_live(shell::App& app, std::atomic<bool>& started);

// The callbacks the assembly installs.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);
void popup_page_load_hook(shell::App& app, const shell::PageLoadEvent& event);
void window_event_hook(shell::App& app, shell::Window& window, const shell::WindowEvent& event);

}  // namespace tervo
