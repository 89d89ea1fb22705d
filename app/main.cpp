// The executable: picks the desktop's shell and platform and hands them to
// the core. The command line and the working directory are never read.
#include <cstdio>
#include <cstdlib>

#include "app/desktop.h"

int main() {
  const sigset_t stop = tervo::desktop::block_stop_signals();
  auto builder = tervo::desktop::make_shell();
  if (!builder) {
    std::fprintf(stderr, "tervo: %s\n", builder.error().c_str());
    return 1;
  }
  auto platform = tervo::desktop::make_platform();
  if (!platform) {
    std::fprintf(stderr, "tervo: %s\n", platform.error().c_str());
    return 1;
  }
  const int code = tervo::run(**builder, std::move(*platform));
  if (code != 0 || !tervo::desktop::shell_returns_after_setup()) return code;
  std::printf("tervo: recording copies; stop with Ctrl+C\n");
  std::fflush(stdout);
  tervo::desktop::wait_for_stop(stop);
  // The watcher thread runs to the end of the process.
  std::fflush(nullptr);
  std::_Exit(0);
}
