// The real desktop under the program: the shell (windows with web views,
// menus, tray, dialogs) and the platform services (pasteboard, window
// system, icons, installed applications, PDF previews) made into the core's
// platform. Each factory says why when it cannot provide its part.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "core/src/app/assembly.h"
#include "shell/include/app.h"

namespace tervo::desktop {

// The process's environment as the shell needs it; first thing in main,
// before any thread starts.
void prepare_environment();

// The shell's global shortcuts are served by the platform's hot keys.
std::expected<std::unique_ptr<shell::Builder>, std::string> make_shell(std::shared_ptr<platform::HotKeys> hotkeys);
std::expected<Platform, std::string> make_platform();

}  // namespace tervo::desktop
