/*
 * Turns five shortcut settings into global key grabs and sends each press to its action. go_live
 * reads the accelerators, registers them in kOrder and then listens for setting and layout
 * changes, both of which end in ShortcutRegistry::rebind. A rebind drops the old grab, checks the
 * new chord against those of the other shortcuts, tries to grab it and emits the outcome. The
 * registry keeps two tables under separate mutexes: the last outcome of each shortcut, and the
 * hotkeys counted as taken, which decide clashes. Presses go through on_press, which does not need
 * the registry.
 */
#include "core/src/paste/shortcuts.h"

#include "base/log.h"
#include "core/src/capture/pause.h"
#include "core/src/paste/paste_stack.h"
#include "core/src/settings/settings.h"

namespace tervo::shortcuts {

namespace {

constexpr auto kRegisterWait = std::chrono::seconds(5);

struct Row {
  std::string_view id;
  std::string_view key;
  std::string_view label;
};
// The row order must match the numeric values of ShortcutId, because row() indexes by the enum
// value without a bounds check. The accelerator arrays use the same index.
constexpr std::array<Row, 5> kRows{{
    {"smart-paste", "shortcuts.smartPaste", "Smart Paste"},
    {"open-history", "shortcuts.openHistory", "Open History"},
    {"pause-toggle", "shortcuts.pauseToggle", "Pause / Resume"},
    {"paste-stack", "shortcuts.pasteStack", "Paste Stack"},
    {"paste-next", "shortcuts.pasteNext", "Paste next"},
}};

const Row& row(ShortcutId id) { return kRows[static_cast<std::size_t>(id)]; }

// Leaves the hotkey empty. register_one fills it in only after a successful grab, so a
// registration with a hotkey is one whose chord was grabbed.
ShortcutRegistration make(ShortcutId id, const std::optional<std::string>& accelerator, std::string status,
                          std::optional<std::string> reason = std::nullopt) {
  return ShortcutRegistration{id, accelerator, std::move(status), std::move(reason), std::nullopt};
}

// Runs `task` on the main thread: at once when already there.
template <class F>
auto on_main_thread(shell::App& app, F task) {
  return shell::run_on_main_sync(app, std::move(task), kRegisterWait);
}

// Control+V has super false and control true, so it matches. Super+Control+V has the two equal and
// Control+Shift+V stops at the shift test, so neither matches.
bool is_paste_chord(const HotKey& k) {
  if (k.key != "v" || k.alt || k.shift) return false;
  return k.super != k.control;  // Super+V or Control+V, nothing else
}

bool stack_open(shell::App& app) {
  auto stack = app.try_state<paste_stack::PasteStackService>();
  return stack && stack->is_open();
}

void rebuild_menu(shell::App& app) {
  if (auto actions = app.try_state<Actions>(); actions && actions->rebuild_tray_menu) actions->rebuild_tray_menu(app);
}

}  // namespace

std::string_view id_text(ShortcutId id) { return row(id).id; }
std::string_view settings_key(ShortcutId id) { return row(id).key; }
std::string_view label(ShortcutId id) { return row(id).label; }

std::optional<ShortcutId> from_key(std::string_view key) {
  for (ShortcutId id : kOrder)
    if (row(id).key == key) return id;
  return std::nullopt;
}

// The accelerator is written as null when unset, while conflictReason is left out altogether when
// there is none.
json::Value ShortcutRegistration::to_json() const {
  json::Object out;
  out.set("id", json::Value(id_text(id)));
  out.set("accelerator", accelerator ? json::Value(*accelerator) : json::Value());
  out.set("status", json::Value(status));
  if (conflict_reason) out.set("conflictReason", json::Value(*conflict_reason));
  return json::Value(std::move(out));
}

// The clash test compares parsed chords, not text, so two spellings that parse alike still clash.
// `others` must not hold the shortcut being bound, or its own old chord would count as a conflict.
std::expected<HotKey, std::string> checked(std::string_view accelerator, const HotKeyMap& others) {
  auto parsed = shell::common::parse_accelerator(accelerator);
  if (!parsed) return std::unexpected("invalid accelerator: " + parsed.error());
  if (is_paste_chord(*parsed)) return std::unexpected(std::string("Tervo presses Ctrl+V itself to paste"));
  for (ShortcutId id : kOrder) {
    auto it = others.find(id);
    if (it != others.end() && it->second == *parsed)
      return std::unexpected("already used by " + std::string(label(id)));
  }
  return *parsed;
}

ShortcutRegistration register_one(shell::App& app, ShortcutId id, const std::optional<std::string>& accelerator,
                                  const HotKeyMap& others) {
  // While the stack is closed the chord is checked but not grabbed. Standby carries no hotkey, so
  // another shortcut can take the same chord in the meantime.
  if (id == ShortcutId::PasteNext && !stack_open(app)) {
    if (!accelerator) return make(id, accelerator, "unset");
    auto hotkey = checked(*accelerator, others);
    if (!hotkey) return make(id, accelerator, "conflict", hotkey.error());
    return make(id, accelerator, "standby");
  }
  if (!accelerator) return make(id, accelerator, "unset");
  auto hotkey = checked(*accelerator, others);
  if (!hotkey) return make(id, accelerator, "conflict", hotkey.error());
  auto registered = on_main_thread(app, [&app, id, text = *accelerator] {
    return app.global_shortcuts().register_shortcut(
        text, [id](shell::App& a, std::string_view, shell::ShortcutState state) { on_press(a, id, state); });
  });
  // The outer failure means no result came back from the main thread; the inner one means the
  // registration itself was refused.
  if (!registered) return make(id, accelerator, "conflict", "receiving on a closed channel");
  if (!*registered) return make(id, accelerator, "conflict", registered->error().message);
  ShortcutRegistration out = make(id, accelerator, "registered");
  out.hotkey = *hotkey;
  return out;
}

void ShortcutRegistry::store(const ShortcutRegistration& registration) {
  {
    std::lock_guard lock(registrations_mutex_);
    registrations_[registration.id] = registration;
  }
  // The first lock is already released here; the two mutexes are not held together, so they need
  // no locking order.
  if (registration.hotkey) {
    std::lock_guard lock(hotkeys_mutex_);
    hotkeys_[registration.id] = *registration.hotkey;
  }
}

void ShortcutRegistry::register_all(shell::App& app, const std::array<std::optional<std::string>, 5>& accelerators) {
  for (ShortcutId id : kOrder) {
    // hotkeys() is read anew for each shortcut. When two settings hold the same chord, the one
    // earlier in kOrder is grabbed and the later one becomes a conflict that names it.
    auto registration = register_one(app, id, accelerators[static_cast<std::size_t>(id)], hotkeys());
    app.emit("shortcuts:state-changed", registration.to_json());
    store(registration);
  }
}

void ShortcutRegistry::rebind(shell::App& app, ShortcutId id, const std::optional<std::string>& accelerator) {
  auto stack = app.try_state<paste_stack::PasteStackService>();
  // Once the old chord is dropped, its release may not reach on_press, so the held flag is cleared
  // here instead of staying set.
  if (id == ShortcutId::PasteNext && stack) stack->chord_held.store(false);
  std::optional<HotKey> old;
  {
    std::lock_guard lock(hotkeys_mutex_);
    if (auto it = hotkeys_.find(id); it != hotkeys_.end()) {
      old = it->second;
      // Erased before the new check, so that binding the same chord again, as regrab does, is not
      // reported as a clash with itself.
      hotkeys_.erase(it);
    }
  }
  if (old) {
    std::optional<std::string> previous;
    {
      std::lock_guard lock(registrations_mutex_);
      if (auto it = registrations_.find(id); it != registrations_.end()) previous = it->second.accelerator;
    }
    // Unregisters with the same text the chord was registered under; the text rebuilt from the
    // hotkey is only a fallback. No registry lock is held while waiting for the main thread.
    auto removed = on_main_thread(app, [&app, text = previous.value_or(shell::common::gtk_accelerator(*old))] {
      return app.global_shortcuts().unregister(text);
    });
    // A failure is only logged, and the new chord is still tried.
    if (!removed || !*removed) {
      LOG_WARN(kLogTarget, "shortcut unregister failed id={}: {}", id_text(id),
               removed ? removed->error().message : std::string("receiving on a closed channel"));
    }
  }
  auto registration = register_one(app, id, accelerator, hotkeys());
  if (id == ShortcutId::PasteNext && stack) {
    // Standby, unset and conflict have no hotkey, so each of them clears the stack's chord key.
    stack->set_chord_key(registration.hotkey ? std::optional<std::string>(registration.hotkey->key) : std::nullopt);
  }
  app.emit("shortcuts:state-changed", registration.to_json());
  {
    std::lock_guard lock(registrations_mutex_);
    registrations_[id] = registration;
  }
  if (registration.hotkey) {
    std::lock_guard lock(hotkeys_mutex_);
    hotkeys_[id] = *registration.hotkey;
  }
}

void ShortcutRegistry::rebind_where(shell::App& app, const std::function<bool(const ShortcutRegistration&)>& pick) {
  // The matches are copied first because rebind locks registrations_mutex_ itself and rewrites the
  // rows. The choice is thus made once, before the first rebind changes a status.
  std::vector<std::pair<ShortcutId, std::optional<std::string>>> picked;
  {
    std::lock_guard lock(registrations_mutex_);
    for (ShortcutId id : kOrder) {
      auto it = registrations_.find(id);
      if (it != registrations_.end() && pick(it->second)) picked.emplace_back(id, it->second.accelerator);
    }
  }
  for (const auto& [id, accelerator] : picked) rebind(app, id, accelerator);
}

// Gives blocked shortcuts another try after a chord may have come free. Standby is checked again
// as well, because a chord just taken elsewhere turns it into a conflict.
void ShortcutRegistry::retry_blocked(shell::App& app, ShortcutId except) {
  rebind_where(app, [except](const ShortcutRegistration& r) {
    return (r.status == "conflict" && r.id != except) || r.status == "standby";
  });
}

// Unset and standby are left out, since they hold no grab to renew. Conflicts are included because
// a chord refused before may succeed under the new layout.
void ShortcutRegistry::regrab(shell::App& app) {
  rebind_where(app, [](const ShortcutRegistration& r) { return r.status == "registered" || r.status == "conflict"; });
}

std::vector<ShortcutRegistration> ShortcutRegistry::list() const {
  std::lock_guard lock(registrations_mutex_);
  std::vector<ShortcutRegistration> out;
  for (ShortcutId id : kOrder)
    if (auto it = registrations_.find(id); it != registrations_.end()) out.push_back(it->second);
  return out;
}

std::optional<ShortcutRegistration> ShortcutRegistry::registration(ShortcutId id) const {
  std::lock_guard lock(registrations_mutex_);
  auto it = registrations_.find(id);
  if (it == registrations_.end()) return std::nullopt;
  return it->second;
}

// Returns a copy, so callers can check chords and wait for the main thread without holding the
// lock.
HotKeyMap ShortcutRegistry::hotkeys() const {
  std::lock_guard lock(hotkeys_mutex_);
  return hotkeys_;
}

void on_press(shell::App& app, ShortcutId id, shell::ShortcutState state) {
  auto stack = app.try_state<paste_stack::PasteStackService>();
  // A release only clears the held flag; the log line, the event and the action belong to the
  // press.
  if (state == shell::ShortcutState::Released) {
    if (id == ShortcutId::PasteNext && stack) stack->chord_held.store(false);
    return;
  }
  LOG_INFO(kLogTarget, "shortcut fired: {}", id_text(id));
  json::Object fired;
  fired.set("id", json::Value(id_text(id)));
  app.emit("shortcuts:fired", json::Value(std::move(fired)));
  auto actions = app.try_state<Actions>();
  switch (id) {
    case ShortcutId::SmartPaste: {
      // With no PauseModule the paste goes ahead; only a module that reports paused stops it.
      auto pause = app.try_state<pause::PauseModule>();
      if (pause && pause->state().paused) {
        LOG_INFO(kLogTarget, "smart-paste suppressed (paused)");
        return;
      }
      if (actions && actions->smart_paste) actions->smart_paste(app);
      return;
    }
    case ShortcutId::OpenHistory:
      if (actions && actions->open_history) actions->open_history(app);
      return;
    case ShortcutId::PauseToggle:
      if (auto pause = app.try_state<pause::PauseModule>()) {
        if (pause->state().paused) {
          pause->resume();
        } else {
          pause->pause(pause::PauseDuration::Indefinite);
        }
      }
      return;
    // The task owns the app handle and the actions, so both outlive this call if it runs later.
    case ShortcutId::PasteStack:
      if (actions && actions->toggle_stack) {
        (void)app.run_on_main_thread([handle = app.handle(), actions] { actions->toggle_stack(*handle); });
      }
      return;
    case ShortcutId::PasteNext:
      // Set before the action starts, so paste_next already finds the chord marked as held.
      if (stack) stack->chord_held.store(true);
      if (actions && actions->paste_next) actions->paste_next(app);
      return;
  }
}

void go_live(shell::App& app) {
  auto settings = app.try_state<settings::SettingsStore>();
  std::array<std::optional<std::string>, 5> accelerators;
  for (ShortcutId id : kOrder) {
    // Without a settings store, or with a value that is not a string, the accelerator stays empty
    // and the shortcut is registered as unset.
    if (!settings) continue;
    const json::Value value = settings->get(settings_key(id));
    if (value.is_string()) accelerators[static_cast<std::size_t>(id)] = value.as_string();
  }
  auto registry = std::make_shared<ShortcutRegistry>();
  registry->register_all(app, accelerators);
  // Must come before the two handlers are hooked up: they look the registry up in the app and do
  // nothing when it is not there.
  app.manage(registry);
  app.global_shortcuts().on_layout_changed([](shell::App& a) { on_layout_changed(a); });
  if (!settings) return;
  // The subscription holds the app weakly, so the settings store does not keep it alive.
  std::weak_ptr<shell::App> weak = app.handle();
  settings->subscribe([weak](std::string_view key, const json::Value& value) {
    if (auto strong = weak.lock()) on_setting_changed(strong, key, value);
  });
}

void on_setting_changed(const shell::AppHandle& app, std::string_view key, const json::Value& value) {
  auto id = from_key(key);
  if (!id) return;
  std::optional<std::string> accelerator;
  if (value.is_string()) accelerator = value.as_string();
  // The queued task must not extend the app's life either, so it locks the weak pointer when it
  // runs and gives up if the app is gone.
  std::weak_ptr<shell::App> weak = app;
  (void)app->run_on_main_thread([weak, id = *id, accelerator] {
    auto strong = weak.lock();
    if (!strong) return;
    auto registry = strong->try_state<ShortcutRegistry>();
    if (!registry) return;
    registry->rebind(*strong, id, accelerator);
    // Runs after the rebind, when the old chord is free. If Smart Paste moves off a chord that
    // Open History wanted, Open History can now get it. The shortcut just tried is not retried for
    // a conflict.
    registry->retry_blocked(*strong, id);
    rebuild_menu(*strong);
  });
}

void on_layout_changed(shell::App& app) {
  auto registry = app.try_state<ShortcutRegistry>();
  if (!registry) return;
  LOG_INFO(kLogTarget, "keyboard layout changed: shortcuts grabbed again");
  registry->regrab(app);
  rebuild_menu(app);
}

// Call this after the stack has opened or closed, because register_one reads the open state at
// that moment: open grabs the stored accelerator, closed puts it on standby and frees the chord
// for a blocked shortcut.
void rebind_paste_next(shell::App& app) {
  auto registry = app.try_state<ShortcutRegistry>();
  if (!registry) return;
  std::optional<std::string> accelerator;
  if (auto r = registry->registration(ShortcutId::PasteNext)) accelerator = r->accelerator;
  registry->rebind(app, ShortcutId::PasteNext, accelerator);
  registry->retry_blocked(app, ShortcutId::PasteNext);
  rebuild_menu(app);
}

}  // namespace tervo::shortcuts
