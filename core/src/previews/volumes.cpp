/*
 * Turns each volume event into a reset of the drive grants and one debug line. The callback given
 * to the source runs on_volume_event(), which forgets the grants whatever the event was; the kind
 * only picks the logged word.
 */
#include "core/src/previews/volumes.h"

#include "base/log.h"

namespace tervo::file_preview {

namespace {
constexpr const char* kVolumesLog = "tervo_lib::file_preview";

std::string_view event_name(platform::VolumeEvent event) {
  switch (event) {
    case platform::VolumeEvent::Unmounted:
      return "volume_unmounted";
    case platform::VolumeEvent::Woke:
      return "woke";
    case platform::VolumeEvent::Mounted:
      return "volume_mounted";
    case platform::VolumeEvent::Renamed:
      return "volume_renamed";
  }
  return "volume_event";
}
}  // namespace

void on_volume_event(DriveGrants& grants, platform::VolumeEvent event) {
  const auto [loads, marks] = grants.forget();
  LOG_DEBUG(kVolumesLog, "file_preview.{} forgot={} copies={}", event_name(event), loads, marks);
}

void observe_volumes(platform::VolumeEvents& source, std::shared_ptr<DriveGrants> grants) {
  // The callback shares ownership, so the grants live as long as it does.
  source.observe([grants = std::move(grants)](platform::VolumeEvent event) { on_volume_event(*grants, event); });
}

}  // namespace tervo::file_preview
