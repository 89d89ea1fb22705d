/*
 * Runs the update callback on a detached thread for as long as the settings allow it. A settings
 * change reaches updates_listener, which calls reconcile, and that either arms a thread or drops
 * the stored cancel handle. Dropping the handle closes the Channel shared with the thread and so
 * wakes it from its wait. The thread holds its own references to the channel and the settings and
 * a copy of the callback, so it does not need the UpdateChecker that started it.
 */
#include "core/src/services/update_checker.h"

#include <thread>

#include "base/log.h"
#include "core/src/services/updates.h"

namespace tervo::updates {
namespace {

constexpr const char* kUpdateCheckerLog = "tervo_lib::updates";

// An integer may be held as signed or unsigned. 1700000000 passes in either form, while
// 9223372036854775808 is one above INT64_MAX and fails.
bool holds_integer(const json::Value& value) {
  return value.is_int() || (value.is_uint() && value.as_uint() <= static_cast<std::uint64_t>(INT64_MAX));
}

void run_thread(std::shared_ptr<UpdateChecker::Channel> channel, std::shared_ptr<settings::SettingsStore> settings,
                UpdateChecker::Callback on_check, std::chrono::milliseconds first_wait,
                std::chrono::milliseconds interval) {
  if (channel->wait_closed(first_wait)) return;
  // Read again after each wait, since the settings may have changed meanwhile.
  if (!checker_conditions(*settings)) return;
  on_check();
  while (true) {
    if (channel->wait_closed(interval)) return;
    if (!checker_conditions(*settings)) return;
    on_check();
  }
}

}  // namespace

void UpdateChecker::Channel::close() {
  std::lock_guard lock(mutex);
  closed = true;
  cv.notify_all();
}

bool UpdateChecker::Channel::wait_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  // The predicate covers a close that came before the wait began, as well as spurious wakeups.
  return cv.wait_for(lock, timeout, [&] { return closed; });
}

bool checker_conditions(const settings::SettingsStore& settings) {
  const json::Value enabled = settings.get("updates.checkEnabled");
  return enabled.is_bool() && enabled.as_bool() && holds_integer(settings.get("onboarding.completedAt"));
}

UpdateChecker::UpdateChecker(std::shared_ptr<settings::SettingsStore> settings, Callback on_check,
                             std::chrono::milliseconds first_wait, std::chrono::milliseconds interval)
    : settings_(std::move(settings)), on_check_(std::move(on_check)), first_wait_(first_wait), interval_(interval) {}

UpdateChecker::~UpdateChecker() {
  // The detached thread is not joined, so a callback already running may finish after the
  // destructor.
  std::lock_guard lock(cancel_mutex_);
  cancel_.reset();
}

bool UpdateChecker::conditions() const { return settings_ && checker_conditions(*settings_); }

void UpdateChecker::arm() {
  auto channel = std::make_shared<Channel>();
  try {
    // Started before the stored handle is replaced: when no thread can be made, the one armed
    // before keeps running.
    std::thread(run_thread, channel, settings_, on_check_, first_wait_, interval_).detach();
  } catch (const std::system_error& e) {
    LOG_ERROR(kUpdateCheckerLog, "updates.checker.spawn-failed: {}", e.what());
    return;
  }
  // Made in place: a copy dropped on the way would close the channel.
  auto sender = std::make_unique<Sender>();
  sender->channel = channel;
  std::unique_ptr<Sender> old;
  {
    std::lock_guard lock(cancel_mutex_);
    old = std::exchange(cancel_, std::move(sender));
  }
  // Closes the old channel with cancel_mutex_ already released.
  old.reset();
  LOG_DEBUG(kUpdateCheckerLog, "updates.checker.armed");
}

bool UpdateChecker::is_armed() const {
  std::lock_guard lock(cancel_mutex_);
  return cancel_ != nullptr;
}

void UpdateChecker::reconcile() {
  if (conditions()) {
    if (!is_armed()) arm();
    return;
  }
  std::unique_ptr<Sender> taken;
  {
    std::lock_guard lock(cancel_mutex_);
    taken = std::move(cancel_);
  }
  if (taken) {
    taken.reset();
    LOG_DEBUG(kUpdateCheckerLog, "updates.checker.cancelled");
  }
}

settings::Listener updates_listener(std::weak_ptr<UpdatesService> service, std::weak_ptr<UpdateChecker> checker) {
  return [service = std::move(service), checker = std::move(checker)](std::string_view key, const json::Value& value) {
    // Weak references keep the subscription from prolonging either object's life.
    if (key == "updates.checkEnabled" || key == "onboarding.completedAt") {
      if (auto c = checker.lock()) c->reconcile();
    }
    auto s = service.lock();
    if (!s) return;
    if (key == "updates.checkEnabled") {
      if (value.is_bool() && value.as_bool()) {
        s->on_auto_path_inputs_changed();
      } else {
        s->on_checks_disabled();
      }
    } else if (key == "updates.autoInstall") {
      s->on_auto_path_inputs_changed();
    }
  };
}

}  // namespace tervo::updates
