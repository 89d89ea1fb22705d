// Owner-only files and folders: permission bits, exclusive creation and
// atomic private writes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/src/util/io_error.h"

namespace tervo::perms {

inline constexpr unsigned FILE_MODE = 0600;
inline constexpr unsigned DIR_MODE = 0700;

// Sets the permission bits of a file or folder, never through a link (a link
// is refused). A failure is only logged (at warn, with the path's last
// component, never the full path).
void set_mode(const std::filesystem::path& path, unsigned mode);

// Creates a file that must not exist yet with `mode`, sets `mode` again on the
// open file, writes all bytes and closes it. An existing file is an error.
std::expected<void, IoError> write_new(const std::filesystem::path& path, std::string_view bytes, unsigned mode);
std::expected<void, IoError> write_new(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                       unsigned mode);

// Replaces or creates `path` atomically and owner-only: a temporary file
// ".tmp" + six random letters and digits in the same folder, 0600, written,
// synced, renamed over the target, then the folder synced. On failure the
// target is untouched and the temporary file removed.
std::expected<void, IoError> write_private(const std::filesystem::path& path, std::string_view bytes);
std::expected<void, IoError> write_private(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// A private file written in place of a target, for content too large to hold
// whole: a temporary file "<prefix><six random letters and digits><suffix>"
// in the target's folder, created 0600 with O_EXCL. commit() syncs it,
// renames it over the target and syncs the folder; a file that is dropped
// uncommitted is removed.
class PrivateTempFile {
 public:
  static std::expected<PrivateTempFile, IoError> create(const std::filesystem::path& target, std::string_view prefix,
                                                        std::string_view suffix);
  PrivateTempFile(PrivateTempFile&& other) noexcept;
  PrivateTempFile& operator=(PrivateTempFile&&) = delete;
  ~PrivateTempFile();

  std::expected<void, IoError> write(std::string_view bytes);
  std::expected<void, IoError> commit();
  const std::filesystem::path& path() const { return tmp_; }

 private:
  PrivateTempFile(int fd, std::filesystem::path tmp, std::filesystem::path target, std::filesystem::path folder)
      : fd_(fd), tmp_(std::move(tmp)), target_(std::move(target)), folder_(std::move(folder)) {}
  int fd_ = -1;
  std::filesystem::path tmp_;
  std::filesystem::path target_;
  std::filesystem::path folder_;
  bool committed_ = false;
};

// Whether a folder's own name may be a link to a folder elsewhere: only the
// data folder itself, which the user may have placed anywhere.
enum class Links { Refuse, Follow };

// Creates the folder `dir` owner-only from the start (missing parents get the
// default mode) and sets it to 0700; an existing folder is only set to 0700.
// A link in its place is removed (its target left alone, logged
// "files.linked-folder-removed") and a folder made instead, unless `links`
// says to follow it; one that cannot be removed is refused (ELOOP, logged
// "files.linked-folder-refused").
std::expected<void, IoError> create_private_dir(const std::filesystem::path& dir, Links links = Links::Refuse);

// Flushes a folder's entries to stable storage; failures are ignored.
void sync_dir(const std::filesystem::path& dir);

// The last component of a path for log lines: invalid UTF-8 replaced, empty
// when the path has no last name.
std::string log_name(const std::filesystem::path& path);

}  // namespace tervo::perms
