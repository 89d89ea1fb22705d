// Showing a file selected in the desktop's file manager: the
// org.freedesktop.FileManager1 service on the session bus, else the file's
// folder opened with its default application. Included only by shell/gtk
// sources and their tests.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include <gio/gio.h>

#include "shell/include/types.h"

namespace tervo::shell::gtk {

// How long the file manager may take to answer. A file manager started on
// demand (Thunar, Nautilus) answers once its window is up, which takes
// seconds on a busy or cold machine.
inline constexpr std::chrono::milliseconds kShowItemsTimeout{60'000};

// Whether a failed ShowItems call means that no file manager will show the
// item, so that the folder is to be opened instead: no service of that name,
// one that cannot be started, or one that answered with an error. A call
// left without an answer (our time-out, the bus's, a dropped reply) is not:
// the file manager may still be opening its window, and a second window
// would follow it.
bool show_items_failed(const GError* error);

using OpenFolder = std::function<std::expected<void, ShellError>(const std::string& folder_uri)>;

// Asks the file manager on `bus` (the session bus; none when there is no
// bus) to show `item_uri`, and opens `folder_uri` with `open_folder` when it
// cannot. On the main loop's thread the call does not block: its answer
// arrives on the loop, and a failed fallback is logged. On any other thread
// it waits for the answer (at most `timeout`) and reports a failed fallback.
std::expected<void, ShellError> reveal_uri(GDBusConnection* bus, const std::string& item_uri,
                                           const std::string& folder_uri, OpenFolder open_folder,
                                           std::chrono::milliseconds timeout = kShowItemsTimeout);

}  // namespace tervo::shell::gtk
