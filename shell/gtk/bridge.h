// The script the shell injects at the start of every page of ours: the
// __SHELL__ global (core.invoke, event.listen/emit/emitTo, window.startDragging),
// the drag-region handler, and __SHELL_INTERNALS__ through which the shell
// delivers events.
#pragma once

#include <string>
#include <string_view>

namespace tervo::shell::gtk {

// The name of the script message handler that carries IPC.
inline constexpr std::string_view kIpcHandler = "tervoShellIpc";

// The injected script.
std::string bridge_script();

// The script that delivers one event (its name and payload as JSON texts).
std::string dispatch_script(std::string_view event_json, std::string_view payload_json);

}  // namespace tervo::shell::gtk
