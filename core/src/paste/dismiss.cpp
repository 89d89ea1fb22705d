/*
 * Dismisses the popup or the History window through a registered callback or, when that is not
 * set, by hiding the window directly. A callback replaces the whole fallback, including the change
 * of the popup session's shown flag.
 */
#include "core/src/paste/dismiss.h"

#include "core/src/paste/frontmost.h"
#include "core/src/paste/smart_paste.h"

namespace tervo::paste {

namespace {

// Panels are searched before ordinary windows, and a label found in neither is ignored.
void hide(shell::App& app, std::string_view label) {
  if (auto panel = app.panels().get(std::string(label))) {
    panel->hide();
  } else if (auto window = app.window(label)) {
    (void)window->hide();
  }
}

}  // namespace

void dismiss_popup_terminal(shell::App& app) {
  if (auto d = app.try_state<Dismissals>(); d && d->popup_terminal) return d->popup_terminal(app);
  if (auto session = app.try_state<smart_paste::PopupSession>()) session->shown.store(false);
  hide(app, "popup");
}

void dismiss_popup_preserving(shell::App& app) {
  if (auto d = app.try_state<Dismissals>(); d && d->popup_preserving) return d->popup_preserving(app);
  if (auto session = app.try_state<smart_paste::PopupSession>()) session->shown.store(false);
  hide(app, "popup");
}

void dismiss_history_terminal(shell::App& app) {
  if (auto d = app.try_state<Dismissals>(); d && d->history_terminal) return d->history_terminal(app);
  // The window is hidden before the other application is activated; without a LastFrontmost record
  // an empty pid is passed on.
  hide(app, "history");
  std::optional<std::int32_t> pid;
  if (auto last = app.try_state<frontmost::LastFrontmost>()) pid = last->pid();
  frontmost::activate_pid(app, pid);
}

}  // namespace tervo::paste
