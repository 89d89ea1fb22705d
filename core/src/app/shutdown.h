// The end of the application's life: the run-event callback and the
// shutdown tail that runs once, whichever of the exit request and the exit
// comes first, then the installation of a downloaded update after an exit
// request.
#pragma once

#include <atomic>
#include <string_view>

#include "shell/include/app.h"

namespace tervo::shutdown {

enum class ShutdownReason { Requested, Terminate };
// "requested" or "terminate".
std::string_view reason_text(ShutdownReason reason);

// Exit: the tail with `terminate`. Exit requested: the tail with
// `requested`, then install on quit. Other run events: nothing. `ran` is the
// application's once-flag of the tail.
void on_run_event(shell::App& app, const shell::RunEvent& event, std::atomic<bool>& ran);

// Purge on quit, the temporary sweep, the pending window geometry, the
// database checkpoint and the closing line "shutdown.tail reason={}
// elapsed_ms={}". Runs once: a call that finds `ran` set returns at once.
void run_once(shell::App& app, ShutdownReason reason, std::atomic<bool>& ran);

// Installs the downloaded update when update checks and automatic
// installation are both on and the update is ready to install.
void install_on_quit(shell::App& app);

}  // namespace tervo::shutdown
