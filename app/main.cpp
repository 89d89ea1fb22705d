// The executable: picks the desktop's shell and platform and hands them to
// the core. The command line and the working directory are never read.
#include <cstdio>

#include "app/desktop.h"

int main() {
  tervo::desktop::prepare_environment();
  auto platform = tervo::desktop::make_platform();
  if (!platform) {
    std::fprintf(stderr, "tervo: %s\n", platform.error().c_str());
    return 1;
  }
  auto builder = tervo::desktop::make_shell(platform->hotkeys);
  if (!builder) {
    std::fprintf(stderr, "tervo: %s\n", builder.error().c_str());
    return 1;
  }
  return tervo::run(**builder, std::move(*platform));
}
