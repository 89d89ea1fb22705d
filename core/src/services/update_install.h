// Installing a release on Linux: the gzip-compressed tar of the installed
// tree is extracted into a fresh private folder beside that tree, refusing
// anything but plain folders and regular files inside it, then the two trees
// are exchanged in one rename. The old tree is kept beside the new one until
// the new version starts (installed_tree::remove_previous).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/src/services/updater.h"

namespace tervo::update_install {

struct Limits {
  std::uint64_t max_bytes = 2ull << 30;  // all files together
  std::uint64_t max_entries = 100000;
};

// Extracts the archive into the empty folder `dest`. Absolute names, ".."
// components, links, devices, pipes and sockets, a name given twice and a
// truncated or malformed archive are refused with the reason; files keep
// only their read and execute bits (0644 or 0755), folders are 0755. Each
// file's apparent size (holes included) counts against `max_bytes` before
// anything of it is written, so nothing is written past the budget.
std::expected<void, std::string> extract(const updater::ArchiveFile& archive, const std::filesystem::path& dest,
                                         const Limits& limits = {});

// Replaces the installed tree `root`, whatever its folder is called, with
// the archive's tree. The root must hold a product file of ours (a build
// folder never does), and the new tree must hold one naming
// `expected_version` (when not empty) and the executable as a regular file.
// Nothing is left behind on failure, and the old tree stays in place.
std::expected<void, updater::UpdaterError> install_tree(const updater::ArchiveFile& archive,
                                                        const std::filesystem::path& root,
                                                        const std::string& executable_name,
                                                        const std::string& expected_version = {},
                                                        const Limits& limits = {});

}  // namespace tervo::update_install
