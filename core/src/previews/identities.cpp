/*
 * Looks up the inodes of a list of paths on a worker while the caller goes on. The job sends each
 * answer with its path's position through a channel; the caller gets that channel with the start
 * time and the path count, or a value saying why no job started. Each lookup goes through the
 * probes, which identity_starter fills with the real calls.
 */
#include "core/src/previews/identities.h"

#include <cerrno>

#include "core/src/files/volume_kind.h"
#include "core/src/previews/file_checks.h"

namespace tervo::file_preview {

std::expected<std::pair<std::uint64_t, std::uint64_t>, int> copied_identity(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(errno);
  // lstat describes the link itself, so without this test a link would yield its own inode, not
  // that of the file it names.
  if (S_ISLNK(status.st_mode)) return std::unexpected(EINVAL);
  return std::make_pair(static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino));
}

std::optional<FileIdentity> identity_of(const std::string& path, const IdentityProbes& probes) {
  if (!probes.startup_device) return std::nullopt;
  // Judged on the text alone, before a probe touches the path. The closing slash keeps
  // "/Volumes2/a" from matching.
  if (path.starts_with("/Volumes/") || path.starts_with("/Network/")) return std::nullopt;
  if (!probes.on_local_volume(path)) return std::nullopt;
  auto identity = probes.copied_identity(path);
  if (!identity || !volume_kind::on_startup_disk(identity->first, *probes.startup_device)) return std::nullopt;
  return FileIdentity{identity->second};
}

Pending start_identities_with(std::vector<std::string> paths, IdentityProbes probes, WorkerGate& gate) {
  auto channel = std::make_shared<IdentityChannel>();
  const auto started = std::chrono::steady_clock::now();
  // Counted before the job takes the paths by move.
  const std::size_t count = paths.size();
  // The job's sending end goes with the job: the capture sees the channel
  // disconnected when the job has finished or failed, or never ran.
  IdentityChannel::Sender sender(channel);
  auto job = [paths = std::move(paths), probes = std::move(probes), sender](const Emit<int>&) {
    // A path without an identity still sends its empty answer, so three paths give indexes 0, 1
    // and 2.
    for (std::size_t i = 0; i < paths.size(); ++i) sender.send(i, identity_of(paths[i], probes));
  };
  auto receiver = start_bounded<int>(gate, std::move(job));
  if (!receiver) {
    if (receiver.error() == StartFailure::Saturated) return Saturated{};
    return SpawnFailed{};
  }
  return Running{channel, started, count};
}

std::function<Pending(std::vector<std::string>)> identity_starter() {
  return [](std::vector<std::string> paths) {
    IdentityProbes probes;
    probes.startup_device = startup_device();
    probes.on_local_volume = [](const std::filesystem::path& p) { return volume_kind::on_local_volume(p); };
    probes.copied_identity = &copied_identity;
    return start_identities_with(std::move(paths), std::move(probes));
  };
}

}  // namespace tervo::file_preview
