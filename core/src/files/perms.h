// Owner-only files and folders: permission bits and the data folder's
// private folders.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/io_error.h"
#include "platform/common/private_files.h"

namespace tervo::perms {

// Writing private files and making private temporary folders is
// platform/common/private_files.h.
inline constexpr unsigned FILE_MODE = platform::kPrivateFileMode;
inline constexpr unsigned DIR_MODE = platform::kPrivateFolderMode;

// Sets the permission bits of a file or folder, never through a link (a link
// is refused). A failure is only logged (at warn, with the path's last
// component, never the full path).
void set_mode(const std::filesystem::path& path, unsigned mode);

// Whether a folder's own name may be a link to a folder elsewhere: only the
// data folder itself, which the user may have placed anywhere.
enum class Links { Refuse, Follow };

// Creates the folder `dir` owner-only from the start (missing parents get the
// default mode) and sets it to 0700; an existing folder is only set to 0700.
// A link in its place is removed (its target left alone, logged
// "files.linked-folder-removed") and a folder made instead, unless `links`
// says to follow it; one that cannot be removed is refused (ELOOP, logged
// "files.linked-folder-refused").
std::expected<void, IoError> create_private_dir(const std::filesystem::path& dir, Links links = Links::Refuse);

// The last component of a path for log lines: invalid UTF-8 replaced, empty
// when the path has no last name.
std::string log_name(const std::filesystem::path& path);

}  // namespace tervo::perms
