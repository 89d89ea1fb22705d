// The Smart Paste popup's window: hidden, undecorated, turned into the
// non-activating popup panel and put away when it loses focus. It is made
// at the start, or, while a new user's first-run window comes up, by the
// first press of the shortcut that needs it. Main thread.
#pragma once

#include <expected>

#include "shell/include/app.h"

namespace tervo::windows {

// Builds the popup, hidden; nothing when it exists.
std::expected<void, shell::ShellError> ensure_popup(shell::App& app);

}  // namespace tervo::windows
