#include "core/src/app/app_menu.h"

namespace tervo::menu {

using shell::MenuItem;
using shell::PredefinedItem;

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
  if (event.id == "app:quit") app.request_exit(0);
}

}  // namespace tervo::menu
