// The desktop's focus and keyboard as the paste side sees them: which
// application owns the active window, bringing an application's window to
// the front, watching the active window change, the state of the keys, and
// the synthetic paste keystroke.
//
// Every operation may be called from any thread; an implementation guards
// its own state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/include/pasteboard.h"

namespace tervo::platform {

class Focus {
 public:
  virtual ~Focus() = default;
  // The process id of the application that owns the active window; none
  // when no window is active or its process is unknown.
  virtual std::optional<std::int32_t> front_pid() = 0;
  // Asks the window manager to activate the most recent top-level window of
  // the process (and raise it); false when the process has no such window.
  virtual bool activate(std::int32_t pid) = 0;
  // Registers a wake for each change of the active window from now on,
  // called on the implementation's own thread (ChangeWake's rules).
  virtual ChangeSubscription watch_front(ChangeWake wake) = 0;

  // Windows by the window system's own id (FrontWindow::window), for
  // windows whose process is unknown and for applications with several:
  // the active window; activating that very window (false when it is gone
  // or cannot be shown); whether it still exists.
  virtual std::optional<std::uint64_t> front_window() = 0;
  virtual bool activate_window(std::uint64_t window) = 0;
  virtual bool window_exists(std::uint64_t window) = 0;
};

// The modifier keys, each side counted.
struct HeldModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  friend bool operator==(const HeldModifiers&, const HeldModifiers&) = default;
};

// The keystrokes that paste: Control+V in most applications,
// Control+Shift+V in terminal emulators, Shift+Insert in xterm and its kin
// (which paste the PRIMARY selection with it).
enum class PasteKeys { ControlV, ControlShiftV, ShiftInsert };

// The keystroke as the user reads it: "Ctrl+V", "Ctrl+Shift+V",
// "Shift+Insert".
inline std::string_view paste_keys_text(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::ControlShiftV:
      return "Ctrl+Shift+V";
    case PasteKeys::ShiftInsert:
      return "Shift+Insert";
    case PasteKeys::ControlV:
      break;
  }
  return "Ctrl+V";
}

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Whether synthetic key events can be posted at all.
  virtual bool can_post() = 0;
  // Posts the keystroke that pastes in the active window (paste_keys of
  // it). Every event is prepared before the first is posted, so a failure
  // never leaves a key down. An error text when nothing was posted.
  virtual std::expected<void, std::string> post_paste() = 0;
  // The keystroke that pastes in the process's topmost window, or in the
  // active window when no process is given; ControlV when unknown.
  virtual PasteKeys paste_keys(std::optional<std::int32_t> pid) = 0;
  // The modifier keys physically held now.
  virtual HeldModifiers held_modifiers() = 0;
  // Whether the key with that name (an accelerator key name such as "v" or
  // "F5") is held now; false for a name the keyboard does not have.
  virtual bool key_down(std::string_view key) = 0;
};

}  // namespace tervo::platform
