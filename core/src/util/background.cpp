/*
 * Runs passes on detached threads and counts them in a block that the threads co-own, so it can
 * outlive the Passes object. One mutex guards the stop flag and the count. Each thread lowers the
 * count as it ends and wakes a waiting stop().
 */
#include "core/src/util/background.h"

#include <system_error>
#include <thread>

namespace tervo::background {

void breathe() { std::this_thread::sleep_for(std::chrono::microseconds(500)); }

Passes::Passes() : shared_(std::make_shared<Shared>()) {}

Passes::~Passes() {
  // Nothing waits here: a pass still running holds the shared part itself.
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->source.request_stop();
}

bool Passes::start(std::function<void(std::stop_token)> pass) {
  std::stop_token token;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return false;
    token = shared_->source.get_token();
    // Counted before the thread exists, so a stop() that comes in between already waits for this
    // pass.
    ++shared_->running;
  }
  try {
    std::thread([shared = shared_, pass = std::move(pass), token = std::move(token)]() mutable {
      pass(token);
      // What the pass holds goes before it counts as ended.
      pass = nullptr;
      std::lock_guard lock(shared->mutex);
      --shared->running;
      shared->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread was made, so its count is taken back; otherwise a later stop() could not return
    // true.
    std::lock_guard lock(shared_->mutex);
    --shared_->running;
    return false;
  }
  return true;
}

void Passes::request_stop() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->source.request_stop();
}

bool Passes::stop(std::chrono::milliseconds deadline) {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->source.request_stop();
  // The wait releases the mutex, which ending threads need to lower the count.
  return shared_->ended.wait_for(lock, deadline, [this] { return shared_->running == 0; });
}

std::size_t Passes::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

}  // namespace tervo::background
