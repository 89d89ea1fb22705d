// Volume events from the kernel's mount table: /proc/self/mountinfo signals
// every change, and comparing the table before and after tells a mount, an
// unmount or a rename (the same source at another mount point).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/include/volumes.h"

namespace tervo::platform::mounts {

struct MountEntry {
  std::string id;           // the mount id
  std::string source;       // the mount source (device, server share...)
  std::string mount_point;  // as written in the table (octal escapes kept)
  friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

std::vector<MountEntry> parse(std::string_view mountinfo);

// The events that turn `before` into `after`, in the order unmounted,
// mounted, renamed; a rename is a mount whose id is gone and whose source now
// sits at another mount point.
std::vector<VolumeEvent> changes(const std::vector<MountEntry>& before, const std::vector<MountEntry>& after);

class MountWatcher final : public VolumeEvents {
 public:
  // Watches `table` (the process's mount table by default) on a thread of its own.
  explicit MountWatcher(std::string table = "/proc/self/mountinfo");
  ~MountWatcher() override;
  void observe(std::function<void(VolumeEvent)> observer) override;

 private:
  void run();
  const std::string table_;
  int stop_fd_ = -1;
  std::mutex mutex_;
  std::vector<std::function<void(VolumeEvent)>> observers_;
  std::thread thread_;
};

}  // namespace tervo::platform::mounts
