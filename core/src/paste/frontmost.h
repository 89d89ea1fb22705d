// The application in front: which other application was last in front
// (`LastFrontmost`), the desktop's focus services the paste side acts
// through, bringing an application back to the front, and the bounded
// round trips through which worker threads act on the main thread
// (`on_main`, `wait_for`).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/src/history/dto.h"
#include "platform/include/input.h"
#include "platform/include/window_system.h"
#include "shell/include/app.h"

namespace tervo::frontmost {

inline constexpr const char* kLogTarget = "tervo_lib::frontmost";
// How long a worker waits for the main thread's answer, and how long
// wait_for keeps asking.
inline constexpr std::chrono::milliseconds kMainWait{500};
inline constexpr std::chrono::milliseconds kPoll{5};

// The desktop services of the focus side, registered once at start-up.
struct Desktop {
  std::shared_ptr<platform::Focus> focus;        // null: nothing is known or activated
  std::shared_ptr<platform::Keyboard> keyboard;  // null: nothing is posted
  std::shared_ptr<platform::WindowSystem> windows;
  std::int32_t own_pid = 0;
  // Whether this process may post keystrokes into other applications.
  std::function<bool()> trusted;
  // Tells whether a paste's target took the content (null: not known).
  std::shared_ptr<platform::Pasteboard> pasteboard;

  bool can_post() const { return keyboard && trusted && trusted(); }
};

// Where a paste goes: the window the user aimed at when the desktop names
// it (a window whose process is unknown has only this), and its process.
struct Target {
  std::optional<std::int32_t> pid;
  std::optional<std::uint64_t> window;
  friend bool operator==(const Target&, const Target&) = default;
};
// The window id a platform record gives (0: none).
inline std::optional<std::uint64_t> window_id(std::uint64_t window) {
  if (window == 0) return std::nullopt;
  return window;
}
// "pid=<pid|none> window=<id|none>" for log lines.
std::string target_text(const std::optional<Target>& target);

struct FrontRecord {
  dto::RawWindowInfo info;
  std::int32_t pid = 0;
  std::optional<std::uint64_t> window;  // the front window itself, when known
  friend bool operator==(const FrontRecord&, const FrontRecord&) = default;
};

// The last application other than this one that was in front.
class LastFrontmost {
 public:
  void set(FrontRecord record) {
    std::lock_guard lock(mutex_);
    record_ = std::move(record);
  }
  std::optional<FrontRecord> get() const {
    std::lock_guard lock(mutex_);
    return record_;
  }
  std::optional<std::int32_t> pid() const {
    std::lock_guard lock(mutex_);
    if (!record_) return std::nullopt;
    return record_->pid;
  }
  std::optional<Target> target() const {
    std::lock_guard lock(mutex_);
    if (!record_) return std::nullopt;
    return Target{record_->pid, record_->window};
  }

 private:
  mutable std::mutex mutex_;
  std::optional<FrontRecord> record_;
};

// The process of the active window; none without focus services or when none is known.
std::optional<std::int32_t> front_pid(shell::App& app);
// The active window's id; none without focus services or when none is active.
std::optional<std::uint64_t> front_window(shell::App& app);
// Whether the target is in front: its very window when it names one, else
// its process.
bool is_front(shell::App& app, const Target& target);
// Whether the target names a window that no longer exists.
bool window_gone(shell::App& app, const Target& target);
// This process's id as the focus services know it (getpid() without them).
std::int32_t own_pid(shell::App& app);

// Activate the application with that pid (main thread). No pid: nothing.
// A pid with no window logs at debug "hand back: no running application for
// pid {}" / "refocus: no running application for pid {}".
void hand_front_back(shell::App& app, std::optional<std::int32_t> pid);
// The same for a target: its very window when it names one (a window that
// is gone is not replaced by another of its process), else its process.
void hand_front_back(shell::App& app, const Target& target);
void activate_pid(shell::App& app, std::optional<std::int32_t> pid);

// Remembers the front application when it is another one with a name
// (main thread, after each change of the active window).
void front_app_observer(shell::App& app);

// Runs `task` on the main thread and waits up to 500 ms for its answer;
// none when it could not be posted or did not answer in time. Worker
// threads only.
template <class F>
auto on_main(shell::App& app, F task) {
  return shell::run_on_main_sync(app, std::move(task), kMainWait);
}

// Whether the main thread's loop still takes work; tells a main thread
// that has ended from one that did not answer in time.
bool main_thread_alive(shell::App& app);

// Asks `check` on the main thread every 5 ms until it answers true (true)
// or 500 ms have passed after an answer (false). Worker threads only.
bool wait_for(shell::App& app, const std::function<bool()>& check);

}  // namespace tervo::frontmost
