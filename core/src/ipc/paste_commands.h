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
#include "core/src/paste/tail.h"
#include "core/src/util/host_error.h"
#include "shell/include/app.h"

namespace tervo::commands {

// Runs the write step on the blocking pool and waits for it.
std::expected<void, HostError> spawn_write(paste::WriteStep step);

std::expected<void, HostError> clipboard_write_text(const shell::AppHandle& app, std::string text,
                                                    std::optional<std::string> html);
std::expected<void, HostError> clipboard_write_item(const shell::AppHandle& app, std::string id,
                                                    std::optional<bool> plain);

// From the "popup" or "history" window: the paste tail on the blocking
// pool (paste::run_tail). From any other window: the write alone.
std::expected<void, HostError> run_paste_tail(const shell::AppHandle& app, std::string_view label,
                                              paste::WriteStep step, bool synth);
std::expected<void, HostError> paste_apply(const shell::AppHandle& app, const std::shared_ptr<shell::Window>& window,
                                           std::string text, std::optional<bool> synth,
                                           std::optional<std::string> html);
std::expected<void, HostError> paste_apply_item(const shell::AppHandle& app,
                                                const std::shared_ptr<shell::Window>& window, std::string id,
                                                std::optional<bool> synth, std::optional<bool> plain);

// "accessibility": "granted" when this process may post keystrokes, else
// "denied"; the other permissions: "not-applicable". Nothing is prompted.
std::string permissions_query(shell::App& app, std::string_view permission);
// There is no settings page to open for the Accessibility permission here:
// unavailable "open System Settings failed: ..."; the others: null.
std::expected<void, HostError> permissions_open_settings(std::string_view permission);

}  // namespace tervo::commands
