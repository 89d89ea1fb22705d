// Installing a release on Linux: the gzip-compressed tar of the installed
// tree is extracted into a fresh private folder beside that tree, marked as
// an installation's and held in use from the moment it is made, refusing
// anything but plain folders and regular files inside it; then the new tree
// takes the old one's place in one rename, so that a kill at any moment
// leaves the old version or the new one:
// - where the file system exchanges two folders in one rename, the trees
//   are exchanged: the old one, marked first, stays in the staging folder
//   until a start finds no copy running from it (installed_tree::remove_stale);
// - elsewhere (NFS, FAT and the like) the new tree stays where it was
//   extracted, beside the old one, and the prefix's command link to the
//   program is switched to it by renaming a new link over it; the old tree
//   is removed by a later start once no copy runs from it.
//   Without a command link such a file system cannot switch in one step and
//   the installation is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/src/services/installed_tree.h"
#include "core/src/services/updater.h"

namespace tervo::update_install {

struct Limits {
  std::uint64_t max_bytes = 2ull << 30;  // all files together
  std::uint64_t max_entries = 100000;
  // The extraction gives up once this time has passed; none when zero.
  std::chrono::steady_clock::time_point deadline{};
};

// Extracts the archive into the empty folder `dest`. Absolute names, ".."
// components, links, devices, pipes and sockets, a name given twice and a
// truncated or malformed archive are refused with the reason; files keep
// only their read and execute bits (0644 or 0755), folders are 0755. Each
// file's apparent size (holes included) counts against `max_bytes` before
// anything of it is written, so nothing is written past the budget.
std::expected<void, std::string> extract(const updater::ArchiveFile& archive, const std::filesystem::path& dest,
                                         const Limits& limits = {});

// The product file the archive's tree holds at its top; the reason when it
// has none (or none of ours) or cannot be read.
std::expected<installed_tree::Product, std::string> read_release_product(const updater::ArchiveFile& archive);

// The file-system steps of an installation that tests replace.
struct Steps {
  // Exchanges two paths in one rename: 0, or -1 with errno (EINVAL or
  // ENOSYS where the file system cannot). renameat2 RENAME_EXCHANGE when
  // empty.
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
  // Called after each step that changes the file system, with its name.
  std::function<void(std::string_view step)> after;
};

struct InstallOptions {
  std::string expected_version;  // the version the release's tree must name; any when empty
  // The prefix's link to the program ("<prefix>/bin/tervo"); empty: none.
  std::filesystem::path command_link;
  // Staging folders beside the tree older than this belong to no running
  // installation and are removed first; none when zero.
  std::chrono::system_clock::time_point stale_before{};
  Limits limits;
  Steps steps;
};

// Replaces the installed tree `root`, whatever its folder is called, with
// the archive's tree. The root must hold a product file of ours (a build
// folder never does), and the new tree must hold one naming the expected
// version and the executable as a regular file. Nothing is left behind on
// failure, and the old tree stays in place.
std::expected<void, updater::UpdaterError> install_tree(const updater::ArchiveFile& archive,
                                                        const std::filesystem::path& root,
                                                        const std::string& executable_name,
                                                        const InstallOptions& options);
inline std::expected<void, updater::UpdaterError> install_tree(const updater::ArchiveFile& archive,
                                                               const std::filesystem::path& root,
                                                               const std::string& executable_name,
                                                               const std::string& expected_version = {}) {
  InstallOptions options;
  options.expected_version = expected_version;
  return install_tree(archive, root, executable_name, options);
}

}  // namespace tervo::update_install
