// A click in the stack panel or the popup that made this application the
// active one takes the keyboard and the front position away from the
// application that should receive the paste. The click is noticed here and
// its effect undone on a blocking-pool thread: the front goes back to the
// paste target, the system is given time to settle, and the clicked panel
// is made the key window again. For the popup, its close-on-focus-loss is
// held off (`tap_hold`) until the hand-back is over.
//
// On X11 the window manager focuses the panel on the click and reports the
// change of the active window on its own; the two reach the main thread in
// either order. A left button press in a panel and this application
// becoming active within kClickActivationWindow of each other count as one
// click that activated the application.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/src/paste/activation.h"
#include "shell/include/app.h"

namespace tervo::panel_click {

inline constexpr std::chrono::milliseconds kClickActivationWindow{300};
// The pause after a popup was made key again before its hold is released.
inline constexpr std::chrono::milliseconds kPopupReleaseDelay{150};

// Main thread: a left button press in the window with that label.
void panel_pressed(shell::App& app, std::string_view label);

// Main thread: a click in `panel` made this application active; the
// hand-back is pending and `generation` is the record's at that point. With
// a known target, logs "activation.tap panel={}", holds the popup open and
// starts the hand-back; without one, logs "activation.tap panel={}
// target=none" and does nothing more.
void start_tap(shell::App& app, activation::Panel panel, std::uint64_t generation);

// Whether the panel exists and holds the keyboard focus. Main thread.
bool panel_is_key(shell::App& app, activation::Panel panel);

// What a hand-back starts from, taken at the click.
struct Tap {
  activation::Panel panel = activation::Panel::Stack;
  frontmost::Target target;
  std::uint64_t generation = 0;
  std::uint64_t key_releases = 0;
  std::uint64_t resigns = 0;
};

// Starts the hand-back on the blocking pool and returns at once.
void on_tap(shell::App& app, const Tap& tap);

// The hand-back itself (a worker thread): hands the front to the target,
// waits for it, for this application's resign and for the panel to settle,
// makes the panel key again and logs "activation.handed-back ..."; for the
// popup, then releases its hold (dismissing it, keeping its content, when it
// shows without the keyboard).
void hand_back(shell::App& app, const Tap& tap);

}  // namespace tervo::panel_click
