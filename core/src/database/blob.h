// Blob files in blobs.noindex: private image writes and the start-up sweep of
// files that no item names any more.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/src/database/db.h"
#include "core/src/util/io_error.h"

namespace tervo::blob {

// Creates the blobs folder (0700) when missing and writes <id>.<ext> in it
// privately; gives that file name.
std::expected<std::string, IoError> write_image_blob(const std::filesystem::path& blobs_dir, std::string_view id,
                                                     std::string_view ext, std::span<const std::uint8_t> bytes);

// Deletes every regular file of <data_dir>/blobs.noindex that no item's
// image_path or pboard_path names (by last path component). Holds the write
// connection's mutex for the whole sweep; failures are logged.
void sweep_orphans(db::SharedConnection& write, const std::filesystem::path& data_dir);

}  // namespace tervo::blob
