/*
 * Defines the application menu and carries out the items that belong to the program. The two
 * halves are tied by the id strings: an id given to an item in the menu comes back in the event
 * and selects the branch to run.
 */
#include "core/src/app/app_menu.h"

#include "base/log.h"
#include "core/src/windows/windows.h"

namespace tervo::menu {

using shell::MenuItem;
using shell::PredefinedItem;

// Items with an "app:" id need a matching branch in on_event. The standard ones carry no id here
// and have no branch there.
shell::Menu app_menu() {
  return {
      MenuItem::submenu("Tervo",
                        {
                            MenuItem::item("app:about", "About Tervo"),
                            MenuItem::separator(),
                            MenuItem::item("app:settings", "Settings…", "CmdOrCtrl+,"),
                            MenuItem::separator(),
                            MenuItem::standard(PredefinedItem::Hide),
                            MenuItem::standard(PredefinedItem::HideOthers),
                            MenuItem::separator(),
                            MenuItem::item("app:quit", "Quit Tervo"),
                        }),
      MenuItem::submenu("Edit",
                        {
                            MenuItem::standard(PredefinedItem::Undo),
                            MenuItem::standard(PredefinedItem::Redo),
                            MenuItem::separator(),
                            MenuItem::standard(PredefinedItem::Cut),
                            MenuItem::standard(PredefinedItem::Copy),
                            MenuItem::standard(PredefinedItem::Paste),
                            MenuItem::standard(PredefinedItem::SelectAll),
                        }),
      MenuItem::submenu("Window",
                        {
                            MenuItem::standard(PredefinedItem::Minimize),
                            MenuItem::item("app:close-window", "Close Window", "CmdOrCtrl+Q"),
                        }),
  };
}

void on_event(shell::App& app, const shell::MenuEvent& event) {
  if (event.id == "app:quit") {
    app.request_exit(0);
  } else if (event.id == "app:about") {
    (void)windows::ensure_settings(app, "about");
  } else if (event.id == "app:settings") {
    (void)windows::ensure_settings(app, std::nullopt);
  } else if (event.id == "app:close-window") {
    for (const auto& window : app.windows()) {
      auto focused = window->is_focused();
      // A window whose focus cannot be determined is passed over like an unfocused one.
      if (!focused || !*focused) continue;
      if (auto closed = windows::close_or_dismiss(app, *window); !closed) {
        LOG_WARN("tervo_lib::menu", "menu.close-window.failed: {}", closed.error().message());
      }
      // The search ends at the first focused window even if closing it failed, so one command
      // never closes a second window. With no focused window nothing happens.
      return;
    }
  }
}

}  // namespace tervo::menu
