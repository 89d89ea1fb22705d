// The identity job of a files capture: for each copied path, in order, the
// inode worth recording (a regular path on the startup disk), on a bounded
// "tervo-capture-stat" worker that the capture waits for only briefly.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/history/file_identity.h"
#include "core/src/previews/bounded.h"

namespace tervo::file_preview {

// The path's own (device, inode), not following a symbolic link; a link is
// refused with EINVAL, other failures give their errno.
std::expected<std::pair<std::uint64_t, std::uint64_t>, int> copied_identity(const std::filesystem::path& path);

struct IdentityProbes {
  std::optional<std::uint64_t> startup_device;
  std::function<bool(const std::filesystem::path&)> on_local_volume;
  std::function<std::expected<std::pair<std::uint64_t, std::uint64_t>, int>(const std::filesystem::path&)>
      copied_identity;
};

// The identity of one path: none without a startup device, under "/Volumes/"
// or "/Network/", off a local volume, for a link or a failed status, or off
// the startup disk.
std::optional<FileIdentity> identity_of(const std::string& path, const IdentityProbes& probes);

// Starts the job over the paths on `gate` (the capture's gate by default).
Pending start_identities_with(std::vector<std::string> paths, IdentityProbes probes,
                              WorkerGate& gate = CAPTURE_PROBE_GATE);

// The capture's starter over the real file system.
std::function<Pending(std::vector<std::string>)> identity_starter();

}  // namespace tervo::file_preview
