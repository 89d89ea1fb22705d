// Smart Paste's shared records that exist before the popup does. The popup
// page's readiness: the page reports ready once its listeners are in place,
// and every new load of the page clears the flag again.
//
// The parked payload of a summon that finished while the page was not ready
// joins this record with the summon itself.
#pragma once

#include <mutex>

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

}  // namespace tervo::smart_paste
