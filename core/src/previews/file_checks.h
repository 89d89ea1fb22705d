// What the file previews and thumbnails know of a file on disk: the
// extensions that may have a picture, the picture version of a status, the
// startup device and the file-system probes every look goes through.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/files/file_content.h"

namespace tervo::file_preview {

// Rendered as pictures and never excerpted, even when they hold text.
inline constexpr std::array<std::string_view, 11> RENDERED_DOCUMENT_EXTENSIONS = {
    "html", "htm", "xhtml", "shtml", "svg", "svgz", "rtf", "pdf", "ps", "eps", "webarchive"};
inline constexpr std::array<std::string_view, 36> PICTURE_EXTENSIONS = {
    "png",  "jpg", "jpeg", "gif", "heic",  "heif",    "webp", "avif", "tif", "tiff", "bmp", "ico",
    "icns", "psd", "jxl",  "dng", "cr2",   "cr3",     "nef",  "arw",  "orf", "raf",  "rw2", "mov",
    "mp4",  "m4v", "3gp",  "key", "pages", "numbers", "doc",  "docx", "xls", "xlsx", "ppt", "pptx"};

inline constexpr std::uint64_t kPictureCap = 33'554'432;  // 32 MiB

// Whether the path's extension is in the list, ignoring ASCII case.
template <std::size_t N>
bool extension_in(const std::filesystem::path& path, const std::array<std::string_view, N>& list) {
  // A name whose only dot is its first character (".png") has no extension.
  const std::string name = path.filename().string();
  if (name.find('.', 1) == std::string::npos) return false;
  return file_content::extension_in(path, std::span<const std::string_view>(list.data(), N));
}

// "<inode>-<mtime ms>-<size>", or none when the modification time is out of range.
std::optional<std::string> picture_version(const struct stat& status);

// The device number of "/", read once per process; none when that failed.
std::optional<std::uint64_t> startup_device();

// Linux has no cloud placeholders: no status is dataless.
bool is_dataless(const struct stat& status);

// Whether the volume holding the path is exFAT, whose copies grant the whole volume.
bool copy_grants_whole_volume(const std::filesystem::path& path);

// Opens for reading, non-blocking (a pipe never stalls the caller), without
// creating anything: the descriptor or the errno.
std::expected<int, int> open_file(const std::filesystem::path& path);

// The status following symbolic links, or the errno.
std::expected<struct stat, int> stat_path(const std::filesystem::path& path);

}  // namespace tervo::file_preview
