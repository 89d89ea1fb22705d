// The volume observers: every mount, unmount, rename and wake forgets the
// drive grants, so nothing read under the old set of volumes is trusted.
#pragma once

#include <memory>

#include "core/src/history/file_identity.h"
#include "platform/include/volumes.h"

namespace tervo::file_preview {

// Forgets the grants and logs "file_preview.<event> forgot=<loads> copies=<marks>".
void on_volume_event(DriveGrants& grants, platform::VolumeEvent event);

// Registers the observers, unmounted, woke, mounted and renamed, with the source.
void observe_volumes(platform::VolumeEvents& source, std::shared_ptr<DriveGrants> grants);

}  // namespace tervo::file_preview
