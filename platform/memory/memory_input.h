// Scripted focus and keyboard: tests set the active process and the held
// keys, and look at the activations and keystrokes made.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/include/input.h"

namespace tervo::platform::memory {

class MemoryFocus final : public Focus {
 public:
  // The active process from now on (none: no active window); wakes the watchers.
  void set_front(std::optional<std::int32_t> pid);
  // Processes that have a window (activate() finds them); by default none.
  void add_process(std::int32_t pid);
  // While on, activating a process does not make it the front one.
  void set_activation_ignored(bool on);
  std::vector<std::int32_t> activations() const;

  // Windows by id, each with its process (none: unknown). A process's
  // window becomes the active one when the process is activated or set in
  // front; a window set in front makes its process the active one.
  void add_window(std::uint64_t window, std::optional<std::int32_t> pid);
  // The window is destroyed: it cannot be activated, and when it was the
  // active one no window is active.
  void close_window(std::uint64_t window);
  // The active window from now on (none: no active window); wakes the watchers.
  void set_front_window(std::optional<std::uint64_t> window);
  std::vector<std::uint64_t> window_activations() const;

  std::optional<std::int32_t> front_pid() override;
  bool activate(std::int32_t pid) override;
  ChangeSubscription watch_front(ChangeWake wake) override;
  std::optional<std::uint64_t> front_window() override;
  bool activate_window(std::uint64_t window) override;
  bool window_exists(std::uint64_t window) override;

 private:
  // The last window added for that process; caller holds mutex_.
  std::optional<std::uint64_t> window_of(std::int32_t pid) const;

  mutable std::mutex mutex_;
  std::optional<std::int32_t> front_;
  std::optional<std::uint64_t> front_window_;
  std::set<std::int32_t> processes_;
  std::vector<std::pair<std::uint64_t, std::optional<std::int32_t>>> windows_;
  std::vector<std::int32_t> activations_;
  std::vector<std::uint64_t> window_activations_;
  bool ignore_ = false;
  ChangeWakes wakes_;
};

class MemoryKeyboard final : public Keyboard {
 public:
  void set_can_post(bool on);
  void set_held(HeldModifiers held);
  void set_key_down(std::string key, bool down);
  // Called at each posted paste.
  void set_on_paste(std::function<void()> hook);
  // The keystroke that pastes in that process's window (else Control+V).
  void set_paste_keys(std::int32_t pid, PasteKeys keys);
  int pastes() const { return pastes_.load(); }

  bool can_post() override;
  std::expected<void, std::string> post_paste() override;
  HeldModifiers held_modifiers() override;
  bool key_down(std::string_view key) override;
  PasteKeys paste_keys(std::optional<std::int32_t> pid) override;

 private:
  mutable std::mutex mutex_;
  bool can_post_ = true;
  HeldModifiers held_;
  std::set<std::string, std::less<>> down_;
  std::function<void()> on_paste_;
  std::map<std::int32_t, PasteKeys> paste_keys_;
  std::atomic<int> pastes_{0};
};

}  // namespace tervo::platform::memory
