/*
 * Ties the stack's open state, its paste-next shortcut and its panel together, so that each
 * opening or closing goes through one function.
 */
#include "core/src/windows/stack_panel.h"

#include "base/log.h"
#include "core/src/paste/paste_stack.h"
#include "core/src/paste/shortcuts.h"
#include "core/src/windows/windows.h"

namespace tervo::paste_stack {

void set_open(shell::App& app, bool open) {
  if (auto service = app.try_state<PasteStackService>()) {
    if (service->apply_open(open)) {
      LOG_INFO(kLogTarget, "paste_stack.{}", open ? "opened" : "closed");
      shortcuts::rebind_paste_next(app);
    }
  }
  if (!open) {
    windows::close_stack(app);
    return;
  }
  // The retry with false ends after one step, because the closing path returns before it could
  // open a panel.
  if (auto opened = windows::open_stack(app); !opened) {
    LOG_WARN(kLogTarget, "paste_stack.open-window failed: {}", opened.error().message);
    set_open(app, false);
  }
}

void toggle_open(shell::App& app) {
  auto service = app.try_state<PasteStackService>();
  set_open(app, !(service && service->is_open()));
}

}  // namespace tervo::paste_stack
