/*
 * Undoes the focus change caused by clicking a panel. panel_pressed runs on the main thread and
 * matches the press with the application's activation in the shared TapActivation record;
 * start_tap then picks a target and on_tap moves the rest to a blocking-pool thread. There
 * hand_back gives the front to the target, waits for things to settle and makes the panel key
 * again. The record's generation ties these steps together: once it moves on, a newer activation
 * has taken over and the older hand-back stops touching the focus.
 */
#include "core/src/paste/panel_click.h"

#include <thread>

#include "base/log.h"
#include "core/src/paste/dismiss.h"
#include "core/src/paste/frontmost.h"
#include "core/src/paste/keystroke.h"
#include "core/src/paste/smart_paste.h"
#include "core/src/services/async_runtime.h"

namespace tervo::panel_click {

namespace {

using activation::Panel;
using activation::TapActivation;
using activation::TapState;

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

bool generation_moved(shell::App& app, std::uint64_t noted) {
  auto tap = app.try_state<TapActivation>();
  // A missing record counts as moved, so waits end and the panel is not made key again.
  return !tap || tap->get().generation != noted;
}

bool this_application_active(shell::App& app) { return frontmost::front_pid(app) == frontmost::own_pid(app); }

// The popup's session, or a lone one when none is registered.
std::shared_ptr<smart_paste::PopupSession> popup_session(shell::App& app) {
  if (auto session = app.try_state<smart_paste::PopupSession>()) return session;
  static const auto none = std::make_shared<smart_paste::PopupSession>();
  return none;
}

const char* flag(bool on) { return on ? "true" : "false"; }

}  // namespace

bool panel_is_key(shell::App& app, Panel panel) {
  auto p = app.panels().get(std::string(activation::panel_label(panel)));
  return p && p->is_key();
}

void panel_pressed(shell::App& app, std::string_view label) {
  const auto panel = activation::panel_of_label(label);
  auto tap = app.try_state<TapActivation>();
  if (!panel || !tap || !app.panels().get(std::string(label))) return;
  const double now = activation::uptime_seconds();
  const double window = std::chrono::duration<double>(kClickActivationWindow).count();
  const auto generation = tap->with([&](TapState& s) -> std::optional<std::uint64_t> {
    if (!s.active) {
      // The activation this press causes has not been reported yet.
      s.pressed = panel;
      s.pressed_at = now;
      return std::nullopt;
    }
    // Active before the click, or this activation was already handed back.
    if (!s.activated_at || now - *s.activated_at > window || s.tapped == s.generation) return std::nullopt;
    s.pending = panel;
    s.tapped = s.generation;
    return s.generation;
  });
  if (generation) start_tap(app, *panel, *generation);
}

void start_tap(shell::App& app, Panel panel, std::uint64_t generation) {
  const auto target = activation::target_for(app, panel);
  if (!target) {
    LOG_INFO(activation::kLogTarget, "activation.tap panel={} target=none", activation::panel_text(panel));
    return;
  }
  LOG_INFO(activation::kLogTarget, "activation.tap panel={}", activation::panel_text(panel));
  // The hold is set here on the main thread, before the worker is started, so the popup is already
  // kept open when its focus starts to move.
  if (panel == Panel::Popup) popup_session(app)->tap_hold.store(true);
  // Both counters are read now, so that the worker can tell a resign or a key release that came
  // after the click from earlier ones.
  on_tap(app, Tap{panel, *target, generation, keystroke::KEY_RELEASES.load(), activation::RESIGNS.load()});
}

void on_tap(shell::App& app, const Tap& tap) {
  // The queued task holds only a weak reference, so it does not keep the application alive and
  // does nothing once it has been destroyed.
  std::weak_ptr<shell::App> weak = app.handle();
  (void)async_runtime().spawn_blocking([weak, tap] {
    if (auto strong = weak.lock()) hand_back(*strong, tap);
  });
}

void hand_back(shell::App& app, const Tap& tap) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto panel_text = activation::panel_text(tap.panel);
  bool rekeyed = false;
  const bool handed = frontmost::on_main(app, [h = app.handle(), tap] {
                        shell::App& app = *h;
                        auto record = app.try_state<TapActivation>();
                        if (!record) return false;
                        // The generation test and the note of the target are made in one visit to
                        // the record, and the front is handed over only if that generation was
                        // still current.
                        const bool current = record->with([&](TapState& s) {
                          if (s.generation != tap.generation) return false;
                          s.handed_to = tap.target;
                          return true;
                        });
                        if (!current) return false;
                        frontmost::hand_front_back(app, tap.target);
                        return true;
                      }).value_or(false);
  if (!handed) {
    LOG_INFO(activation::kLogTarget, "activation.stood-aside panel={}", panel_text);
  } else {
    const bool returned = frontmost::wait_for(
        app, [&app, tap] { return frontmost::is_front(app, tap.target) || generation_moved(app, tap.generation); });
    // Any change from the count taken at the click will do. The result only goes to the log; a
    // timeout here does not stop the remaining steps.
    const bool resigned = frontmost::wait_for(app, [&app, tap] {
      return activation::RESIGNS.load() != tap.resigns || generation_moved(app, tap.generation);
    });
    const auto resigned_ms = whole_ms_since(t0);
    const bool settled = frontmost::wait_for(app, [&app, tap] {
      if (generation_moved(app, tap.generation)) return true;
      // Asking for the panel's key state makes sense only once this application is no longer
      // active; settled means both have let go.
      if (this_application_active(app)) return false;
      return !panel_is_key(app, tap.panel);
    });
    rekeyed = frontmost::on_main(app, [h = app.handle(), tap] {
                shell::App& app = *h;
                if (generation_moved(app, tap.generation)) return false;
                // The popup must still be shown. The stack panel must not have been asked to
                // release the keyboard since the click, or making it key would take the keyboard
                // back from a paste under way.
                const bool eligible = tap.panel == Panel::Popup ? popup_session(app)->shown.load()
                                                                : keystroke::KEY_RELEASES.load() == tap.key_releases;
                auto panel = app.panels().get(std::string(activation::panel_label(tap.panel)));
                if (!eligible || !panel || !panel->is_visible()) return false;
                panel->make_key();
                return true;
              }).value_or(false);
    LOG_INFO(activation::kLogTarget,
             "activation.handed-back panel={} returned={} resigned={} resigned_ms={} settled={} rekeyed={} ms={}",
             panel_text, flag(returned), flag(resigned), resigned_ms, flag(settled), flag(rekeyed), whole_ms_since(t0));
  }
  // Only the popup has a hold to release.
  if (tap.panel == Panel::Stack) return;
  if (rekeyed) std::this_thread::sleep_for(kPopupReleaseDelay);
  (void)frontmost::on_main(app, [h = app.handle()] {
    shell::App& app = *h;
    auto session = popup_session(app);
    // Reached after a stood-aside hand-back too; otherwise the hold would stay set and keep the
    // popup open on later focus losses.
    session->tap_hold.store(false);
    if (session->shown.load() && !panel_is_key(app, Panel::Popup)) paste::dismiss_popup_preserving(app);
    return true;
  });
}

}  // namespace tervo::panel_click
