// Whether a path lies on a local volume, from the process's mount table
// (/proc/self/mountinfo, which is read without touching any file system).
// Network file systems are not local.
//
// The start-up disk: every local fixed file system (the one holding "/", a
// separate /home, a btrfs subvolume, tmpfs) counts as the start-up disk.
// Removable media (mounted under /media or /run/media, as udisks does, or
// on a block device the kernel calls removable) and network file systems
// are other drives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervo::volume_kind {

struct Mount {
  std::string mount_point;
  bool local = true;
  // Local and not removable: part of the start-up disk.
  bool fixed = true;
  // The major and minor numbers mountinfo gives.
  unsigned major = 0;
  unsigned minor = 0;
  friend bool operator==(const Mount&, const Mount&) = default;
};

// The mounts of a mountinfo text, in its order; malformed lines are skipped.
std::vector<Mount> parse_mountinfo(std::string_view text);

// Whether a file-system type is a network one; every FUSE file system but
// the block-device kind ("fuseblk") counts as one.
bool is_network_fs(std::string_view fs_type);

// The decision over a given table: false for a path with a ".." component,
// false under a non-local mount point (compared ignoring case), otherwise
// whether the deepest mount point above the path (the later one among
// equals) is local; false when none is.
bool on_local_volume_in(const std::filesystem::path& path, const std::vector<Mount>& mounts);

// The same over the process's mount table; a table that cannot be read is
// empty (false).
bool on_local_volume(const std::filesystem::path& path);

// The device numbers of the start-up disk over a given table: each fixed
// mount's own device, and the device its mount point reports (a btrfs
// subvolume's files carry the subvolume's number, not the file system's).
// `point_device` is asked only for fixed mounts.
std::vector<std::uint64_t> startup_devices_in(
    const std::vector<Mount>& mounts,
    const std::function<std::optional<std::uint64_t>(const std::string&)>& point_device);

// Whether a file of `device` is on the start-up disk whose known device is
// `startup`: the same device, or both are fixed file systems of this
// machine. The table is read again whenever the mounts changed.
bool on_startup_disk(std::uint64_t device, std::uint64_t startup);

}  // namespace tervo::volume_kind
