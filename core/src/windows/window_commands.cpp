/*
 * Forwards window commands from the pages to the windows module or to the calling window itself,
 * passing a shell error's message on as an internal HostError. The hide and zoom commands serve
 * the History window only and refuse another label with invalid_state before touching anything.
 * Opening History reports no result to its caller, and the ready call hands the page the target
 * that was waiting for it.
 */
#include "core/src/windows/window_commands.h"

#include <fmt/format.h>

#include "core/src/windows/windows.h"

namespace tervo::window_commands {

void windows_open_history(const shell::AppHandle& app, const std::optional<dto::RawWindowInfo>& target) {
  // A given target, null included, is used as it is: the front application
  // is not looked up.
  windows::show_history(*app, windows::TargetRequest(target));
}

std::expected<void, HostError> windows_open_settings(const shell::AppHandle& app,
                                                     const std::optional<std::string>& section) {
  if (auto opened = windows::ensure_settings(*app, section); !opened) {
    return std::unexpected(HostError::internal(opened.error().message));
  }
  return {};
}

std::expected<void, HostError> windows_close_self(const shell::AppHandle& app,
                                                  const std::shared_ptr<shell::Window>& window) {
  // The label decides there whether the window is hidden, flagged shut or really closed; the error
  // is already a HostError and needs no conversion.
  return windows::close_or_dismiss(*app, *window);
}

std::expected<void, HostError> windows_hide_self(const shell::AppHandle& app,
                                                 const std::shared_ptr<shell::Window>& window) {
  if (window->label() != windows::kHistory) {
    return std::unexpected(
        HostError::invalid_state(fmt::format("hideSelf is History-only, refusing label {}", window->label())));
  }
  if (auto hidden = windows::hide_history(*app, *window); !hidden)
    return std::unexpected(HostError::internal(hidden.error().message));
  return {};
}

std::expected<void, HostError> windows_set_always_on_top(const std::shared_ptr<shell::Window>& window, bool on) {
  if (auto set = window->set_always_on_top(on); !set) return std::unexpected(HostError::internal(set.error().message));
  return {};
}

std::expected<void, HostError> windows_toggle_self_zoom(const shell::AppHandle& app,
                                                        const std::shared_ptr<shell::Window>& window) {
  if (window->label() != windows::kHistory) {
    return std::unexpected(
        HostError::invalid_state(fmt::format("toggleSelfZoom is History-only, refusing label {}", window->label())));
  }
  return windows::toggle_history_zoom(*app, *window);
}

std::expected<void, HostError> windows_start_drag(const shell::AppHandle& app,
                                                  const std::shared_ptr<shell::Window>& window) {
  // Being off the main thread is the one failure reported; the outcome of the drag itself is
  // ignored.
  if (!app->is_main_thread()) return std::unexpected(HostError::internal("start_drag off the main thread"));
  // Without a pressed button or a native window there is nothing to drag.
  (void)window->start_dragging();
  return {};
}

json::Value history_notify_ready(const shell::AppHandle& app) {
  auto readiness = app->try_state<windows::HistoryReadiness>();
  // The page may report before anything else has used the record, so it is made here if absent. It
  // is then looked up again, so that the ready flag lands on the record that show_history() finds
  // later.
  if (!readiness) {
    app->manage(std::make_shared<windows::HistoryReadiness>());
    readiness = app->try_state<windows::HistoryReadiness>();
  }
  return readiness->notify_ready().to_json();
}

std::string theme_get_accent(const shell::AppHandle& app) { return windows::get_accent(*app); }

}  // namespace tervo::window_commands
