/*
 * Picks the per-user data folder from two environment values and derives the log folder from it,
 * without touching the disk.
 */
#include "core/src/files/app_dirs.h"

#include <cstdlib>

namespace tervo::app_dirs {

std::expected<std::filesystem::path, std::string> data_dir_from(const char* xdg_data_home, const char* home) {
  std::filesystem::path base;
  // An empty value is not absolute either, so it falls through to HOME: with "/home/u" there, the
  // base becomes /home/u/.local/share.
  if (xdg_data_home && std::filesystem::path(xdg_data_home).is_absolute()) {
    base = xdg_data_home;
  } else if (home && std::filesystem::path(home).is_absolute()) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::unexpected(std::string("no data folder: neither XDG_DATA_HOME nor HOME is an absolute path"));
  }
  return base / kIdentifier;
}

std::expected<std::filesystem::path, std::string> data_dir() {
  return data_dir_from(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::expected<std::filesystem::path, std::string> log_dir() {
  auto data = data_dir();
  if (!data) return data;
  return *data / "logs";
}

}  // namespace tervo::app_dirs
