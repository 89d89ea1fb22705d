/*
 * Runs purges on a detached timer thread that is ended through a shared StopChannel. Arming gives
 * one share of the channel to the thread and wraps another in a StopSender held by the controller;
 * destroying that sender sets the stopped flag and wakes the wait. The thread reads the setting
 * before each purge, so a changed number of days applies at the next run without arming again.
 */
#include "core/src/history/auto_purge.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "base/log.h"
#include "core/src/history/dto.h"

namespace tervo::auto_purge {
namespace {

constexpr const char* kAutoPurgeLog = "tervo_lib::auto_purge";
constexpr std::string_view kKey = "privacy.autoPurgeDays";
constexpr std::int64_t kDayMs = 86'400'000;

// The timer thread's body; owns what it uses.
void timer(std::shared_ptr<StopChannel> channel, std::shared_ptr<settings::SettingsStore> settings,
           std::shared_ptr<backend::Backend> backend, Clock clock, Interval interval, bool run_now) {
  const auto stop = [&channel] { return channel->stopped(); };
  if (run_now) {
    const json::Value days = settings->get(kKey);
    if (days.is_int()) run_purge(*backend, days.as_int(), clock(), stop);
  }
  for (;;) {
    // The wait comes before the purge, so a timer armed without `run_now` deletes nothing until a
    // full interval has passed.
    if (interval(*channel)) break;
    const json::Value days = settings->get(kKey);
    if (!days.is_int()) break;
    run_purge(*backend, days.as_int(), clock(), stop);
  }
  // What the thread holds goes before it counts as ended.
  settings.reset();
  backend.reset();
  channel->finish();
}

}  // namespace

bool StopChannel::wait_stopped(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping, so a stop sent before the wait began is not missed,
  // and a spurious wake-up does not end it.
  return cv_.wait_for(lock, timeout, [this] { return stopped_; });
}

bool StopChannel::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void StopChannel::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  cv_.notify_all();
}

bool StopChannel::wait_finished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return finished_; });
}

void StopChannel::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

Interval hourly() {
  return [](StopChannel& channel) { return channel.wait_stopped(std::chrono::hours(1)); };
}

void run_purge(backend::Backend& backend, std::int64_t days, std::int64_t now_ms, const std::function<bool()>& stop) {
  const std::int64_t held = std::clamp<std::int64_t>(days, 1, 36500);
  const std::int64_t span = held * kDayMs;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The limit is compared by adding to the minimum, because now_ms - span could itself overflow.
  // With days = 0, `held` is 1 and the span 86,400,000, so a clock of 1,000,000,000 gives the
  // cutoff 913,600,000.
  const std::int64_t cutoff = now_ms < kMin + span ? kMin : now_ms - span;
  auto cleared = backend.clear_captured_before(cutoff, stop);
  if (!cleared) {
    LOG_ERROR(kAutoPurgeLog, "privacy.auto-purge.failed: {}", cleared.error().message());
    return;
  }
  if (cleared->stopped) return;
  LOG_INFO(kAutoPurgeLog, "privacy.auto-purged days={}", held);
}

void AutoPurgeController::arm_with(bool run_now) {
  auto channel = std::make_shared<StopChannel>();
  // The new thread starts before the previous one is told to stop, so the two may overlap for a
  // moment.
  std::thread(timer, channel, settings_, backend_, clock_, interval_, run_now).detach();
  auto sender = std::make_unique<StopSender>(std::move(channel));
  {
    std::lock_guard lock(mutex_);
    // The swap moves the old sender into the local variable, so its destructor, which locks the
    // channel, runs after the controller's mutex is released.
    sender_.swap(sender);
  }
  sender.reset();  // the previous thread, if any, ends now
  LOG_DEBUG(kAutoPurgeLog, "privacy.auto-purge.armed");
}

bool AutoPurgeController::armed() const {
  std::lock_guard lock(mutex_);
  return sender_ != nullptr;
}

bool AutoPurgeController::cancel() {
  std::unique_ptr<StopSender> sender;
  {
    std::lock_guard lock(mutex_);
    sender.swap(sender_);
  }
  return sender != nullptr;
}

bool AutoPurgeController::cancel_and_wait(std::chrono::milliseconds timeout) {
  std::unique_ptr<StopSender> sender;
  {
    std::lock_guard lock(mutex_);
    sender.swap(sender_);
  }
  if (!sender) return true;
  // A share of the channel is taken before the sender goes, because the thread's end is reported
  // on it.
  const auto channel = sender->channel();
  sender.reset();
  return channel->wait_finished(timeout);
}

void start(AutoPurgeController& controller, const settings::SettingsStore& settings) {
  if (settings.get(kKey).is_int()) controller.arm_with(true);
}

settings::Listener auto_purge_listener(std::shared_ptr<AutoPurgeController> shared) {
  // Weak: the controller holds the store, which holds this listener.
  return [weak = std::weak_ptr<AutoPurgeController>(shared)](std::string_view key, const json::Value& value) {
    if (key != kKey) return;
    const auto controller = weak.lock();
    if (!controller) return;
    if (value.is_int()) {
      // A running timer is left alone, so changing the number does not restart its hour.
      if (!controller->armed()) controller->arm_with(false);
      return;
    }
    if (controller->cancel()) LOG_DEBUG(kAutoPurgeLog, "privacy.auto-purge.cancelled");
  };
}

}  // namespace tervo::auto_purge
