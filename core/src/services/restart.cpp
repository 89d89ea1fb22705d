/*
 * Lets another executable replace this process at its end: restart_into stores the path and asks
 * for the exit, and the atexit handler execs it.
 */
#include "core/src/services/restart.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace tervo::restart {
namespace {

std::mutex g_mutex;
std::string g_executable;

void exec_at_exit() {
  std::string path;
  {
    std::lock_guard lock(g_mutex);
    path = g_executable;
  }
  if (path.empty()) return;
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  // Descriptors from 3 up are by now marked close-on-exec, not closed, so a failed exec leaves
  // them open.
  char* const argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  // A failed exec lets the process end as it would have.
}

}  // namespace

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

void restart_into(shell::App& app, const std::filesystem::path& executable) {
  // The handler is registered once; a later call only replaces the path.
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(&exec_at_exit); });
  {
    std::lock_guard lock(g_mutex);
    g_executable = executable.string();
  }
  app.request_exit(0);
}

}  // namespace tervo::restart
