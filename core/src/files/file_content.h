// Texts that stand for a file's content.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace tervo::file_content {

// The most a copied text file may hold.
inline constexpr std::size_t kMaxFileBytes = 81920;

// The text of a copied file: UTF-8 without a leading byte-order mark,
// whether it had one, and its permission bits.
struct FileText {
  std::string text;
  bool bom = false;
  std::uint32_t mode = 0;
  friend bool operator==(const FileText&, const FileText&) = default;
};

// Why a file's text is not offered; the codes are stable.
enum class Ineligible {
  NotOnePath = 0,
  Unrecorded = 1,
  Pictured = 2,
  NotLocal = 3,
  Missing = 4,
  NotAFile = 5,
  Dataless = 6,
  Changed = 7,
  Denied = 8,
  Unreadable = 9,
  OverCap = 10,
  NotText = 11,
  TimedOut = 12,
  NoWorker = 13,
};
// "not-one-path", "unrecorded", ... as logged.
std::string_view ineligible_name(Ineligible reason);

using ReadResult = std::variant<FileText, Ineligible>;

// The file that was copied: its inode as recorded at capture and the
// device it is expected on (none: unknown, which never matches).
struct ExpectedFile {
  std::optional<std::uint64_t> device;
  std::uint64_t inode = 0;
};

// The file operations the reader uses; the defaults are the system's.
struct FileOps {
  // Opens read-only and non-blocking; a descriptor or the system error.
  std::function<std::expected<int, std::error_code>(const std::filesystem::path&)> open_file;
  // Whether the file's data is not on disk (never on Linux).
  std::function<bool(const struct stat&)> is_dataless;
  std::function<bool(const std::filesystem::path&)> on_local_volume;
  static FileOps system();
};

// Whether the path's extension (after the last dot of its last component,
// not "..", at most 15 bytes) is one of `extensions`, ignoring ASCII case.
bool extension_in(const std::filesystem::path& path, std::span<const std::string_view> extensions);

// Reads the text of a copied file when it is still the file that was
// copied, lies on a local volume, is a regular file with its data on disk,
// holds at most 81,920 bytes and is UTF-8 without NUL bytes; otherwise the
// first reason that applies. Never fails otherwise.
ReadResult read_bounded(const std::filesystem::path& path, const ExpectedFile& expected,
                        const FileOps& ops = FileOps::system());

// The text to store in place of `current`: when `current` holds at least one
// CRLF and every LF in it belongs to a CRLF, `replacement` with every CRLF
// first turned into LF and then every LF into CRLF; otherwise `replacement`
// unchanged.
std::string with_line_ends_of(std::string_view current, std::string_view replacement);

}  // namespace tervo::file_content
