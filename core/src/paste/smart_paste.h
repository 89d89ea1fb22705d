// Smart Paste's shared records that exist before the popup does. The popup
// page's readiness: the page reports ready once its listeners are in place,
// and every new load of the page clears the flag again.
//
// The parked payload of a summon that finished while the page was not ready
// joins this record with the summon itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tervo::smart_paste {

class PopupReadiness {
 public:
  bool ready() const {
    std::lock_guard lock(ready_mutex_);
    return ready_;
  }
  void set_ready(bool on) {
    std::lock_guard lock(ready_mutex_);
    ready_ = on;
  }

 private:
  mutable std::mutex ready_mutex_;
  bool ready_ = false;
};

// The popup's session as the focus side reads it: whether the popup shows,
// whether a hand-back holds it open, and the application a summon was made
// for. The summon itself adds its sequence numbers here.
class PopupSession {
 public:
  std::atomic<bool> shown{false};
  std::atomic<bool> tap_hold{false};
  std::atomic<bool> stack_was_key{false};

  std::optional<std::int32_t> target_pid() const {
    std::lock_guard lock(mutex_);
    return target_pid_;
  }
  void set_target_pid(std::optional<std::int32_t> pid) {
    std::lock_guard lock(mutex_);
    target_pid_ = pid;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::int32_t> target_pid_;
};

}  // namespace tervo::smart_paste
