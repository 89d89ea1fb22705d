/*
 * Keeps a list of held chords beside the platform's grabs and carries key and layout events over
 * to the main thread. Registering parses the text, checks the list, grabs the chord and records it
 * last; unregistering drops the entry first and then releases the grab. The callbacks given to the
 * platform hold copies and shared state, not a pointer to this object.
 */
#include "shell/common/hotkey_shortcuts.h"

#include <algorithm>

namespace tervo::shell::common {

platform::HotKey hot_key_of(const Accelerator& a) {
  return platform::HotKey{a.super, a.control, a.alt, a.shift, a.key};
}

HotKeyShortcuts::HotKeyShortcuts(std::shared_ptr<platform::HotKeys> keys, Post post, AppRef app)
    : keys_(std::move(keys)), post_(std::move(post)), app_(std::move(app)) {
  layout_watch_ = keys_->watch_layout([layout = layout_, post = post_, app = app_] {
    // The first change raises the flag and the task lowers it as it starts, so changes in between
    // share one task, while a change during the handler queues another.
    if (layout->queued.exchange(true)) return;
    const bool posted = post([layout, app] {
      layout->queued.store(false);
      KeyboardLayoutHandler handler;
      {
        // Copied under the lock and called without it, so that the handler may itself call
        // on_layout_changed.
        std::lock_guard lock(layout->mutex);
        handler = layout->handler;
      }
      App* a = app();
      if (handler && a != nullptr) handler(*a);
    });
    // A refused task never lowers the flag; left up, it would silence later changes.
    if (!posted) layout->queued.store(false);
  });
}

void HotKeyShortcuts::on_layout_changed(KeyboardLayoutHandler handler) {
  std::lock_guard lock(layout_->mutex);
  layout_->handler = std::move(handler);
}

std::expected<void, ShellError> HotKeyShortcuts::register_shortcut(std::string_view accelerator,
                                                                   ShortcutHandler handler) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return std::unexpected(ShellError{parsed.error()});
  const platform::HotKey key = hot_key_of(*parsed);
  {
    std::lock_guard lock(mutex_);
    // Chords are compared, not texts: "Cmd+F5" and "Super+F5" are the same chord, and the second
    // is refused.
    if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; }))
      return std::unexpected(ShellError{"HotKey already registered: " + std::string(accelerator)});
  }
  auto grabbed = keys_->grab(key, [post = post_, app = app_, handler = std::move(handler),
                                   text = std::string(accelerator)](platform::HotKeyState state) {
    const ShortcutState s = state == platform::HotKeyState::Pressed ? ShortcutState::Pressed : ShortcutState::Released;
    (void)post([app, handler, text, s] {
      // The application is asked for when the task runs, not when the key is pressed, so one that
      // has gone by then is noticed.
      if (App* a = app()) handler(*a, text, s);
    });
  });
  if (!grabbed) return std::unexpected(ShellError{grabbed.error()});
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{key, std::string(accelerator)});
  return {};
}

std::expected<void, ShellError> HotKeyShortcuts::unregister(std::string_view accelerator) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return std::unexpected(ShellError{parsed.error()});
  const platform::HotKey key = hot_key_of(*parsed);
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries_.end()) return std::unexpected(ShellError{"HotKey not registered: " + std::string(accelerator)});
    // Gone from the list even when the release below fails; is_registered then answers false.
    entries_.erase(it);
  }
  if (auto released = keys_->release(key); !released) return std::unexpected(ShellError{released.error()});
  return {};
}

bool HotKeyShortcuts::is_registered(std::string_view accelerator) const {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return false;
  const platform::HotKey key = hot_key_of(*parsed);
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
}

}  // namespace tervo::shell::common
