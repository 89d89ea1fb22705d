// File-system steps inside the data folder that never follow a symbolic link
// out of it: sub-folders opened by descriptor with O_NOFOLLOW, entries listed,
// removed and re-moded relative to that descriptor, a linked sub-folder
// replaced by a real one, and the folder's own files (blobs, icons, the start
// record, window geometry) read without following a link in their place.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io_error.h"

namespace tervo::no_follow {

// An open folder descriptor, closed when dropped.
class DirFd {
 public:
  DirFd() = default;
  explicit DirFd(int fd) : fd_(fd) {}
  DirFd(DirFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DirFd& operator=(DirFd&& other) noexcept;
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  ~DirFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens the folder `path`; a link in its last component is refused (ELOOP or
// ENOTDIR, as the system says), as is anything that is no folder.
std::expected<DirFd, IoError> open_dir(const std::filesystem::path& path);
// Opens the sub-folder `name` of an open folder, the same way.
std::expected<DirFd, IoError> open_dir_at(const DirFd& parent, std::string_view name);

// The names of an open folder's entries, "." and ".." left out.
std::expected<std::vector<std::string>, IoError> entry_names(const DirFd& dir);

// Removes the entry `name` of an open folder: a folder with all it holds
// (descending by descriptor), anything else (a link included) by unlinking
// the entry itself.
std::expected<void, IoError> remove_at(const DirFd& dir, std::string_view name);

// When `path` is a symbolic link, removes the link (its target is left
// alone), logs "files.linked-folder-removed dir={}" at warn with the link's
// name and answers true; a real folder, a missing entry or any other file
// answers false.
bool drop_linked_folder(const std::filesystem::path& path);

// The same for a file of ours: a link in its place is unusable; it is removed
// (its target left alone) and logged "files.linked-file-removed name={}" at
// warn with the link's name. Answers whether there was a link.
bool drop_linked_file(const std::filesystem::path& path);

// Reads a file of ours whole without following a link in its place: a link
// is dropped as above and answers ELOOP; anything but a regular file (a pipe,
// a device) is not waited on and answers EINVAL.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);
// The same into bytes, for a blob that is no text (an image, a bundle).
std::expected<std::vector<std::uint8_t>, IoError> read_bytes(const std::filesystem::path& path);

}  // namespace tervo::no_follow
