// Files and folders only this user may read, for every layer that writes
// them: atomic private writes, exclusive creation and fresh private folders.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/io_error.h"

namespace tervo::platform {

inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

// Replaces or creates `path` atomically and owner-only: a temporary file
// ".tmp" + six random letters and digits in the same folder, 0600, written,
// synced, renamed over the target, then the folder synced. Never through a
// link in the temporary file's place. On failure the target is untouched and
// the temporary file removed.
std::expected<void, IoError> write_private(const std::filesystem::path& path, std::string_view bytes);
std::expected<void, IoError> write_private(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Creates a file that must not exist yet with `mode`, sets `mode` again on the
// open file, writes all bytes and closes it. An existing file is an error.
std::expected<void, IoError> write_new(const std::filesystem::path& path, std::string_view bytes, unsigned mode);
std::expected<void, IoError> write_new(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                       unsigned mode);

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

// A new folder "<prefix><six random characters>" in `parent`, made 0700 and
// exclusively (mkdtemp); its path, or why it could not be made.
std::expected<std::filesystem::path, IoError> make_private_folder(const std::filesystem::path& parent,
                                                                  std::string_view prefix);

// Flushes a folder's entries to stable storage; failures are ignored.
void sync_dir(const std::filesystem::path& dir);

}  // namespace tervo::platform
