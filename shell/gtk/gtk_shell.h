// The desktop shell on GTK 3 and WebKitGTK: windows with web views by label,
// the page served from the private scheme out of the embedded asset table
// under its security policy, the program's URL schemes, IPC through a script
// message handler with reply, events through script evaluation in emission
// order, menus with accelerators, the AppIndicator tray, the single-instance
// guard, native dialogs and the opener.
//
// This header carries no GTK type, so it may be included anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/include/hotkeys.h"
#include "shell/include/app.h"
#include "shell/include/context.h"

namespace tervo::shell::gtk {

struct Options {
  Context context;
  // Where the single-instance folder and the tray's icon files live: the
  // application's folder under this one (default $XDG_RUNTIME_DIR).
  std::optional<std::filesystem::path> runtime_dir;
  // run() ends the process with the exit code once the loop ends (a desktop
  // program); false makes it return instead.
  bool exit_process = true;
  // The system-wide hot keys behind the global-shortcut plugin; none: every
  // registration is refused.
  std::shared_ptr<platform::HotKeys> hotkeys;
  // How long a window that shows when its page has drawn waits at most.
  std::chrono::milliseconds show_when_drawn_bound{3000};
};

// Sets what the shell needs in the process's environment (the web
// processes' painting, GL kept out of this process). The environment may
// only change while no other thread runs, so a program calls this first
// thing in main; later calls do nothing. Settings the user made are kept.
void prepare_process_environment();

// The application builder of the GTK shell. Its build() takes the
// single-instance guard when that plugin is registered: in a second process
// it hands the launch over to the running one and ends the process.
std::unique_ptr<Builder> make_builder(Options options);

// The built application, with what tests drive and look at.
class GtkApp : public App {
 public:
  struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;  // premultiplied, row by row
  };

  // Registers the application and runs setup and the Ready event without
  // entering the loop; pump_until then drives the loop.
  virtual std::expected<void, ShellError> start(RunEventHandler on_run_event) = 0;
  // Iterates the main loop until `done` holds or the time-out passes.
  virtual bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) = 0;
  // Evaluates a script in the window's page and returns its value as JSON
  // text; none on failure or time-out.
  virtual std::optional<std::string> evaluate(std::string_view label, std::string_view script,
                                              std::chrono::milliseconds timeout) = 0;
  // The window's page as pixels.
  virtual std::optional<Image> snapshot(std::string_view label, std::chrono::milliseconds timeout) = 0;
  // Loads markup into the window as if it came from `base_uri`, past the
  // navigation filter: how a test puts a page of another origin in one of
  // our web views.
  virtual bool load_foreign_html(std::string_view label, std::string_view html, std::string_view base_uri) = 0;
  virtual std::optional<int> exit_code() const = 0;
  // Destroys every window and tray and ends the loop.
  virtual void shutdown() = 0;

 protected:
  using App::App;
};

// The desktop's look, from the desktop portal's appearance settings when
// there is a portal: its accent colour ("#rrggbb"; none without one) and
// whether it prefers dark (else the GTK theme's preference).
std::optional<std::string> desktop_accent();
bool desktop_prefers_dark();
// Calls `changed` on the main loop when the portal's appearance changes;
// false without a session bus.
bool watch_appearance(std::function<void()> changed);
// Calls `on_sleep` on the main loop with logind's PrepareForSleep: true
// before the system sleeps, false once it woke; false without a system bus.
bool watch_sleep(std::function<void(bool going_to_sleep)> on_sleep);

}  // namespace tervo::shell::gtk
