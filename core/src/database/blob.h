// Blob files in blobs.noindex: private image writes and the start-up sweep of
// files that no item names any more.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "core/src/database/db.h"

namespace tervo::blob {

// Creates the blobs folder (0700) when missing and writes <id>.<ext> in it
// privately; gives that file name.
std::expected<std::string, IoError> write_image_blob(const std::filesystem::path& blobs_dir, std::string_view id,
                                                     std::string_view ext, std::span<const std::uint8_t> bytes);

// How a sweep runs beside a live program: it holds the write connection for
// short slices only, passes over files written since it began (a capture
// writes its file before its row), and stops between slices when asked.
struct SweepOptions {
  std::stop_token stop;
  // Files modified at or after this instant are left alone; none: every
  // file is looked at.
  std::optional<std::chrono::system_clock::time_point> written_before;
};

// Deletes every regular file of <data_dir>/blobs.noindex that no item's
// image_path or pboard_path names (by last path component). Each file is
// first looked up by the item its name starts with; only files left over
// need the names of every item, read in short slices of row ids. Failures
// are logged; a stop ends the sweep with nothing more removed.
void sweep_orphans(db::SharedConnection& write, const std::filesystem::path& data_dir,
                   const SweepOptions& options = {});

// The SQL that finds the item a blob file's name starts with.
inline constexpr std::string_view OWN_ITEM_SQL = "SELECT image_path, pboard_path FROM items WHERE id = ?";

// The SQL of one slice of the names every item refers to: the rows whose
// row id lies in (?1, ?2], read from the table itself.
inline constexpr std::string_view REFERENCED_SLICE_SQL =
    "SELECT image_path, pboard_path FROM items NOT INDEXED WHERE rowid > ?1 AND rowid <= ?2 "
    "AND (image_path IS NOT NULL OR pboard_path IS NOT NULL)";

}  // namespace tervo::blob
