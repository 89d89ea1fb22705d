// The one road of a paste from the Smart Paste popup or the History window,
// taken by the paste commands and by the host actions that paste a file:
// the surface is dismissed for good on the main thread and its dismissal
// waited for, the content is written to the clipboard (stamped so that
// capture skips it), then the focus goes back to the target and the paste
// keystroke is posted there. Also the write steps, which the clipboard
// commands run on their own.
//
// Everything here but surface_of_label blocks: worker threads only.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/util/host_error.h"
#include "shell/include/app.h"

namespace tervo::paste {

// How long the tail waits for the surface's dismissal before it goes on.
inline constexpr std::chrono::milliseconds kDismissWait{2000};
// How long the focus probe waits for the main thread.
inline constexpr std::chrono::milliseconds kSnapshotWait{250};

// The surface a paste is made from.
enum class Surface { SmartPaste, History };
// "SmartPaste" / "History", as log lines write it.
std::string_view surface_text(Surface surface);
// "popup" selects SmartPaste, "history" History (whole and case-sensitive);
// any other window label none.
std::optional<Surface> surface_of_label(std::string_view label);

// One write of a paste, with everything it needs; run once.
using WriteStep = std::function<std::expected<void, HostError>()>;

// Clears the clipboard cursor, then writes the text with its HTML
// alternative (never an RTF one).
WriteStep text_write(shell::App& app, std::string text, std::optional<std::string> html);
// Clears the cursor, writes the item, and on success sets the cursor to it.
WriteStep item_write(shell::App& app, std::filesystem::path data_dir, std::string id, bool plain);
// Clears the cursor, then writes the files that are still there; with none
// left: not-found "none of the copied files is still there", nothing written.
WriteStep files_write(shell::App& app, std::vector<std::string> paths);

// The tail: dismisses the surface on the main thread and waits until that
// is done (at most kDismissWait, then "paste.dismiss-handshake-timeout" and
// on); runs the write; after a good write and with `synth`, hands the focus
// back and posts the keystroke (keystroke::synth_with_warning). A main
// thread that has ended: internal, nothing written.
std::expected<void, HostError> run_tail(shell::App& app, Surface surface, const WriteStep& write, bool synth);

// "frontmost=... popup_key=... last_frontmost_pid=... ax_trusted=...", read
// on the main thread; "probe=timeout" after kSnapshotWait,
// "probe=main-thread-unreachable" when the main thread has ended.
std::string focus_snapshot(shell::App& app);

}  // namespace tervo::paste
