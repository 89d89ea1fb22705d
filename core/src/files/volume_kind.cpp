/*
 * Decides from the text of the mount table whether a path is local and whether two devices both
 * belong to fixed file systems. parse_mountinfo keeps the table's order, and the decisions depend
 * on it, because a later mount covers an earlier one at the same point. The functions ending in
 * `_in` work on a table they are given; on_startup_disk adds the lookups in /sys and by stat, and
 * keeps its result in statics under a mutex.
 */
#include "core/src/files/volume_kind.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/src/util/utf8.h"
#include "engine/src/context/window_title.h"

namespace tervo::volume_kind {

namespace {

constexpr std::size_t kMaxMountPoint = 1024;

constexpr std::array<std::string_view, 22> kNetworkTypes = {
    "nfs",
    "nfs4",
    "cifs",
    "smb3",
    "smbfs",
    "ncpfs",
    "afs",
    "ceph",
    "9p",
    "glusterfs",
    "lustre",
    "gpfs",
    "coda",
    "davfs",
    "fuse.sshfs",
    "fuse.rclone",
    "fuse.s3fs",
    "fuse.glusterfs",
    "fuse.gvfsd-fuse",
    "fuse.cephfs",
    "fuse.curlftpfs",
    "fuse.smbnetfs",
};

// The octal escapes of mountinfo fields: \040 space, \011 tab, \012 newline, \134 backslash.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The bound asks for three more characters, so a cut-off escape at the end of a field is
    // copied as it stands. For \040 the sum is 0*64 + 4*8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() &&
        field.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view line, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const auto at = line.find(sep);
    // Empty pieces are kept so that fields stay at their positions. Even an empty text gives one
    // piece, which is why parse_mountinfo can read tail[0] unchecked.
    out.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return out;
    line.remove_prefix(at + 1);
  }
}

// The path's components, without empty ones ("/a//b/" gives a, b).
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  for (auto part : split(path, '/'))
    if (!part.empty()) out.emplace_back(part);
  return out;
}

// Compares whole components, so /mnt/a is not a prefix of /mnt/ab. The root has no components and
// is a prefix of every path.
bool is_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
  if (prefix.size() > path.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Mount points where removable media are mounted (udisks and its elders).
bool removable_place(std::string_view point) {
  return point == "/media" || point.starts_with("/media/") || point == "/run/media" || point.starts_with("/run/media/");
}

// File systems whose mount point is not stat-ed: an automount point mounts
// on the first touch, which may be a network share.
bool never_touched(std::string_view fs_type) { return fs_type == "autofs"; }

// Whether the kernel calls the block device (or the disk of a partition)
// removable.
bool removable_block_device(unsigned major, unsigned minor) {
  // Major number 0 marks file systems without a block device of their own, such as tmpfs, so there
  // is nothing to look up.
  if (major == 0) return false;
  const std::string base = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  // A disk's folder holds the flag itself; a partition's does not, but its parent folder is the
  // disk's, and the second name reads it there.
  for (const char* file : {"/removable", "/../removable"}) {
    std::ifstream in(base + file);
    char flag = 0;
    if (in.get(flag)) return flag == '1';
  }
  return false;
}

std::string read_mountinfo() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lowered(std::vector<std::string> parts) {
  for (auto& p : parts) p = engine::context::text_detail::to_lower(utf8::lossy(p));
  return parts;
}

}  // namespace

bool is_network_fs(std::string_view fs_type) {
  // A FUSE file system may fetch from anywhere and stall on it; only the
  // block-device kind ("fuseblk", NTFS or exFAT disks) is a local disk.
  if (fs_type == "fuse" || fs_type.starts_with("fuse.")) return true;
  for (auto t : kNetworkTypes)
    if (t == fs_type) return true;
  return false;
}

