// The names inside the application data folder, blob paths, and the
// preparation of the folders at start-up.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.h"
#include "core/src/util/host_error.h"

namespace tervo::shell {
class App;
}

namespace tervo::paths {

// The application data folder from the shell's path resolver; `internal`
// with the resolver's text when it fails. Neither creates nor checks it.
std::expected<std::filesystem::path, HostError> data_dir(shell::App& app);

inline constexpr std::string_view DB_FILE = "tervo.db";
inline constexpr std::string_view BLOBS_DIR = "blobs.noindex";
inline constexpr std::string_view ICONS_DIR = "icons.noindex";
inline constexpr std::string_view TMP_DIR = "tmp.noindex";

// The names of a folder's entries, "." and ".." left out; a link in the
// folder's place is not followed (ELOOP).
std::expected<std::vector<std::string>, IoError> entry_names(const std::filesystem::path& dir);

// <data folder>/blobs.noindex/<last component of the stored path>, or nothing
// when that component is not a plain name. Does not touch the disk.
std::optional<std::filesystem::path> blob_file(const std::filesystem::path& data_dir, std::string_view stored);

// Start-up: creates the data folder (0700; the one failure given back), moves
// or merges the older "blobs" and "icons" folders into their ".noindex"
// names, and makes both folders 0700 and every icon file 0600.
std::expected<void, IoError> prepare_data_dirs(const std::filesystem::path& data_dir);

}  // namespace tervo::paths
