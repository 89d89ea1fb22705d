// The daily update check: while update checks are on and the first-run
// onboarding is complete, a thread of its own waits 30 seconds, runs the
// check callback, and runs it again every 24 hours. Arming starts a new
// thread and ends the one armed before; dropping the armed thread's cancel
// handle ends it at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/src/settings/settings.h"

namespace tervo::updates {

class UpdatesService;

class UpdateChecker {
 public:
  using Callback = std::function<void()>;

  UpdateChecker(std::shared_ptr<settings::SettingsStore> settings, Callback on_check,
                std::chrono::milliseconds first_wait = std::chrono::seconds(30),
                std::chrono::milliseconds interval = std::chrono::hours(24));
  // Ends the armed thread.
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // Starts a new checker thread and makes it the armed one.
  void arm();
  // Whether a cancel handle is stored (a thread that ended on its own keeps
  // counting as armed until the next failing settings change).
  bool is_armed() const;
  // `updates.checkEnabled` holds true and `onboarding.completedAt` an integer.
  bool conditions() const;
  // The settings subscription's step: arm when the conditions hold and
  // nothing is armed; drop the cancel handle when they fail.
  void reconcile();

  // The closable channel between the checker and its thread.
  struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
    void close();
    // Waits up to `timeout`; true when the channel was closed meanwhile.
    bool wait_closed(std::chrono::milliseconds timeout);
  };

 private:
  struct Sender {
    Sender() = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    std::shared_ptr<Channel> channel;
    ~Sender() {
      if (channel) channel->close();
    }
  };
  std::shared_ptr<settings::SettingsStore> settings_;
  Callback on_check_;
  std::chrono::milliseconds first_wait_;
  std::chrono::milliseconds interval_;
  mutable std::mutex cancel_mutex_;
  std::unique_ptr<Sender> cancel_;
};

// The conditions as read from a store: update checks on, onboarding done.
bool checker_conditions(const settings::SettingsStore& settings);

// The subscription on `updates.checkEnabled`, `updates.autoInstall` and
// `onboarding.completedAt`: the checker is armed or cancelled, then the
// update service is reset (checks off) or re-read (checks on, or a change of
// automatic installation).
settings::Listener updates_listener(std::weak_ptr<UpdatesService> service, std::weak_ptr<UpdateChecker> checker);

}  // namespace tervo::updates
