// Events that change which volumes are in place: mounts, unmounts, renames
// and the machine waking from sleep.
#pragma once

#include <functional>

namespace tervo::platform {

enum class VolumeEvent { Unmounted, Woke, Mounted, Renamed };

class VolumeEvents {
 public:
  virtual ~VolumeEvents() = default;
  // Adds an observer for the life of the source; it is called on a thread of
  // the source's own, one event at a time.
  virtual void observe(std::function<void(VolumeEvent)> observer) = 0;
};

}  // namespace tervo::platform
