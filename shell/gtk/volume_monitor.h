// Volume events from GIO's volume monitor: a mount added, removed, or
// renamed (the same mount under another name). The monitor reports the
// volumes a user sees (removable drives, network shares); the kernel's mount
// table, given as a second source, also reports the mounts it leaves out.
// This header carries no GIO type.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/include/volumes.h"

namespace tervo::shell::gtk {

class GioVolumeEvents final : public platform::VolumeEvents {
 public:
  // Made on the main thread; the monitor's events come on the main loop.
  explicit GioVolumeEvents(std::shared_ptr<platform::VolumeEvents> second_source = nullptr);
  ~GioVolumeEvents() override;
  GioVolumeEvents(const GioVolumeEvents&) = delete;
  GioVolumeEvents& operator=(const GioVolumeEvents&) = delete;

  void observe(std::function<void(platform::VolumeEvent)> observer) override;
  // Calls every observer (the monitor's signal handlers use it).
  void raise(platform::VolumeEvent event);

  struct Monitor;

 private:
  std::mutex mutex_;
  std::vector<std::function<void(platform::VolumeEvent)>> observers_;
  std::shared_ptr<platform::VolumeEvents> second_;
  std::unique_ptr<Monitor> monitor_;
};

}  // namespace tervo::shell::gtk
