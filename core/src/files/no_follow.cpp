/*
 * Opens, lists, reads and deletes with calls that do not follow a symbolic link in the last
 * component. Removal opens each sub-folder relative to its parent's descriptor and empties it
 * before unlinking it. DirFd owns the descriptors, so early returns close them. Failures come back
 * as IoError taken from errno, except in the two link droppers, which log and answer only whether
 * a link was there.
 */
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
  // The status is the entry's own, so a link to a folder is no folder here and is unlinked, not
  // descended into.
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return std::unexpected(IoError::last());
    return {};
  }
  // The named entry has depth 0, so folders down to depth 63 are opened and one at 64 fails with
  // ELOOP. Each level holds its descriptor during the descent, so this bounds the open descriptors
  // too.
  if (depth >= kMaxDepth) return std::unexpected(IoError::from_errno(ELOOP));
  {
    auto sub = open_dir_at(dir, name);
    if (!sub) return std::unexpected(sub.error());
    auto names = entry_names(*sub);
    if (!names) return std::unexpected(names.error());
    for (const auto& child : *names) {
      // The first failure ends the whole removal: what went before stays deleted, and the later
      // siblings and the parent folders remain.
      if (auto removed = remove_at_depth(*sub, child, depth + 1); !removed) return removed;
    }
  }
  if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(IoError::last());
  return {};
}

// Removes a link in `path`'s place (never its target), logging one of the
// two lines with the link's name.
bool drop_link(const std::filesystem::path& path, fmt::format_string<std::string> removed,
               fmt::format_string<std::string, std::string> kept) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (::unlink(path.c_str()) != 0) {
    const IoError err = IoError::last();
    LOG_ERROR(kNoFollowLog, kept, log::quote_value(name_of(path)), log::quote_value(err.message));
    // Still true although the link remains, so the caller knows not to use the path.
    return true;
  }
  LOG_WARN(kNoFollowLog, removed, log::quote_value(name_of(path)));
  return true;
}

// Reads the file whole into a std::string or a byte vector.
template <class Buffer>
std::expected<Buffer, IoError> read_whole(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a pipe return at once, and O_NOCTTY keeps a terminal from becoming
  // the process's controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Taken before the link is dropped, since the calls made there may overwrite errno.
    const IoError err = IoError::last();
    // O_NOFOLLOW answers ELOOP for a link in the last component.
    if (err.code.value() == ELOOP) drop_linked_file(path);
    return std::unexpected(err);
  }
  const DirFd closer(fd);  // closes any descriptor, a file's too
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last());
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::from_errno(EINVAL));
  Buffer out;
  // The size is only a hint for the reservation; the loop reads to the end, so a file that grows
  // meanwhile is still read whole.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

}  // namespace

DirFd& DirFd::operator=(DirFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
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
  // The view need not end in NUL, so it is copied into a string for the system call.
  const int fd = ::openat(parent.get(), std::string(name).c_str(), kDirFlags);
  if (fd < 0) return std::unexpected(IoError::last());
  return DirFd(fd);
}

std::expected<std::vector<std::string>, IoError> entry_names(const DirFd& dir) {
  // fdopendir takes the descriptor it is given: hand it a copy.
  const int copy = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(IoError::last());
  // The copy shares its read position with `dir`, hence the rewind below: without it, a second
  // listing of the same DirFd would start where the first ended.
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    // On failure the copy still belongs to this function, and the error is saved before close can
    // change errno.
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
  return drop_link(path, "files.linked-folder-removed dir={}", "files.linked-folder-kept dir={} err={}");
}

bool drop_linked_file(const std::filesystem::path& path) {
  return drop_link(path, "files.linked-file-removed name={}", "files.linked-file-kept name={} err={}");
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  return read_whole<std::string>(path);
}

std::expected<std::vector<std::uint8_t>, IoError> read_bytes(const std::filesystem::path& path) {
  return read_whole<std::vector<std::uint8_t>>(path);
}

}  // namespace tervo::no_follow
