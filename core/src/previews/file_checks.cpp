/*
 * Answers small questions about a file from one stat, statfs or open call each. The version string
 * and the dataless test work on a status the caller already holds, so they serve a path and an
 * open descriptor alike. The calls that take a path refuse a NUL byte first, because c_str() would
 * end there and name another file.
 */
#include "core/src/previews/file_checks.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tervo::file_preview {

namespace {
constexpr long kExfatMagic = 0x2011BAB0;

}  // namespace

std::optional<std::string> picture_version(const struct stat& status) {
  const long nanos = status.st_mtim.tv_nsec;
  // A nanosecond part outside 0 to 999,999,999 gives no version. With tv_sec -1 and 500,000,000 ns
  // the sum below is -1000 + 500 = -500 ms.
  if (nanos < 0 || nanos >= 1'000'000'000) return std::nullopt;
  // Whole milliseconds, rounded towards minus infinity before 1970.
  const std::int64_t ms = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + nanos / 1'000'000;
  return std::to_string(static_cast<std::uint64_t>(status.st_ino)) + "-" + std::to_string(ms) + "-" +
         std::to_string(static_cast<std::int64_t>(status.st_size));
}

std::optional<std::uint64_t> startup_device() {
  // A failed stat is kept as well: later calls return the same none without trying again.
  static const std::optional<std::uint64_t> device = []() -> std::optional<std::uint64_t> {
    struct stat status {};
    if (::stat("/", &status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_dev);
  }();
  return device;
}

bool is_dataless(const struct stat&) { return false; }

bool copy_grants_whole_volume(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return false;
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return false;
  return static_cast<long>(fs.f_type) == kExfatMagic;
}

std::expected<int, int> open_file(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
  // Nothing is created without O_CREAT, so the mode has no effect here. Symbolic links are
  // followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

std::expected<struct stat, int> stat_path(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(errno);
  return status;
}

}  // namespace tervo::file_preview
