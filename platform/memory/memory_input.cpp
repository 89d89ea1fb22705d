/*
 * Plays a focus service and a keyboard whose state is set by hand. The focus half keeps a front
 * process and a front window in step through one list of window and process pairs: moving one side
 * looks the other up in that list under the same lock. Watchers are woken, and the paste hook is
 * run, after the mutex is released, because std::mutex is not recursive and a callback that
 * queries the same object would otherwise deadlock.
 */
#include "platform/memory/memory_input.h"

#include <algorithm>

namespace tervo::platform::memory {

// Takes the pid as given, without looking in processes_, and wakes the watchers even when the
// value is unchanged.
void MemoryFocus::set_front(std::optional<std::int32_t> pid) {
  {
    std::lock_guard lock(mutex_);
    front_ = pid;
    front_window_ = pid ? window_of(*pid) : std::nullopt;
  }
  wakes_.notify();
}

// Searches from the back so that the newest window wins: with (1, pid 7) and (2, pid 7) added in
// that order, pid 7 gives 2.
std::optional<std::uint64_t> MemoryFocus::window_of(std::int32_t pid) const {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (it->second == pid) return it->first;
  return std::nullopt;
}

// A known pid is also registered as a process, so activate() accepts it without add_process().
void MemoryFocus::add_window(std::uint64_t window, std::optional<std::int32_t> pid) {
  std::lock_guard lock(mutex_);
  windows_.emplace_back(window, pid);
  if (pid) processes_.insert(*pid);
}

void MemoryFocus::close_window(std::uint64_t window) {
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    // The pid stays in processes_, so activate() still succeeds for it and then falls back to an
    // older window or none.
    std::erase_if(windows_, [&](const auto& w) { return w.first == window; });
    if (front_window_ == window) {
      front_window_.reset();
      front_.reset();
      moved = true;
    }
  }
  if (moved) wakes_.notify();
}

void MemoryFocus::set_front_window(std::optional<std::uint64_t> window) {
  {
    std::lock_guard lock(mutex_);
    front_window_ = window;
    front_.reset();
    // An id that is not listed stays the front window with no front process. The scan runs to the
    // end, so the last entry decides if an id was added twice.
    for (const auto& [id, pid] : windows_)
      if (window && id == *window) front_ = pid;
  }
  wakes_.notify();
}

std::vector<std::uint64_t> MemoryFocus::window_activations() const {
  std::lock_guard lock(mutex_);
  return window_activations_;
}

std::optional<std::uint64_t> MemoryFocus::front_window() {
  std::lock_guard lock(mutex_);
  return front_window_;
}

bool MemoryFocus::activate_window(std::uint64_t window) {
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == window; });
    if (it == windows_.end()) return false;
    // Recorded before the ignore and already-in-front checks, so the log holds requests for known
    // windows, not changes of focus.
    window_activations_.push_back(window);
    if (!ignore_ && front_window_ != window) {
      front_window_ = window;
      front_ = it->second;
      moved = true;
    }
  }
  if (moved) wakes_.notify();
  return true;
}

bool MemoryFocus::window_exists(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  return std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == window; });
}

void MemoryFocus::add_process(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  processes_.insert(pid);
}

void MemoryFocus::set_activation_ignored(bool on) {
  std::lock_guard lock(mutex_);
  ignore_ = on;
}

std::vector<std::int32_t> MemoryFocus::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

std::optional<std::int32_t> MemoryFocus::front_pid() {
  std::lock_guard lock(mutex_);
  return front_;
}

bool MemoryFocus::activate(std::int32_t pid) {
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    if (!processes_.contains(pid)) return false;
    activations_.push_back(pid);
    // A process already in front keeps its current window: with windows 1 and 2 for pid 7 and 1 in
    // front, activate(7) does not switch to 2.
    if (!ignore_ && front_ != pid) {
      front_ = pid;
      front_window_ = window_of(pid);
      moved = true;
    }
  }
  if (moved) wakes_.notify();
  return true;
}

ChangeSubscription MemoryFocus::watch_front(ChangeWake wake) { return wakes_.add(std::move(wake)); }

void MemoryKeyboard::set_can_post(bool on) {
  std::lock_guard lock(mutex_);
  can_post_ = on;
}

void MemoryKeyboard::set_held(HeldModifiers held) {
  std::lock_guard lock(mutex_);
  held_ = held;
}

void MemoryKeyboard::set_key_down(std::string key, bool down) {
  std::lock_guard lock(mutex_);
  if (down) {
    down_.insert(std::move(key));
  } else {
    down_.erase(key);
  }
}

void MemoryKeyboard::set_on_paste(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  on_paste_ = std::move(hook);
}

bool MemoryKeyboard::can_post() {
  std::lock_guard lock(mutex_);
  return can_post_;
}

std::expected<void, std::string> MemoryKeyboard::post_paste() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    if (!can_post_) return std::unexpected(std::string("synthetic key events are not available"));
    hook = on_paste_;
  }
  // Counted before the hook runs, so the hook sees this paste in pastes(). A refused paste returns
  // earlier and is not counted.
  pastes_.fetch_add(1);
  if (hook) hook();
  return {};
}

HeldModifiers MemoryKeyboard::held_modifiers() {
  std::lock_guard lock(mutex_);
  return held_;
}

bool MemoryKeyboard::key_down(std::string_view key) {
  std::lock_guard lock(mutex_);
  return down_.contains(key);
}

void MemoryKeyboard::set_paste_keys(std::int32_t pid, PasteKeys keys) {
  std::lock_guard lock(mutex_);
  paste_keys_[pid] = keys;
}

PasteKeys MemoryKeyboard::paste_keys(std::optional<std::int32_t> pid) {
  std::lock_guard lock(mutex_);
  if (!pid) return PasteKeys::ControlV;
  auto it = paste_keys_.find(*pid);
  return it == paste_keys_.end() ? PasteKeys::ControlV : it->second;
}

}  // namespace tervo::platform::memory