std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> out;
  for (auto line : split(text, '\n')) {
    if (line.empty()) continue;
    const auto dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    // Of the fields before the dash, number 2 is major:minor and number 4 the mount point.
    // Optional fields make that part vary in length, so the type is taken as the first field after
    // the dash: "25 1 8:2 / /home rw shared:3 - ext4 /dev/sda2 rw" gives 8:2, /home and ext4.
    const auto fields = split(line.substr(0, dash), ' ');
    if (fields.size() < 5) continue;
    const auto tail = split(line.substr(dash + 3), ' ');
    std::string point = unescape(fields[4]);
    if (point.size() > kMaxMountPoint) point.resize(kMaxMountPoint);
    unsigned major = 0, minor = 0;
    if (const auto numbers = split(fields[2], ':'); numbers.size() == 2) {
      // A number that cannot be read leaves its variable at 0.
      std::from_chars(numbers[0].data(), numbers[0].data() + numbers[0].size(), major);
      std::from_chars(numbers[1].data(), numbers[1].data() + numbers[1].size(), minor);
    }
    const bool local = !is_network_fs(tail[0]);
    const bool fixed = local && !never_touched(tail[0]) && !removable_place(point);
    out.push_back(Mount{std::move(point), local, fixed, major, minor});
  }
  return out;
}

bool on_local_volume_in(const std::filesystem::path& path, const std::vector<Mount>& mounts) {
  // The decision compares text only, and a ".." could lead out of the mount that the text names.
  for (const auto& part : path)
    if (part == "..") return false;
  const auto parts = components(path.string());
  const auto folded = lowered(parts);
  // This pass comes first and outranks the exact match below. With a network mount at /Mnt/Share,
  // the path /mnt/share/x is refused here, although the case-sensitive search would settle on "/"
  // and might call it local.
  for (const auto& m : mounts)
    if (!m.local && is_prefix(lowered(components(m.mount_point)), folded)) return false;
  const Mount* best = nullptr;
  std::size_t depth = 0;
  for (const auto& m : mounts) {
    const auto prefix = components(m.mount_point);
    if (!m.mount_point.starts_with('/') || !is_prefix(prefix, parts)) continue;
    // Equal depth replaces the earlier choice, since the later mount covers it. For /home/a, "/"
    // matches at depth 0 and "/home" then wins at depth 1.
    if (best == nullptr || prefix.size() >= depth) {
      best = &m;
      depth = prefix.size();
    }
  }
  return best != nullptr && best->local;
}

bool on_local_volume(const std::filesystem::path& path) {
  return on_local_volume_in(path, parse_mountinfo(read_mountinfo()));
}

std::vector<std::uint64_t> startup_devices_in(
    const std::vector<Mount>& mounts,
    const std::function<std::optional<std::uint64_t>(const std::string&)>& point_device) {
  std::vector<std::uint64_t> out;
  auto add = [&](std::uint64_t device) {
    if (std::find(out.begin(), out.end(), device) == out.end()) out.push_back(device);
  };
  for (auto m = mounts.begin(); m != mounts.end(); ++m) {
    if (!m->fixed) continue;
    add(static_cast<std::uint64_t>(makedev(m->major, m->minor)));
    // A mount point mounted over again reports the later mount's device.
    const bool covered = std::any_of(std::next(m), mounts.end(),
                                     [&](const Mount& later) { return later.mount_point == m->mount_point; });
    // Asking a covered point would give the device of whatever lies on top, perhaps a removable
    // disk, so only the mount's own number is added.
    if (covered) continue;
    if (auto device = point_device(m->mount_point)) add(*device);
  }
  return out;
}

bool on_startup_disk(std::uint64_t device, std::uint64_t startup) {
  if (device == startup) return true;
  // The table and its devices, kept until the mounts change.
  static std::mutex mutex;
  static std::string table;
  static std::vector<std::uint64_t> devices;
  const std::string now = read_mountinfo();
  std::lock_guard lock(mutex);
  // An empty read is never taken as unchanged: it empties the device list, after which only equal
  // devices pass.
  if (now != table || now.empty()) {
    auto mounts = parse_mountinfo(now);
    // The flag is cleared before the devices are collected, so a removable disk adds no device and
    // its mount point is not asked for one.
    for (auto& m : mounts)
      if (m.fixed && removable_block_device(m.major, m.minor)) m.fixed = false;
    devices = startup_devices_in(mounts, [](const std::string& point) -> std::optional<std::uint64_t> {
      struct stat status {};
      if (::stat(point.c_str(), &status) != 0) return std::nullopt;
      return static_cast<std::uint64_t>(status.st_dev);
    });
    table = now;
  }
  const auto fixed = [&](std::uint64_t d) { return std::find(devices.begin(), devices.end(), d) != devices.end(); };
  return fixed(device) && fixed(startup);
}

}  // namespace tervo::volume_kind
