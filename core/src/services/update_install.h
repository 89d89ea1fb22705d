// Installing a release on Linux: the gzip-compressed tar of the installed
// tree is extracted into a fresh private folder beside that tree, refusing
// anything but plain folders and regular files inside it, then the two trees
// are exchanged in one rename and the old one removed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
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
// only their read and execute bits (0644 or 0755), folders are 0755.
std::expected<void, std::string> extract(std::span<const std::uint8_t> archive, const std::filesystem::path& dest,
                                         const Limits& limits = {});

// Replaces the installed tree `root` with the archive's tree. The root must
// be a folder of the program's own, named after the executable, and the new
// tree must hold the executable as a regular file. Nothing is left behind on
// failure, and the old tree stays in place.
std::expected<void, updater::UpdaterError> install_tree(std::span<const std::uint8_t> archive,
                                                        const std::filesystem::path& root,
                                                        const std::string& executable_name, const Limits& limits = {});

}  // namespace tervo::update_install
