// The hourly auto-purge: a timer thread that deletes the items captured more
// than `privacy.autoPurgeDays` days ago (pinned and filed items are spared by
// the clear), armed at start-up and by the settings listener, and stopped by
// dropping its stop sender.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/src/history/backend.h"
#include "core/src/settings/settings.h"
#include "core/src/util/clock.h"

namespace tervo::auto_purge {

// The receiving end of the timer thread's stop channel. The thread stops on
// a message or when the sending end is dropped.
class StopChannel {
 public:
  // Waits up to `timeout`: true when stopped, false when the time ran out.
  bool wait_stopped(std::chrono::milliseconds timeout);
  bool stopped();
  void stop();
  // Said by the timer thread as it returns.
  void finish();
  // Waits up to `timeout` for the thread to return; true when it has.
  bool wait_finished(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool finished_ = false;
};

// The sending end: dropping it stops the thread at once.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopChannel> channel) : channel_(std::move(channel)) {}
  ~StopSender() { channel_->stop(); }
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  const std::shared_ptr<StopChannel>& channel() const { return channel_; }

 private:
  std::shared_ptr<StopChannel> channel_;
};

// The timer thread's wait between runs; true when the thread is to stop.
// The production wait is an hour on the channel.
using Interval = std::function<bool(StopChannel& channel)>;
Interval hourly();

// Deletes the items captured before now minus `days` (held to 1..36500)
// days, saturating, in short slices (Backend::clear_captured_before) that
// end early once `stop` says so; logs the outcome. A stopped purge leaves
// the rest to the next one and logs nothing.
void run_purge(backend::Backend& backend, std::int64_t days, std::int64_t now_ms,
               const std::function<bool()>& stop = {});

class AutoPurgeController {
 public:
  AutoPurgeController(std::shared_ptr<settings::SettingsStore> settings, std::shared_ptr<backend::Backend> backend,
                      Clock clock, Interval interval = hourly())
      : settings_(std::move(settings)),
        backend_(std::move(backend)),
        clock_(std::move(clock)),
        interval_(std::move(interval)) {}

  // Starts a new detached timer thread (purging once at once when asked)
  // and stops the previous one.
  void arm_with(bool run_now);
  // Whether a timer thread is armed.
  bool armed() const;
  // Takes the stop sender out and drops it; true when there was one.
  bool cancel();
  // Cancels, then waits up to `timeout` for the thread to return (a purge
  // running then stops after its current slice); true when no thread is
  // left running.
  bool cancel_and_wait(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<backend::Backend> backend_;
  Clock clock_;
  Interval interval_;
  mutable std::mutex mutex_;  // guards only the sender
  std::unique_ptr<StopSender> sender_;
};

// Start-up: arms with an immediate purge when the setting holds an integer.
void start(AutoPurgeController& controller, const settings::SettingsStore& settings);

// The listener on `privacy.autoPurgeDays`: an integer arms a timer (first run
// an hour later) unless one is armed; any other value cancels it.
settings::Listener auto_purge_listener(std::shared_ptr<AutoPurgeController> controller);

}  // namespace tervo::auto_purge
