// The volume monitor's events and those of its second source reach the
// same observers.
#include "shell/gtk/volume_monitor.h"

#include <gtest/gtest.h>

#include "platform/memory/memory_volumes.h"

namespace tervo::shell::gtk {
namespace {

using platform::VolumeEvent;

TEST(GioVolumeEvents, BothSourcesReachEveryObserver) {
  auto mount_table = std::make_shared<platform::memory::MemoryVolumeEvents>();
  GioVolumeEvents events(mount_table);
  std::vector<VolumeEvent> seen;
  events.observe([&](VolumeEvent event) { seen.push_back(event); });
  mount_table->raise(VolumeEvent::Unmounted);
  events.raise(VolumeEvent::Renamed);
  EXPECT_EQ(seen, (std::vector<VolumeEvent>{VolumeEvent::Unmounted, VolumeEvent::Renamed}));

  GioVolumeEvents alone;
  int calls = 0;
  alone.observe([&](VolumeEvent) { ++calls; });
  alone.raise(VolumeEvent::Mounted);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tervo::shell::gtk
