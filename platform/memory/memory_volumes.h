// Volume events a test raises by hand.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/include/volumes.h"

namespace tervo::platform::memory {

class MemoryVolumeEvents final : public VolumeEvents {
 public:
  void observe(std::function<void(VolumeEvent)> observer) override {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
  }
  // Calls every observer on the calling thread.
  void raise(VolumeEvent event) {
    std::vector<std::function<void(VolumeEvent)>> observers;
    {
      std::lock_guard lock(mutex_);
      observers = observers_;
    }
    for (auto& o : observers) o(event);
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void(VolumeEvent)>> observers_;
};

}  // namespace tervo::platform::memory
