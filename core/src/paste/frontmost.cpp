#include "core/src/paste/frontmost.h"

#include <unistd.h>

#include "base/log.h"
#include "core/src/capture/window_info.h"

namespace tervo::frontmost {

std::optional<std::int32_t> front_pid(shell::App& app) {
  auto desktop = app.try_state<Desktop>();
  if (!desktop || !desktop->focus) return std::nullopt;
  return desktop->focus->front_pid();
}

std::int32_t own_pid(shell::App& app) {
  auto desktop = app.try_state<Desktop>();
  return desktop ? desktop->own_pid : static_cast<std::int32_t>(::getpid());
}

namespace {

bool activate(shell::App& app, std::int32_t pid) {
  auto desktop = app.try_state<Desktop>();
  return desktop && desktop->focus && desktop->focus->activate(pid);
}

}  // namespace

void hand_front_back(shell::App& app, std::optional<std::int32_t> pid) {
  if (!pid) return;
  if (!activate(app, *pid)) LOG_DEBUG(kLogTarget, "hand back: no running application for pid {}", *pid);
}

void activate_pid(shell::App& app, std::optional<std::int32_t> pid) {
  if (!pid) return;
  if (!activate(app, *pid)) LOG_DEBUG(kLogTarget, "refocus: no running application for pid {}", *pid);
}

void front_app_observer(shell::App& app) {
  auto desktop = app.try_state<Desktop>();
  auto last = app.try_state<LastFrontmost>();
  if (!desktop || !last || !desktop->windows) return;
  auto front = desktop->windows->active_window();
  if (!front || front->pid == desktop->own_pid || front->pid <= 0 || front->app_name.empty()) return;
  FrontRecord record;
  record.info.app_name = front->app_name;
  if (!front->bundle_file_name.empty()) record.info.app_key = window_info::derive_app_key(front->bundle_file_name);
  record.pid = front->pid;
  last->set(std::move(record));
}

bool main_thread_alive(shell::App& app) {
  return app.run_on_main_thread([] {});
}

bool wait_for(shell::App& app, const std::function<bool()>& check) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (on_main(app, [check] { return check(); }).value_or(false)) return true;
    if (std::chrono::steady_clock::now() - start > kMainWait) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace tervo::frontmost
