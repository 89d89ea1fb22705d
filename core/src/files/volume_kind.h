// Whether a path lies on a local volume, from the process's mount table
// (/proc/self/mountinfo, which is read without touching any file system).
// Network file systems are not local.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tervo::volume_kind {

struct Mount {
  std::string mount_point;
  bool local = true;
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

}  // namespace tervo::volume_kind
