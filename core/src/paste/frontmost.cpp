/*
 * Answers which window and process are in front, and hands the front to another, through the focus
 * service in the registered Desktop state. The functions look that state up afresh on each call
 * and treat a missing registration or null service as nothing known. After a change of the active
 * window the observer stores the other application in LastFrontmost, which paste code reads later
 * as a fallback target. Workers use wait_for to repeat a check on the main thread until it holds
 * or time runs out.
 */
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

std::optional<std::uint64_t> front_window(shell::App& app) {
  auto desktop = app.try_state<Desktop>();
  if (!desktop || !desktop->focus) return std::nullopt;
  return desktop->focus->front_window();
}

bool is_front(shell::App& app, const Target& target) {
  if (target.window) {
    // A mismatch here is final: another window of the same process does not count as the target,
    // even though its pid would match.
    if (front_window(app) != target.window) return false;
    // The server hands the ids of a client that went away to the next one:
    // where the target's process is known, the window in front must be its.
    return !target.pid || front_pid(app) == target.pid;
  }
  // The pid must be known before it is compared: an empty target pid would otherwise equal an
  // unknown front pid, and an empty target would count as in front.
  return target.pid && front_pid(app) == target.pid;
}

bool window_gone(shell::App& app, const Target& target) {
  auto desktop = app.try_state<Desktop>();
  return target.window && desktop && desktop->focus && !desktop->focus->window_exists(*target.window);
}

std::string target_text(const std::optional<Target>& target) {
  const auto pid = target ? target->pid : std::nullopt;
  const auto window = target ? target->window : std::nullopt;
  return fmt::format("pid={} window={}", pid ? std::to_string(*pid) : std::string("none"),
                     window ? fmt::format("{:#x}", *window) : std::string("none"));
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

void hand_front_back(shell::App& app, const Target& target) {
  if (!target.window) {
    hand_front_back(app, target.pid);
    return;
  }
  auto desktop = app.try_state<Desktop>();
  if (!desktop || !desktop->focus || !desktop->focus->activate_window(*target.window))
    LOG_DEBUG(kLogTarget, "hand back: no window {:#x}", *target.window);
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
  // Our own windows, non-positive pids and nameless windows leave the earlier record untouched, so
  // opening a panel does not overwrite the application it was opened over.
  if (!front || front->pid == desktop->own_pid || front->pid <= 0 || front->app_name.empty()) return;
  FrontRecord record;
  record.info.app_name = front->app_name;
  if (!front->bundle_file_name.empty()) record.info.app_key = window_info::derive_app_key(front->bundle_file_name);
  record.pid = front->pid;
  record.window = window_id(front->window);
  last->set(std::move(record));
}

bool main_thread_alive(shell::App& app) {
  return app.run_on_main_thread([] {});
}

bool wait_for(shell::App& app, const std::function<bool()>& check) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (on_main(app, [check] { return check(); }).value_or(false)) return true;
    // The time is checked only after a round trip, so the total can pass 500 ms: a check that
    // fails at 499 ms is followed by one more, which may itself wait 500 ms for its answer.
    if (std::chrono::steady_clock::now() - start > kMainWait) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace tervo::frontmost
