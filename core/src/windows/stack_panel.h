// Opening and closing the paste stack with its panel: the stack's open
// state, the paste-next shortcut that follows it, the tray menu and the
// panel itself. Main thread.
#pragma once

#include "shell/include/app.h"

namespace tervo::paste_stack {

// Opens (open and collecting) or closes the stack and announces a change;
// after a change the paste-next shortcut is rebound and the tray menu
// rebuilt. Then the panel is shown (a panel that cannot be opened closes
// the stack again) or closed, whether or not the state changed.
void set_open(shell::App& app, bool open);
// The opposite of the stack's open state.
void toggle_open(shell::App& app);

}  // namespace tervo::paste_stack
