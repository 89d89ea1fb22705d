// The five global shortcuts: their identifiers and settings keys, the check
// of an accelerator against the others, the registration of one shortcut
// with its status ("registered", "unset", "standby", "conflict"), the
// rebinding when a setting or the stack's open state changes, the retry of
// shortcuts that were blocked, the grabbing again after the keyboard's
// layout changed, and the handler a press runs. Announced as
// "shortcuts:state-changed" (one registration) and "shortcuts:fired" {"id"}.
//
// Rebinding and registration run on the main thread; the registrations and
// the hot keys are two maps behind their own mutexes, never held together
// nor while the shell is called or an event is emitted.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "shell/common/accelerator.h"
#include "shell/include/app.h"

namespace tervo::shortcuts {

inline constexpr const char* kLogTarget = "tervo_lib::shortcuts";

enum class ShortcutId : std::uint8_t { SmartPaste, OpenHistory, PauseToggle, PasteStack, PasteNext };
inline constexpr std::array<ShortcutId, 5> kOrder{ShortcutId::SmartPaste, ShortcutId::OpenHistory,
                                                  ShortcutId::PauseToggle, ShortcutId::PasteStack,
                                                  ShortcutId::PasteNext};

// "smart-paste", "open-history", "pause-toggle", "paste-stack", "paste-next".
std::string_view id_text(ShortcutId id);
// "shortcuts.smartPaste", ...
std::string_view settings_key(ShortcutId id);
// "Smart Paste", "Open History", "Pause / Resume", "Paste Stack", "Paste next".
std::string_view label(ShortcutId id);
// Exact match of the five settings keys.
std::optional<ShortcutId> from_key(std::string_view key);

using HotKey = shell::common::Accelerator;
using HotKeyMap = std::map<ShortcutId, HotKey>;

struct ShortcutRegistration {
  ShortcutId id = ShortcutId::SmartPaste;
  std::optional<std::string> accelerator;
  std::string status;  // "registered", "unset", "standby", "conflict"
  std::optional<std::string> conflict_reason;
  std::optional<HotKey> hotkey;  // with "registered" only; never serialised

  // {"id", "accelerator", "status", "conflictReason" (only when there is one)}.
  json::Value to_json() const;
  friend bool operator==(const ShortcutRegistration&, const ShortcutRegistration&) = default;
};

// The accelerator parsed and checked against the hot keys of the other
// shortcuts: "invalid accelerator: <why>", "Tervo presses Ctrl+V itself to
// paste" (the paste chord alone: Super+V, and Control+V, which the program
// posts to paste), "already used by <label>" (the first in order).
std::expected<HotKey, std::string> checked(std::string_view accelerator, const HotKeyMap& others);

// What a press does beyond the registry's own work; each may be left empty.
struct Actions {
  std::function<void(shell::App&)> smart_paste;        // the summon (main thread)
  std::function<void(shell::App&)> open_history;       // the History window for the front window
  std::function<void(shell::App&)> toggle_stack;       // posted to the main queue
  std::function<void(shell::App&)> paste_next;         // starts the next stack paste
  std::function<void(shell::App&)> rebuild_tray_menu;  // after a rebind
};

// Decides one shortcut's status and, when it may, registers its hot key with
// the shell (on the main thread) with the press handler for `id`.
ShortcutRegistration register_one(shell::App& app, ShortcutId id, const std::optional<std::string>& accelerator,
                                  const HotKeyMap& others);

class ShortcutRegistry {
 public:
  // Start-up: each shortcut in order against the hot keys registered before
  // it; its state-changed event, then its registration is stored.
  void register_all(shell::App& app, const std::array<std::optional<std::string>, 5>& accelerators);
  // Replaces one registration (the old hot key is unregistered first) and announces it.
  void rebind(shell::App& app, ShortcutId id, const std::optional<std::string>& accelerator);
  // Rebinds every "conflict" shortcut but `except`, and every "standby" one.
  void retry_blocked(shell::App& app, ShortcutId except);
  // After the keyboard's layout changed: every "registered" and "conflict"
  // shortcut is rebound with its accelerator, in order, so that each chord
  // is held on the key that types it now, or is a "conflict" with the
  // layer's text when it is refused there (and is tried again at the next
  // change). "unset" and "standby" ones hold no key and stay as they are.
  void regrab(shell::App& app);

  // The registrations in order (those not made yet are skipped).
  std::vector<ShortcutRegistration> list() const;
  std::optional<ShortcutRegistration> registration(ShortcutId id) const;
  HotKeyMap hotkeys() const;

 private:
  void store(const ShortcutRegistration& registration);
  // Rebinds, in order, each shortcut whose registration `pick` accepts.
  void rebind_where(shell::App& app, const std::function<bool(const ShortcutRegistration&)>& pick);

  mutable std::mutex registrations_mutex_;
  std::map<ShortcutId, ShortcutRegistration> registrations_;
  mutable std::mutex hotkeys_mutex_;
  HotKeyMap hotkeys_;
};

// The press handler of one shortcut (main thread).
void on_press(shell::App& app, ShortcutId id, shell::ShortcutState state);

// Going live: reads the five settings (defaults when unset), registers them,
// makes the registry application state and subscribes to their changes.
void go_live(shell::App& app);
// The settings change of one of the five keys, posted to the main thread:
// rebind, retry the others, rebuild the tray menu. Other keys do nothing.
void on_setting_changed(const shell::AppHandle& app, std::string_view key, const json::Value& value);
// After the stack opened or closed (main thread): paste-next rebound with its
// accelerator, the others retried, the tray menu rebuilt.
void rebind_paste_next(shell::App& app);
// The keyboard's layout changed (main thread): the registry grabs again,
// then the tray menu is rebuilt.
void on_layout_changed(shell::App& app);

}  // namespace tervo::shortcuts
