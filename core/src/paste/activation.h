// The activation record of the paste side: when this application last
// became the active one, whether one of its two panels took the focus with
// it (a hand-back is then pending), and a generation that moves with every
// activation change and every shown window, so that a hand-back prepared
// for an older situation gives up. Also the observers of the active
// window and the paste-time hand-back.
//
// X11 has no non-activating panels: a panel that gains the focus marks the
// hand-back pending, so every synthetic paste hands the focus back first.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/src/paste/frontmost.h"
#include "shell/include/app.h"

namespace tervo::activation {

inline constexpr const char* kLogTarget = "tervo_lib::activation::mac";

enum class Panel { Stack, Popup };
// "Stack" / "Popup" in log lines; "stack" / "popup" as window labels.
std::string_view panel_text(Panel panel);
std::string_view panel_label(Panel panel);
std::optional<Panel> panel_of_label(std::string_view label);

struct TapState {
  std::optional<double> activated_at;  // seconds on the monotonic clock
  std::optional<frontmost::Target> handed_to;
  std::uint64_t generation = 0;
  std::optional<Panel> pending;
  bool active = false;  // this application held the active window at the last change
  // A left press in a panel while this application was not active yet: the
  // activation it causes may be reported after it.
  std::optional<Panel> pressed;
  double pressed_at = 0;
  // The generation whose activation a panel click already handed back.
  std::optional<std::uint64_t> tapped;
};

// Seconds on the clock of `activated_at`.
double uptime_seconds();

class TapActivation {
 public:
  TapState get() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  template <class F>
  auto with(F edit) {
    std::lock_guard lock(mutex_);
    return edit(state_);
  }

 private:
  mutable std::mutex mutex_;
  TapState state_;
};

// How often this application stopped being the active one.
extern std::atomic<std::uint64_t> RESIGNS;

// Where focus goes back to for a paste from that panel: the popup's summon
// target (the window the summon was made over), else the last front
// application; never this process.
std::optional<frontmost::Target> target_for(shell::App& app, Panel panel);

// A regular window was shown: no hand-back is pending any more.
void window_shown(shell::App& app);

// The observers of one change of the active window (main thread): the last
// front application, the activation record, the resign count.
void activation_observer(shell::App& app);
// One of this application's windows gained the focus (main thread): a panel
// marks the hand-back pending while this application is active.
void window_focused(shell::App& app, std::string_view label);
// Registers the observers on the desktop's focus changes; they run on the
// main thread. Once, at start-up.
void install_observers(const shell::AppHandle& app);

// The paste-time hand-back (worker thread): when a panel's focus is
// pending, activates its target on the main thread and waits until it is in
// front; logs "activation.paste-hand-back panel={} returned={}". Answers
// the target it handed to, or none when nothing was pending or no target is known.
std::optional<frontmost::Target> give_front_to(shell::App& app);

}  // namespace tervo::activation
