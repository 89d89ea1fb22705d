// The real desktop under the program: the shell (windows with web views,
// menus, tray, dialogs) and the platform services (pasteboard, window
// system, icons, installed applications). Each factory says why when it
// cannot provide its part.
#pragma once

#include <signal.h>

#include <expected>
#include <memory>
#include <string>

#include "core/src/lib.h"
#include "shell/include/app.h"

namespace tervo::desktop {

std::expected<std::unique_ptr<shell::Builder>, std::string> make_shell();
std::expected<Platform, std::string> make_platform();

// Whether the shell's loop returns once setup has run (the in-process
// shell); the program then runs on until SIGINT or SIGTERM.
bool shell_returns_after_setup();
// Blocks the stop signals in this thread and every thread started after it.
sigset_t block_stop_signals();
void wait_for_stop(const sigset_t& signals);

}  // namespace tervo::desktop
