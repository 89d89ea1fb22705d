// The two terminal dismissals a paste from a surface starts with: the popup
// dismissed for good, or the History window hidden with the last front
// application activated again; and the popup's dismissal that keeps its
// content for the next summon. The window services register theirs; until
// then the surface's window is hidden and, for History, the last front
// application is activated.
#pragma once

#include <functional>

#include "shell/include/app.h"

namespace tervo::paste {

struct Dismissals {
  std::function<void(shell::App& app)> popup_terminal;
  std::function<void(shell::App& app)> history_terminal;
  std::function<void(shell::App& app)> popup_preserving;
};

// Main thread.
void dismiss_popup_terminal(shell::App& app);
void dismiss_history_terminal(shell::App& app);
void dismiss_popup_preserving(shell::App& app);

}  // namespace tervo::paste
