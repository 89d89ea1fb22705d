/*
 * Tracks whether this application is the active one and which panel took the focus, and gives the
 * focus back before a paste. Changes of the front window reach activation_observer on the main
 * thread, which updates the shared TapState under its lock. At paste time give_front_to reads the
 * pending panel from that state, picks a target with target_for and waits for it to come to the
 * front.
 */
#include "core/src/paste/activation.h"

#include "base/log.h"
#include "core/src/paste/frontmost.h"
#include "core/src/paste/panel_click.h"
#include "core/src/paste/smart_paste.h"

namespace tervo::activation {

std::atomic<std::uint64_t> RESIGNS{0};

double uptime_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// The panel that holds the keyboard focus now, if any.
std::optional<Panel> focused_panel(shell::App& app) {
  for (Panel panel : {Panel::Popup, Panel::Stack}) {
    auto p = app.panels().get(std::string(panel_label(panel)));
    if (p && p->is_key()) return panel;
  }
  return std::nullopt;
}

// Keeps the focus watch for the application's life.
struct FrontWatch {
  platform::ChangeSubscription subscription;
};

}  // namespace

std::string_view panel_text(Panel panel) { return panel == Panel::Stack ? "Stack" : "Popup"; }
std::string_view panel_label(Panel panel) { return panel == Panel::Stack ? "stack" : "popup"; }

std::optional<Panel> panel_of_label(std::string_view label) {
  if (label == "stack") return Panel::Stack;
  if (label == "popup") return Panel::Popup;
  return std::nullopt;
}

std::optional<frontmost::Target> target_for(shell::App& app, Panel panel) {
  std::optional<frontmost::Target> target;
  if (auto last = app.try_state<frontmost::LastFrontmost>()) target = last->target();
  if (panel == Panel::Popup) {
    // The window the summon was made over replaces the last front
    // application, also when its process is unknown.
    if (auto session = app.try_state<smart_paste::PopupSession>()) {
      if (auto aimed = session->paste_target()) target = aimed;
    }
  }
  // Handing the focus to this process would leave the paste in its own windows, and a target with
  // neither process nor window names nothing to activate.
  if (!target || target->pid == frontmost::own_pid(app)) return std::nullopt;
  if (!target->pid && !target->window) return std::nullopt;
  return target;
}

void window_shown(shell::App& app) {
  auto tap = app.try_state<TapActivation>();
  if (!tap) return;
  tap->with([](TapState& s) {
    s.pending.reset();
    ++s.generation;
  });
}

void activation_observer(shell::App& app) {
  auto tap = app.try_state<TapActivation>();
  if (!tap) return;
  const auto front = frontmost::front_pid(app);
  const auto front_window = frontmost::front_window(app);
  const bool self = front && *front == frontmost::own_pid(app);
  // Read before the record's lock: the panels belong to the main thread.
  const auto panel = self ? focused_panel(app) : std::nullopt;
  std::optional<Panel> clicked;
  std::uint64_t generation = 0;
  // Only the record is edited under the lock. The resign count and start_tap come after its
  // release, because the mutex is not recursive and using the record again from inside the edit
  // would lock it twice.
  const bool resigned = tap->with([&](TapState& s) {
    const bool was_active = s.active;
    s.active = self;
    if (self) {
      s.activated_at = uptime_seconds();
      s.pending = panel;
      ++s.generation;
      // A press in a panel just before: that click made this application active.
      const double window = std::chrono::duration<double>(panel_click::kClickActivationWindow).count();
      // The press counts only if this application was inactive before and the press lies within
      // kClickActivationWindow. Its panel then replaces the one read from the focus, and tapped
      // stores the same generation that start_tap receives.
      if (!was_active && s.pressed && *s.activated_at - s.pressed_at <= window) {
        clicked = s.pressed;
        s.pending = s.pressed;
        s.tapped = s.generation;
        generation = s.generation;
      }
    } else {
      s.pending.reset();
      // The hand-back's own activation does not move it.
      const bool handed = s.handed_to && (s.handed_to->window ? front_window == s.handed_to->window
                                                              : front && s.handed_to->pid == *front);
      // A target with a window is compared by window alone, one without by process, so moving to
      // another window of the same application still advances the generation.
      if (!handed) ++s.generation;
    }
    // A press is good for one change at most; kept longer, it could be matched to an unrelated
    // activation.
    s.pressed.reset();
    return was_active && !self;
  });
  if (resigned) RESIGNS.fetch_add(1);
  if (clicked) panel_click::start_tap(app, *clicked, generation);
}

void window_focused(shell::App& app, std::string_view label) {
  auto panel = panel_of_label(label);
  auto tap = app.try_state<TapActivation>();
  if (!panel || !tap) return;
  tap->with([&](TapState& s) { s.pending = panel; });
}

void install_observers(const shell::AppHandle& app) {
  auto desktop = app->try_state<frontmost::Desktop>();
  if (!desktop || !desktop->focus) return;
  std::weak_ptr<shell::App> weak = app;
  auto subscription = desktop->focus->watch_front([weak] {
    auto strong = weak.lock();
    if (!strong) return;
    (void)strong->run_on_main_thread([weak] {
      // The task may run after the application is gone, so the weak pointer is locked again.
      auto a = weak.lock();
      if (!a) return;
      frontmost::front_app_observer(*a);
      activation_observer(*a);
    });
  });
  // The subscription lives in the application's managed state; a strong pointer in its callback
  // would make the application keep itself alive.
  app->manage(std::make_shared<FrontWatch>(FrontWatch{std::move(subscription)}));
}

std::optional<frontmost::Target> give_front_to(shell::App& app) {
  auto tap = app.try_state<TapActivation>();
  if (!tap) return std::nullopt;
  // get copies the record, so the lock is free while the main thread changes the focus;
  // activation_observer needs it there.
  const auto pending = tap->get().pending;
  if (!pending) return std::nullopt;
  const auto target = target_for(app, *pending);
  if (!target) return std::nullopt;
  (void)frontmost::on_main(app, [&app, target = *target] {
    frontmost::hand_front_back(app, target);
    return true;
  });
  // A target that was not seen in front is still answered; only the log line shows the difference.
  const bool returned = frontmost::wait_for(app, [&app, target = *target] { return frontmost::is_front(app, target); });
  LOG_INFO(kLogTarget, "activation.paste-hand-back panel={} returned={}", panel_text(*pending), returned);
  return target;
}

}  // namespace tervo::activation
