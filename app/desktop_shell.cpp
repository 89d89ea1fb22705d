#include <signal.h>

#include <cstdlib>

#include "app/desktop.h"
#include "core/src/app_dirs.h"
#include "shell/headless/headless.h"

namespace tervo::desktop {

// Until the GTK shell plugs in here, the in-process shell hosts the
// services: its loop returns once setup has run, and the program then keeps
// recording until it is stopped.
std::expected<std::unique_ptr<shell::Builder>, std::string> make_shell() {
  shell::headless::Options options;
  auto data = app_dirs::data_dir();
  if (!data) return std::unexpected(data.error());
  options.data_dir = *data;
  if (auto logs = app_dirs::log_dir()) options.log_dir = *logs;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') options.home_dir = home;
  return std::make_unique<shell::headless::HeadlessBuilder>(options);
}

bool shell_returns_after_setup() { return true; }

sigset_t block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void wait_for_stop(const sigset_t& signals) {
  int signal = 0;
  sigwait(&signals, &signal);
}

}  // namespace tervo::desktop
