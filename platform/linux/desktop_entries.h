// Applications as the XDG desktop entries describe them: the installed
// list (for the blocklist), the entry of a running window's application,
// and application icons from the icon themes.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/include/installed_apps.h"
#include "platform/include/pasteboard.h"

namespace tervo::platform::xdg {

// One [Desktop Entry] of type Application.
struct DesktopEntry {
  std::string id;                // desktop-file id ("org.gnome.Nautilus.desktop")
  std::filesystem::path path;    // its file
  std::string name;              // Name= (not localised)
  std::string exec_program;      // the program of Exec= (first word, unquoted)
  std::string try_exec;          // TryExec=
  std::string icon;              // Icon=
  std::string startup_wm_class;  // StartupWMClass=
  bool hidden = false;           // Hidden=true: deleted for this user
  friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// The data folders, most important first: $XDG_DATA_HOME (default
// ~/.local/share), then $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> data_dirs();

// Parses one desktop file's text; none when it is not an application entry.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string id, std::filesystem::path path);

// Reads one desktop file (its id is its file name); none when unreadable
// or not an application entry.
std::optional<DesktopEntry> read_desktop_file(const std::filesystem::path& file);

// Every application entry under <dir>/applications of the data folders; an
// id found in an earlier folder shadows the later ones, and hidden entries
// are left out. Sorted by id within each folder. Unreadable files are skipped.
std::vector<DesktopEntry> scan_entries(const std::vector<std::filesystem::path>& dirs);

// The entry of a window's application: by StartupWMClass, then by the
// desktop id against the WM_CLASS names, then by the executable's name
// against Exec/TryExec. Case-insensitive.
const DesktopEntry* match_entry(const std::vector<DesktopEntry>& entries, std::string_view wm_instance,
                                std::string_view wm_class, std::string_view exe_name);

// The PNG file of an icon name (or absolute path): the hicolor theme's
// largest raster size up to 256, then pixmaps. Only PNG files are taken.
std::optional<std::filesystem::path> find_icon_png(const std::vector<std::filesystem::path>& dirs,
                                                   std::string_view icon);
// The bytes of a PNG file (checked by its signature), none otherwise.
std::optional<Bytes> read_png_file(const std::filesystem::path& file);

// The desktop entries, read again at most once a minute.
class EntryCache {
 public:
  explicit EntryCache(std::vector<std::filesystem::path> dirs = data_dirs()) : dirs_(std::move(dirs)) {}
  std::vector<DesktopEntry> entries();
  const std::vector<std::filesystem::path>& dirs() const { return dirs_; }

 private:
  std::vector<std::filesystem::path> dirs_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> read_at_;
  std::vector<DesktopEntry> entries_;
};

// The installed applications: one per visible desktop entry, named by its
// Name and located by its desktop file.
class DesktopInstalledApps final : public InstalledApps {
 public:
  explicit DesktopInstalledApps(std::vector<std::filesystem::path> dirs = data_dirs()) : dirs_(std::move(dirs)) {}
  std::vector<InstalledBundle> installed_bundles() override;
  // Applications are chosen by name and icon; a file chooser falls back to
  // the desktop files of the system's applications folder (the last data
  // folder that has one). The Name of a chosen desktop file.
  AppPickerFolder picker_folder() override;
  std::optional<std::string> name_of(const std::filesystem::path& file) override;

 private:
  std::vector<std::filesystem::path> dirs_;
};

}  // namespace tervo::platform::xdg
