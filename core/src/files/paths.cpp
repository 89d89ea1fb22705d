#include "core/src/files/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/log.h"
#include "core/src/files/no_follow.h"
#include "core/src/files/perms.h"
#include "core/src/util/path_text.h"
#include "shell/include/app.h"

namespace tervo::paths {

std::expected<std::filesystem::path, HostError> data_dir(shell::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(HostError::internal(dir.error().message));
  return std::move(*dir);
}
namespace {

constexpr const char* kPathsLog = "tervo_lib::paths";

using log::quote_value;

bool stat_ok(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Moves the older folder `old_name` into `new_name`: a rename when the new one
// is missing, else entry by entry (an entry already in the new folder wins).
void merge_older_folder(const std::filesystem::path& data_dir, std::string_view old_name, std::string_view new_name) {
  const auto old_dir = data_dir / old_name;
  const auto new_dir = data_dir / new_name;
  std::error_code ec;
  if (!std::filesystem::is_directory(old_dir, ec)) return;

  if (!stat_ok(new_dir)) {
    if (::rename(old_dir.c_str(), new_dir.c_str()) == 0) {
      LOG_INFO(kPathsLog, "privacy.noindex-renamed dir={}", quote_value(old_name));
    } else {
      const IoError err = IoError::last();
      LOG_ERROR(kPathsLog, "privacy.noindex-rename-failed dir={} err={}", quote_value(old_name),
                quote_value(err.message));
    }
    return;
  }

  const auto names = entry_names(old_dir);
  if (!names) {
    LOG_ERROR(kPathsLog, "privacy.noindex-merge-unreadable dir={}", quote_value(old_name));
    return;
  }

  std::size_t moved = 0;
  for (const auto& name : *names) {
    const auto from = old_dir / name;
    const auto to = new_dir / name;
    const bool ok = stat_ok(to) ? ::unlink(from.c_str()) == 0 : ::rename(from.c_str(), to.c_str()) == 0;
    if (ok) {
      ++moved;
    } else {
      const IoError err = IoError::last();
      LOG_WARN(kPathsLog, "privacy.noindex-merge-entry-failed dir={} err={}", quote_value(old_name),
               quote_value(err.message));
    }
  }
  if (::rmdir(old_dir.c_str()) != 0) {
    const IoError err = IoError::last();
    LOG_ERROR(kPathsLog, "privacy.noindex-merge-incomplete dir={} err={}", quote_value(old_name),
              quote_value(err.message));
  } else {
    LOG_INFO(kPathsLog, "privacy.noindex-merged dir={} moved={}", quote_value(old_name), moved);
  }
}

}  // namespace

std::expected<std::vector<std::string>, IoError> entry_names(const std::filesystem::path& dir_path) {
  auto dir = no_follow::open_dir(dir_path);
  if (!dir) return std::unexpected(dir.error());
  return no_follow::entry_names(*dir);
}

std::optional<std::filesystem::path> blob_file(const std::filesystem::path& data_dir, std::string_view stored) {
  auto name = path_text::last_component(stored);
  if (!name) return std::nullopt;
  return data_dir / BLOBS_DIR / *name;
}

std::expected<void, IoError> prepare_data_dirs(const std::filesystem::path& data_dir) {
  if (auto made = perms::create_private_dir(data_dir, perms::Links::Follow); !made) return made;

  // A sub-folder that is a link would send sweeps and mode changes to its
  // target: the link goes and a real folder is made when one is needed.
  for (const auto name :
       {std::string_view("blobs"), std::string_view("icons"), std::string_view("tmp"), BLOBS_DIR, ICONS_DIR, TMP_DIR}) {
    no_follow::drop_linked_folder(data_dir / name);
  }
  merge_older_folder(data_dir, "blobs", BLOBS_DIR);
  merge_older_folder(data_dir, "icons", ICONS_DIR);

  std::error_code ec;
  for (const auto name : {BLOBS_DIR, ICONS_DIR}) {
    const auto dir = data_dir / name;
    if (std::filesystem::is_directory(dir, ec)) perms::set_mode(dir, perms::DIR_MODE);
  }
  // Every start, whatever opened them up meanwhile: the folders of ours are
  // 0700, and the files of the data folder itself (the database and its
  // side files, the backups, the start record, the search index), of the
  // icons folder and of the logs folder 0600. Links are left alone.
  for (const auto name : {TMP_DIR, std::string_view("edits.noindex"), std::string_view("logs")}) {
    const auto dir = data_dir / name;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) perms::set_mode(dir, perms::DIR_MODE);
  }
  for (const auto& dir : {data_dir, data_dir / ICONS_DIR, data_dir / "logs"}) {
    std::filesystem::directory_iterator it(dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) perms::set_mode(it->path(), perms::FILE_MODE);
    }
    ec.clear();
  }
  return {};
}

}  // namespace tervo::paths
