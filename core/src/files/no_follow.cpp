#include "core/src/files/no_follow.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/log.h"
#include "core/src/util/path_text.h"
#include "core/src/util/utf8.h"

namespace tervo::no_follow {
namespace {

constexpr const char* kNoFollowLog = "tervo_lib::files";
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string name_of(const std::filesystem::path& path) {
  return utf8::lossy(path_text::last_component(path.native()).value_or(""));
}

// A folder's depth limit for removal: deeper trees are left in place.
constexpr int kMaxDepth = 64;

std::expected<void, IoError> remove_at_depth(const DirFd& dir, const std::string& name, int depth) {
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(IoError::last());
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return std::unexpected(IoError::last());
    return {};
  }
  if (depth >= kMaxDepth) return std::unexpected(IoError::from_errno(ELOOP));
  {
    auto sub = open_dir_at(dir, name);
    if (!sub) return std::unexpected(sub.error());
    auto names = entry_names(*sub);
    if (!names) return std::unexpected(names.error());
    for (const auto& child : *names) {
      if (auto removed = remove_at_depth(*sub, child, depth + 1); !removed) return removed;
    }
  }
  if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(IoError::last());
  return {};
}

}  // namespace

DirFd& DirFd::operator=(DirFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DirFd::~DirFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<DirFd, IoError> open_dir(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), kDirFlags);
  if (fd < 0) return std::unexpected(IoError::last());
  return DirFd(fd);
}

std::expected<DirFd, IoError> open_dir_at(const DirFd& parent, std::string_view name) {
  const int fd = ::openat(parent.get(), std::string(name).c_str(), kDirFlags);
  if (fd < 0) return std::unexpected(IoError::last());
  return DirFd(fd);
}

std::expected<std::vector<std::string>, IoError> entry_names(const DirFd& dir) {
  // fdopendir takes the descriptor it is given: hand it a copy.
  const int copy = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(IoError::last());
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    const IoError err = IoError::last();
    ::close(copy);
    return std::unexpected(err);
  }
  ::rewinddir(listing);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

std::expected<void, IoError> remove_at(const DirFd& dir, std::string_view name) {
  return remove_at_depth(dir, std::string(name), 0);
}

bool drop_linked_folder(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (::unlink(path.c_str()) != 0) {
    const IoError err = IoError::last();
    LOG_ERROR(kNoFollowLog, "files.linked-folder-kept dir={} err={}", log::quote_value(name_of(path)),
              log::quote_value(err.message));
    return true;
  }
  LOG_WARN(kNoFollowLog, "files.linked-folder-removed dir={}", log::quote_value(name_of(path)));
  return true;
}

}  // namespace tervo::no_follow
