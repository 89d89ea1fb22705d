// The per-user folders of the application on Linux: the data folder
// $XDG_DATA_HOME/app.tervo.desktop (default ~/.local/share/app.tervo.desktop)
// and the log folder `logs` inside it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tervo::app_dirs {

inline constexpr std::string_view kIdentifier = "app.tervo.desktop";

// From the given XDG_DATA_HOME and HOME values (null when unset). A relative
// XDG_DATA_HOME is ignored, as the XDG base directory rules say.
std::expected<std::filesystem::path, std::string> data_dir_from(const char* xdg_data_home, const char* home);

// From the process environment. Neither creates the folder.
std::expected<std::filesystem::path, std::string> data_dir();
std::expected<std::filesystem::path, std::string> log_dir();

}  // namespace tervo::app_dirs
