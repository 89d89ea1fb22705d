/*
 * Answers the windows' questions about the paste side by looking up the needed service in the
 * application at the time of the call. The application is held weakly, and a service may not be
 * registered, so each method has an answer for when one is missing. Most of that answer is
 * "nothing" or "no", but two methods answer true. Beyond the weak handle the class holds no state:
 * the records live in the services.
 */
#include "core/src/windows/paste_companions.h"

#include "core/src/capture/icons.h"
#include "core/src/capture/window_info.h"
#include "core/src/paste/activation.h"
#include "core/src/paste/frontmost.h"
#include "core/src/paste/paste_stack.h"
#include "core/src/paste/shortcuts.h"
#include "core/src/paste/smart_paste.h"
#include "core/src/windows/smart_paste_summon.h"
#include "core/src/windows/stack_panel.h"

namespace tervo::windows {

std::optional<Companions::Captured> PasteCompanions::capture_target() {
  auto app = app_.lock();
  if (!app) return std::nullopt;
  auto provider = app->try_state<window_info::WindowInfoProvider>();
  if (!provider) return std::nullopt;
  auto target = provider->capture_target();
  // A target whose details are unknown counts as no capture, even if its process is known.
  if (!target || !target->info) return std::nullopt;
  // Done while the application is at hand, so its icon is cached along with the capture.
  if (target->info->app_key) icons::cache_frontmost_icon(*app, *target->info->app_key);
  return Captured{*target->info, target->pid, target->window};
}

std::optional<dto::RawWindowInfo> PasteCompanions::last_frontmost_target() {
  auto app = app_.lock();
  if (!app) return std::nullopt;
  auto last = app->try_state<frontmost::LastFrontmost>();
  if (!last) return std::nullopt;
  auto record = last->get();
  if (!record) return std::nullopt;
  return record->info;
}

std::optional<int> PasteCompanions::last_frontmost_pid() {
  auto app = app_.lock();
  if (!app) return std::nullopt;
  auto last = app->try_state<frontmost::LastFrontmost>();
  return last ? last->pid() : std::nullopt;
}

void PasteCompanions::remember_frontmost(int pid, const dto::RawWindowInfo& info, std::optional<std::uint64_t> window) {
  auto app = app_.lock();
  // The program's own process is not recorded, or it would overwrite the application the user came
  // from.
  if (!app || pid == frontmost::own_pid(*app)) return;
  if (auto last = app->try_state<frontmost::LastFrontmost>()) last->set(frontmost::FrontRecord{info, pid, window});
}

void PasteCompanions::activate_pid(int pid) {
  if (auto app = app_.lock()) frontmost::activate_pid(*app, pid);
}

void PasteCompanions::window_shown() {
  if (auto app = app_.lock()) activation::window_shown(*app);
}

// Without an application this says true, but an unknown front process gives false.
bool PasteCompanions::program_active() {
  auto app = app_.lock();
  if (!app) return true;
  const auto front = frontmost::front_pid(*app);
  return front && *front == frontmost::own_pid(*app);
}

std::optional<int> PasteCompanions::frontmost_pid() {
  auto app = app_.lock();
  return app ? frontmost::front_pid(*app) : std::nullopt;
}

void PasteCompanions::hand_front_back(std::optional<int> pid) {
  if (auto app = app_.lock()) frontmost::hand_front_back(*app, pid);
}

bool PasteCompanions::take_popup_visible() {
  auto app = app_.lock();
  // Reading and clearing are one exchange, so when two callers ask about the same showing, just
  // one is told true.
  if (!app) return false;
  auto session = app->try_state<smart_paste::PopupSession>();
  return session && session->shown.exchange(false);
}

void PasteCompanions::keep_popup_restore(bool was_visible) {
  auto app = app_.lock();
  // A popup that was not visible has nothing to restore, so the cache is left as it is. The flag
  // is meant to be what take_popup_visible returned.
  if (!app || !was_visible) return;
  if (auto cache = app->try_state<smart_paste::PopupCache>()) cache->preserve();
}

void PasteCompanions::forget_popup_chain() {
  auto app = app_.lock();
  if (!app) return;
  if (auto cache = app->try_state<smart_paste::PopupCache>()) cache->forget();
}

void PasteCompanions::emit_popup_dismissed() {
  auto app = app_.lock();
  if (!app) return;
  auto session = app->try_state<smart_paste::PopupSession>();
  // The event carries the current summon number, or 0 when there is no session.
  smart_paste::emit_dismiss(*app, session ? session->summon_seq.load() : 0);
}

bool PasteCompanions::stack_was_key_at_popup() {
  auto app = app_.lock();
  if (!app) return true;
  auto session = app->try_state<smart_paste::PopupSession>();
  // A missing session counts as true, the same answer as for a missing application.
  return !session || session->stack_was_key.load();
}

void PasteCompanions::set_stack_open(bool open) {
  if (auto app = app_.lock()) paste_stack::set_open(*app, open);
}

void PasteCompanions::toggle_stack_open() {
  if (auto app = app_.lock()) paste_stack::toggle_open(*app);
}

bool PasteCompanions::stack_open() {
  auto app = app_.lock();
  if (!app) return false;
  auto service = app->try_state<paste_stack::PasteStackService>();
  return service && service->is_open();
}

bool PasteCompanions::popup_handing_back() {
  auto app = app_.lock();
  if (!app) return false;
  auto session = app->try_state<smart_paste::PopupSession>();
  // True while the session's tap hold is set; the popup's focus handler reads this to tell a
  // hand-back from a real loss of focus.
  return session && session->tap_hold.load();
}

std::optional<std::string> PasteCompanions::registered_accelerator(std::string_view key) {
  auto app = app_.lock();
  if (!app) return std::nullopt;
  auto registry = app->try_state<shortcuts::ShortcutRegistry>();
  auto id = shortcuts::from_key(key);
  // An unknown key name gives no id and so no accelerator.
  if (!registry || !id) return std::nullopt;
  auto registration = registry->registration(*id);
  // A registration in some other state is treated like none, so a caller never shows an
  // accelerator that is not in force.
  if (!registration || registration->status != "registered") return std::nullopt;
  return registration->accelerator;
}

void install_paste_companions(shell::App& app) {
  // The cast hands it over as the Companions interface, not as the concrete class. The weak handle
  // inside it keeps the companions from holding the application alive.
  app.manage(std::static_pointer_cast<Companions>(std::make_shared<PasteCompanions>(app.handle())));
}

}  // namespace tervo::windows
