// The applications installed on the machine, for the privacy blocklist.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tervo::platform {

// One installed application.
struct InstalledBundle {
  std::string name;  // the name the user sees
  std::string path;  // its bundle, entry or executable path
  friend bool operator==(const InstalledBundle&, const InstalledBundle&) = default;
};

// Where the blocklist's application picker opens and which files it offers.
struct AppPickerFolder {
  std::string filter_name;
  std::vector<std::string> extensions;
  std::filesystem::path folder;
  // The desktop lists its applications by name and icon: the shell's
  // application chooser is shown in place of a file chooser on `folder`.
  bool by_name = false;
};

class InstalledApps {
 public:
  virtual ~InstalledApps() = default;
  // The applications found now, in the platform's listing order, each path
  // once. Never fails: what cannot be read is skipped.
  virtual std::vector<InstalledBundle> installed_bundles() = 0;
  // The picker's folder and filter: application bundles in /Applications
  // unless the platform keeps its applications elsewhere.
  virtual AppPickerFolder picker_folder() { return {"Applications", {"app"}, "/Applications"}; }
  // The name the user sees for an application file chosen in the picker;
  // none when the platform reads no name from it (the file name serves).
  virtual std::optional<std::string> name_of(const std::filesystem::path&) { return std::nullopt; }
};

}  // namespace tervo::platform
