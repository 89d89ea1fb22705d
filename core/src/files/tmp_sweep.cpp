#include "core/src/files/tmp_sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "base/log.h"
#include "core/src/util/utf8.h"

namespace tervo::tmp_sweep {
namespace {

constexpr const char* kTarget = "tervo_lib::tmp_sweep";

}  // namespace

std::size_t sweep_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    LOG_WARN(kTarget, "privacy.tmp-sweep.unreadable-dir err={}", log::quote_value(ec.message()));
    return 0;
  }
  std::size_t removed = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    std::error_code type_ec;
    const bool is_dir = entry.symlink_status(type_ec).type() == std::filesystem::file_type::directory && !type_ec;
    std::error_code remove_ec;
    if (is_dir) {
      std::filesystem::remove_all(entry.path(), remove_ec);
    } else if (::unlink(entry.path().c_str()) != 0) {
      remove_ec = std::error_code(errno, std::system_category());
    }
    if (remove_ec) {
      LOG_WARN(kTarget, "privacy.tmp-sweep.unlink-failed name={} err={}",
               log::quote_value(utf8::lossy(entry.path().filename().native())), log::quote_value(remove_ec.message()));
    } else {
      ++removed;
    }
  }
  // An error while listing ends it; what was removed so far stays counted.
  return removed;
}

void sweep(const std::filesystem::path& data_dir) {
  std::size_t total = sweep_dir(data_dir / "tmp.noindex");
  const auto older = data_dir / "tmp";
  std::error_code ec;
  if (std::filesystem::is_directory(older, ec)) {
    total += sweep_dir(older);
    std::filesystem::remove(older, ec);
  }
  if (total > 0) LOG_INFO(kTarget, "privacy.tmp-swept entries={}", total);
}

}  // namespace tervo::tmp_sweep
