// The applications installed on the machine, for the privacy blocklist.
#pragma once

#include <string>
#include <vector>

namespace tervo::platform {

// One installed application.
struct InstalledBundle {
  std::string name;  // the name the user sees
  std::string path;  // its bundle, entry or executable path
  friend bool operator==(const InstalledBundle&, const InstalledBundle&) = default;
};

class InstalledApps {
 public:
  virtual ~InstalledApps() = default;
  // The applications found now, in the platform's listing order, each path
  // once. Never fails: what cannot be read is skipped.
  virtual std::vector<InstalledBundle> installed_bundles() = 0;
};

}  // namespace tervo::platform
