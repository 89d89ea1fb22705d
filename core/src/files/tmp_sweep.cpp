/*
 * Empties the temporary folders through a descriptor opened once per folder, so entries are
 * removed relative to that folder and not by a path looked up again. Failures are logged and not
 * passed to the caller, and one entry that stays does not stop the others from going.
 */
#include "core/src/files/tmp_sweep.h"

#include <cerrno>
#include <system_error>

#include "base/log.h"
#include "core/src/files/no_follow.h"
#include "core/src/util/utf8.h"

namespace tervo::tmp_sweep {
namespace {

constexpr const char* kTmpSweepLog = "tervo_lib::tmp_sweep";

}  // namespace

std::size_t sweep_dir(const std::filesystem::path& dir) {
  // A link in the folder's place is removed itself; its target is never swept.
  if (no_follow::drop_linked_folder(dir)) return 0;
  auto opened = no_follow::open_dir(dir);
  if (!opened) {
    if (opened.error().code.value() != ENOENT) {
      LOG_WARN(kTmpSweepLog, "privacy.tmp-sweep.unreadable-dir err={}", log::quote_value(opened.error().message));
    }
    return 0;
  }
  auto names = no_follow::entry_names(*opened);
  if (!names) {
    LOG_WARN(kTmpSweepLog, "privacy.tmp-sweep.unreadable-dir err={}", log::quote_value(names.error().message));
    return 0;
  }
  std::size_t removed = 0;
  for (const auto& name : *names) {
    if (auto done = no_follow::remove_at(*opened, name); !done) {
      LOG_WARN(kTmpSweepLog, "privacy.tmp-sweep.unlink-failed name={} err={}", log::quote_value(utf8::lossy(name)),
               log::quote_value(done.error().message));
    } else {
      ++removed;
    }
  }
  return removed;
}

void sweep(const std::filesystem::path& data_dir) {
  std::size_t total = sweep_dir(data_dir / "tmp.noindex");
  const auto older = data_dir / "tmp";
  std::error_code ec;
  // symlink_status does not follow a link, so a link named "tmp" goes to the link removal below
  // and its target is not swept.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(older, ec))) {
    total += sweep_dir(older);
    // This takes only an empty folder: when an entry could not be removed, the folder stays for
    // the next sweep.
    std::filesystem::remove(older, ec);
  } else {
    no_follow::drop_linked_folder(older);
  }
  if (total > 0) LOG_INFO(kTmpSweepLog, "privacy.tmp-swept entries={}", total);
}

}  // namespace tervo::tmp_sweep
