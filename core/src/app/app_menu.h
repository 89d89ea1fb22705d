// The application menu: its three submenus (application, Edit, Window) and
// what its own items do.
#pragma once

#include "shell/include/app.h"
#include "shell/include/menu.h"

namespace tervo::menu {

// "Tervo": About Tervo, Settings… (CmdOrCtrl+,), Hide, Hide Others, Quit Tervo;
// "Edit": the standard editing items; "Window": Minimize and Close Window
// (CmdOrCtrl+Q, so Command-Q closes a window and the program stays in the
// menu bar).
shell::Menu app_menu();

// By item id: "app:quit" asks the application to exit with code 0;
// "app:about" and "app:settings" open the Settings window (at its About
// section for the first); "app:close-window" closes or dismisses the focused
// window. Other ids are ignored.
void on_event(shell::App& app, const shell::MenuEvent& event);

}  // namespace tervo::menu
