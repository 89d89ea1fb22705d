#include "app/desktop.h"

namespace tervo::desktop {

// The X11 platform plugs in here.
std::expected<Platform, std::string> make_platform() {
  return std::unexpected(std::string("this build has no desktop platform"));
}

}  // namespace tervo::desktop
