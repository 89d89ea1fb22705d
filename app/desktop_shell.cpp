#include "app/desktop.h"

namespace tervo::desktop {

// The GTK shell plugs in here.
std::expected<std::unique_ptr<shell::Builder>, std::string> make_shell() {
  return std::unexpected(std::string("this build has no desktop shell"));
}

}  // namespace tervo::desktop
