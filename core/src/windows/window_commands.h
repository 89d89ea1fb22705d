// The bodies of the window commands the pages call from their own title
// areas, and the History page's side of its readiness handshake.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "core/src/history/dto.h"
#include "core/src/util/host_error.h"
#include "shell/include/app.h"

namespace tervo::window_commands {

void windows_open_history(const shell::AppHandle& app, const std::optional<dto::RawWindowInfo>& target);
std::expected<void, HostError> windows_open_settings(const shell::AppHandle& app,
                                                     const std::optional<std::string>& section);
std::expected<void, HostError> windows_close_self(const shell::AppHandle& app,
                                                  const std::shared_ptr<shell::Window>& window);
std::expected<void, HostError> windows_hide_self(const shell::AppHandle& app,
                                                 const std::shared_ptr<shell::Window>& window);
std::expected<void, HostError> windows_set_always_on_top(const std::shared_ptr<shell::Window>& window, bool on);
std::expected<void, HostError> windows_toggle_self_zoom(const shell::AppHandle& app,
                                                        const std::shared_ptr<shell::Window>& window);
std::expected<void, HostError> windows_start_drag(const shell::AppHandle& app,
                                                  const std::shared_ptr<shell::Window>& window);
// {"target": ...}: ready from now on, with the pending target.
json::Value history_notify_ready(const shell::AppHandle& app);
// The desktop's accent colour, "#rrggbb".
std::string theme_get_accent(const shell::AppHandle& app);

}  // namespace tervo::window_commands
