// Restarting into an installed update: the shell's orderly exit runs, and
// when the process ends the installed executable takes its place.
#pragma once

#include <filesystem>
#include <optional>

#include "shell/include/app.h"

namespace tervo::restart {

// The running program's executable, links resolved.
std::optional<std::filesystem::path> running_executable();

// Asks the shell to exit with code 0 and, as the process ends, replaces it
// with `executable` (no arguments; descriptors are not inherited).
void restart_into(shell::App& app, const std::filesystem::path& executable);

}  // namespace tervo::restart
