/*
 * Writes owner-only files so that a reader of the target path finds either the old content or the
 * whole new one. create() opens a fresh temporary file beside the target, write() appends to it,
 * and commit() syncs, closes and renames it. An object destroyed before the rename deletes its
 * temporary file, which is how early returns clean up. write_private runs these steps for content
 * held in memory, while write_new opens the final name directly.
 */
#include "platform/common/private_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <utility>

namespace tervo::platform {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // A copy would close the same number twice, and the second close could hit a descriptor opened
  // in between.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports the outcome.
  bool close() {
    const int f = fd;
    fd = -1;
    return ::close(f) == 0;
  }
};

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  // write() may take fewer bytes than asked: if 4096 of 10000 go out, p moves on by 4096 and the
  // next call offers 5904. With a size of 0 the data pointer is not used.
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string random_suffix() {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string s(6, ' ');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

// The folder that holds `path`, or nothing for an empty path or the root.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  // Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b"; "notes" gives "." and
  // "/notes" gives "/".
  std::string s = path.native();
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.empty()) return std::nullopt;
  const auto slash = s.rfind('/');
  if (slash == std::string::npos) return std::filesystem::path(".");
  if (slash == 0) return std::filesystem::path("/");
  return std::filesystem::path(s.substr(0, slash));
}

std::expected<void, IoError> write_new_raw(const std::filesystem::path& path, const void* data, std::size_t size,
                                           unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.fd < 0) return std::unexpected(IoError::last());
  // The umask may have removed bits at open(): 0640 under a umask of 077 creates 0600, and this
  // restores 0640.
  if (::fchmod(fd.fd, mode) != 0) return std::unexpected(IoError::last());
  if (!write_all(fd.fd, data, size)) return std::unexpected(IoError::last());
  if (!fd.close()) return std::unexpected(IoError::last());
  return {};
}

std::expected<void, IoError> write_private_raw(const std::filesystem::path& path, const void* data, std::size_t size) {
  auto file = PrivateTempFile::create(path, ".tmp", "");
  if (!file) return std::unexpected(file.error());
  if (auto w = file->write(std::string_view(static_cast<const char*>(data), size)); !w) return w;
  return file->commit();
}

}  // namespace

std::expected<PrivateTempFile, IoError> PrivateTempFile::create(const std::filesystem::path& target,
                                                                std::string_view prefix, std::string_view suffix) {
  const auto parent = parent_of(target);
  if (!parent) {
    return std::unexpected(
        IoError{std::make_error_code(std::errc::invalid_argument), "write_private: path has no parent"});
  }
  std::filesystem::path tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 64; ++attempt) {
    tmp = *parent / (std::string(prefix) + random_suffix() + std::string(suffix));
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    // Only a name already taken is worth another try; a missing folder, for instance, ends the
    // loop at once. After 64 taken names the caller gets the error.
    if (raw >= 0 || errno != EEXIST) break;
  }
  if (raw < 0) return std::unexpected(IoError::last());
  // From here the object owns the descriptor and the file, so a failing fchmod() below closes the
  // one and deletes the other.
  PrivateTempFile file(raw, std::move(tmp), target, *parent);
  if (::fchmod(raw, kPrivateFileMode) != 0) return std::unexpected(IoError::last());
  return file;
}

// The source is left without a descriptor and marked committed, so its destructor neither closes
// nor unlinks what now belongs to this object.
PrivateTempFile::PrivateTempFile(PrivateTempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      tmp_(std::move(other.tmp_)),
      target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      committed_(std::exchange(other.committed_, true)) {}

PrivateTempFile::~PrivateTempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(tmp_.c_str());
}

std::expected<void, IoError> PrivateTempFile::write(std::string_view bytes) {
  if (fd_ < 0 || !write_all(fd_, bytes.data(), bytes.size())) return std::unexpected(IoError::last());
  return {};
}

std::expected<void, IoError> PrivateTempFile::commit() {
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on a file with missing content.
  if (fd_ < 0 || ::fsync(fd_) != 0) return std::unexpected(IoError::last());
  // From here on the object takes no more writes and no second commit, even if close() or rename()
  // fails.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(IoError::last());
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) return std::unexpected(IoError::last());
  // Set only after the rename succeeded: on an earlier return the destructor still has to unlink
  // the temporary file.
  committed_ = true;
  sync_dir(folder_);
  return {};
}

std::expected<void, IoError> write_private(const std::filesystem::path& path, std::string_view bytes) {
  return write_private_raw(path, bytes.data(), bytes.size());
}

std::expected<void, IoError> write_private(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return write_private_raw(path, bytes.data(), bytes.size());
}

std::expected<void, IoError> write_new(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  return write_new_raw(path, bytes.data(), bytes.size(), mode);
}

std::expected<void, IoError> write_new(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                       unsigned mode) {
  return write_new_raw(path, bytes.data(), bytes.size(), mode);
}

std::expected<std::filesystem::path, IoError> make_private_folder(const std::filesystem::path& parent,
                                                                  std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp() overwrites the six X's in place, so pattern then holds the folder's real name.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(IoError::last());
  return std::filesystem::path(std::move(pattern));
}

void sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // commit() needs this after its rename: the new name is an entry of the folder, which syncing
  // the file alone need not store.
  if (fd.fd >= 0) (void)::fsync(fd.fd);
}

}  // namespace tervo::platform
