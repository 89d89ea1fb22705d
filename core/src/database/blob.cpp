#include "core/src/database/blob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "core/src/files/no_follow.h"
#include "core/src/files/paths.h"
#include "core/src/files/perms.h"
#include "core/src/util/path_text.h"
#include "core/src/util/utf8.h"

namespace tervo::blob {
namespace {

constexpr const char* kBlobLog = "tervo_lib::blob";

constexpr std::string_view kReferencedPaths =
    "SELECT image_path FROM items WHERE image_path IS NOT NULL "
    "UNION ALL SELECT pboard_path FROM items WHERE pboard_path IS NOT NULL";

// The names a row refers to: the last component of each stored path, or the
// stored text whole when it has none.
sqlite::Result<std::unordered_set<std::string>> referenced_names(sqlite::Connection& conn) {
  auto stmt = conn.prepare(kReferencedPaths);
  if (!stmt) return std::unexpected(stmt.error());
  std::unordered_set<std::string> names;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto value = stmt->get_text(0);
    if (!value) return std::unexpected(value.error());
    names.insert(path_text::last_component(*value).value_or(*value));
  }
  return names;
}

// Whether the item named by the file's stem (a blob is written as
// <id>.<ext>) refers to the file: one lookup by primary key.
sqlite::Result<bool> named_by_own_item(sqlite::Connection& conn, const std::string& name) {
  const auto dot = name.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  auto stmt = conn.prepare_cached("SELECT image_path, pboard_path FROM items WHERE id = ?");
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
  if (auto written = perms::write_private(blobs_dir / name, bytes); !written) {
    return std::unexpected(written.error());
  }
  return name;
}

void sweep_orphans(db::SharedConnection& write, const std::filesystem::path& data_dir) {
  auto conn = write.lock();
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

  // Nearly every file belongs to the item its name starts with, found by
  // its key; only the files left (orphans, odd names) need the set of every
  // name the items refer to, which reads the whole table.
  std::vector<std::string> unclaimed;
  struct stat st;
  for (const auto& name : entries.value()) {
    if (!utf8::is_valid(name)) continue;
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    auto claimed = named_by_own_item(*conn, name);
    if (!claimed) {
      LOG_WARN(kBlobLog, "privacy.blobs-sweep.query-failed err={}", log::quote_value(claimed.error().message));
      return;
    }
    if (!*claimed) unclaimed.push_back(name);
  }
  if (unclaimed.empty()) return;

  auto referenced = referenced_names(*conn);
  if (!referenced) {
    LOG_WARN(kBlobLog, "privacy.blobs-sweep.query-failed err={}", log::quote_value(referenced.error().message));
    return;
  }

  std::size_t removed = 0;
  for (const auto& name : unclaimed) {
    if (referenced->contains(name)) continue;
    if (::unlinkat(dir->get(), name.c_str(), 0) != 0) {
      const IoError err = IoError::last();
      LOG_WARN(kBlobLog, "privacy.blobs-sweep.unlink-failed name={} err={}", log::quote_value(name),
               log::quote_value(err.message));
      continue;
    }
    ++removed;
  }
  if (removed > 0) LOG_INFO(kBlobLog, "privacy.blobs-swept removed={}", removed);
}

}  // namespace tervo::blob
