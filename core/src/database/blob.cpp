#include "core/src/database/blob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "core/src/files/no_follow.h"
#include "core/src/files/paths.h"
#include "core/src/files/perms.h"
#include "core/src/util/background.h"
#include "core/src/util/path_text.h"
#include "core/src/util/utf8.h"
#include "platform/common/private_files.h"

namespace tervo::blob {
namespace {

constexpr const char* kBlobLog = "tervo_lib::blob";

// Rows read per hold of the write connection while collecting every name.
constexpr std::int64_t kNameSlice = 1000;
// Files looked up per hold of the write connection.
constexpr std::size_t kFileSlice = 100;

// The names the rows refer to: the last component of each stored path, or
// the stored text whole when it has none. Read in slices of row ids, each
// with the connection held briefly; nothing when a stop came.
sqlite::Result<std::optional<std::unordered_set<std::string>>> referenced_names(db::SharedConnection& write,
                                                                                const std::stop_token& stop) {
  std::int64_t top = 0;
  {
    auto conn = write.lock();
    auto max = conn->query_value<std::int64_t>("SELECT coalesce(max(rowid), 0) FROM items");
    if (!max) return std::unexpected(max.error());
    top = *max;
  }
  std::unordered_set<std::string> names;
  for (std::int64_t from = 0; from < top; from += kNameSlice) {
    if (stop.stop_requested()) return std::nullopt;
    if (from > 0) background::breathe();
    auto conn = write.lock();
    auto stmt = conn->prepare_cached(REFERENCED_SLICE_SQL);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_values(from, from + kNameSlice); !b) return std::unexpected(b.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      for (int c = 0; c < 2; ++c) {
        auto value = stmt->get_optional_text(c);
        if (!value) return std::unexpected(value.error());
        if (*value) names.insert(path_text::last_component(**value).value_or(**value));
      }
    }
  }
  return names;
}

// Whether the item named by the file's stem (a blob is written as
// <id>.<ext>) refers to the file: one lookup by primary key.
sqlite::Result<bool> named_by_own_item(sqlite::Connection& conn, const std::string& name) {
  const auto dot = name.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  auto stmt = conn.prepare_cached(OWN_ITEM_SQL);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_values(name.substr(0, dot)); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  for (int c = 0; c < 2; ++c) {
    auto value = stmt->get_optional_text(c);
    if (!value) return std::unexpected(value.error());
    if (*value && path_text::last_component(**value).value_or(**value) == name) return true;
  }
  return false;
}

}  // namespace

std::expected<std::string, IoError> write_image_blob(const std::filesystem::path& blobs_dir, std::string_view id,
                                                     std::string_view ext, std::span<const std::uint8_t> bytes) {
  if (auto made = perms::create_private_dir(blobs_dir); !made) return std::unexpected(made.error());
  std::string name = std::string(id) + "." + std::string(ext);
  if (auto written = platform::write_private(blobs_dir / name, bytes); !written) {
    return std::unexpected(written.error());
  }
  return name;
}

void sweep_orphans(db::SharedConnection& write, const std::filesystem::path& data_dir, const SweepOptions& options) {
  const auto dir_path = data_dir / paths::BLOBS_DIR;
  // A link in the folder's place goes itself: its target is not ours to sweep.
  if (no_follow::drop_linked_folder(dir_path)) return;
  auto dir = no_follow::open_dir(dir_path);
  if (!dir) {
    if (dir.error().code.value() != ENOENT) {
      LOG_WARN(kBlobLog, "privacy.blobs-sweep.unreadable-dir err={}", log::quote_value(dir.error().message));
    }
    return;
  }

  const auto entries = no_follow::entry_names(*dir);
  if (!entries) {
    LOG_WARN(kBlobLog, "privacy.blobs-sweep.unreadable-dir err={}", log::quote_value(entries.error().message));
    return;
  }

  // The regular files old enough to be looked at.
  std::vector<std::string> files;
  struct stat st;
  for (const auto& name : entries.value()) {
    if (!utf8::is_valid(name)) continue;
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (options.written_before) {
      const auto modified =
          std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      if (modified >= *options.written_before) continue;
    }
    files.push_back(name);
  }

  // Nearly every file belongs to the item its name starts with, found by
  // its key; only the files left (orphans, odd names) need the set of every
  // name the items refer to.
  std::vector<std::string> unclaimed;
  for (std::size_t at = 0; at < files.size(); at += kFileSlice) {
    if (options.stop.stop_requested()) return;
    if (at > 0) background::breathe();
    auto conn = write.lock();
    for (std::size_t i = at; i < std::min(files.size(), at + kFileSlice); ++i) {
      auto claimed = named_by_own_item(*conn, files[i]);
      if (!claimed) {
        LOG_WARN(kBlobLog, "privacy.blobs-sweep.query-failed err={}", log::quote_value(claimed.error().message));
        return;
      }
      if (!*claimed) unclaimed.push_back(files[i]);
    }
  }
  if (unclaimed.empty()) return;

  auto referenced = referenced_names(write, options.stop);
  if (!referenced) {
    LOG_WARN(kBlobLog, "privacy.blobs-sweep.query-failed err={}", log::quote_value(referenced.error().message));
    return;
  }
  if (!*referenced) return;

  std::size_t removed = 0;
  for (const auto& name : unclaimed) {
    if ((*referenced)->contains(name)) continue;
    if (::unlinkat(dir->get(), name.c_str(), 0) != 0) {
      const IoError err = IoError::last();
      // Gone meanwhile with its item: nothing left to do.
      if (err.code.value() == ENOENT) continue;
      LOG_WARN(kBlobLog, "privacy.blobs-sweep.unlink-failed name={} err={}", log::quote_value(name),
               log::quote_value(err.message));
      continue;
    }
    ++removed;
  }
  if (removed > 0) LOG_INFO(kBlobLog, "privacy.blobs-swept removed={}", removed);
}

}  // namespace tervo::blob
