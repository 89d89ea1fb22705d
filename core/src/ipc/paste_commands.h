// The bodies of the IPC commands that write to the pasteboard and paste:
// the clipboard writes (text, item), the two pastes with their tail
// (dismissal, write, hand-back, keystroke), the permission commands and the
// shortcut list.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/src/database/db.h"
#include "core/src/util/host_error.h"
#include "shell/include/app.h"

namespace tervo::commands {

// One write of a paste or clipboard command, with everything it needs; the
// caller runs it once on a blocking-pool thread.
using WriteJob = std::function<std::expected<void, HostError>()>;

// The text write step: clears the cursor, then writes the text (never an
// RTF alternative). The item write step: clears the cursor, writes the
// item, and on success sets the cursor to its id.
WriteJob text_write_job(shell::App& app, std::string text, std::optional<std::string> html);
WriteJob item_write_job(shell::App& app, std::filesystem::path data_dir, std::string id, bool plain);

// Runs the job on the blocking pool and waits for it.
std::expected<void, HostError> spawn_write(WriteJob job);

std::expected<void, HostError> clipboard_write_text(const shell::AppHandle& app, std::string text,
                                                    std::optional<std::string> html);
std::expected<void, HostError> clipboard_write_item(const shell::AppHandle& app, std::string id,
                                                    std::optional<bool> plain);

// From the "popup" or "history" window: the surface is dismissed on the
// main thread, then (after its handshake, at most 2 s) the content is
// written and, with the synthesise flag, pasted into the target. From any
// other window: the write alone.
std::expected<void, HostError> run_paste_tail(const shell::AppHandle& app, std::string_view label, WriteJob job,
                                              bool synth);
std::expected<void, HostError> paste_apply(const shell::AppHandle& app, const std::shared_ptr<shell::Window>& window,
                                           std::string text, std::optional<bool> synth,
                                           std::optional<std::string> html);
std::expected<void, HostError> paste_apply_item(const shell::AppHandle& app,
                                                const std::shared_ptr<shell::Window>& window, std::string id,
                                                std::optional<bool> synth, std::optional<bool> plain);

// One diagnostic line of the focus, taken on the main thread within 250 ms.
std::string focus_snapshot(shell::App& app);

// "accessibility": "granted" when this process may post keystrokes, else
// "denied"; the other permissions: "not-applicable". Nothing is prompted.
std::string permissions_query(shell::App& app, std::string_view permission);
// There is no settings page to open for the Accessibility permission here:
// unavailable "open System Settings failed: ..."; the others: null.
std::expected<void, HostError> permissions_open_settings(std::string_view permission);

}  // namespace tervo::commands
