/*
 * Answers how many bytes a folder's file system has free, from a replaceable function kept under a
 * mutex or, when none is set, from statvfs.
 */
#include "core/src/database/search_index_space.h"

#include <sys/statvfs.h>

#include <mutex>
#include <utility>

namespace tervo::search_index {
namespace {

struct Probe {
  std::mutex mutex;
  FreeSpace probe;
};

Probe& probe() {
  static Probe p;
  return p;
}

std::optional<std::uint64_t> statvfs_free(const std::filesystem::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes open to unprivileged users: 1000 blocks of 4096 give
  // 4096000.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) {
  FreeSpace given;
  {
    // Copied out so that the lock is not held while the function runs.
    std::lock_guard lock(probe().mutex);
    given = probe().probe;
  }
  return given ? given(folder) : statvfs_free(folder);
}

void set_free_space(FreeSpace given) {
  std::lock_guard lock(probe().mutex);
  probe().probe = std::move(given);
}

}  // namespace tervo::search_index
