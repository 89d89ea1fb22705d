// What the capture consumes of the file-identity workers: the drive-grant
// record and a job's pending results. The workers that produce them run
// elsewhere; a capture without a job records no identities.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/src/history/storage.h"

namespace tervo::file_preview {

using storage::FileIdentity;

// Process-wide: an epoch that every volume change and wake raises, and the
// ids of the items whose copied files were taken on the current epoch (at
// most 100, the oldest dropped first).
struct DriveGrants {
  static constexpr std::size_t kMaxHeld = 100;
  std::mutex mutex;
  std::uint64_t epoch = 0;
  std::deque<std::string> held;

  std::uint64_t read_epoch() {
    std::lock_guard lock(mutex);
    return epoch;
  }
  // Raised by the volume and wake notifications.
  void forget() {
    std::lock_guard lock(mutex);
    ++epoch;
    held.clear();
  }
};

// The channel of one identity job: (path index, identity or none) messages;
// it reports disconnection once every sender is gone.
class IdentityChannel {
 public:
  using Message = std::pair<std::size_t, std::optional<FileIdentity>>;
  enum class Status { Message, Disconnected, TimedOut };

  // A sending end; the channel is disconnected when the last one is destroyed.
  class Sender {
   public:
    explicit Sender(std::shared_ptr<IdentityChannel> channel) : channel_(std::move(channel)) {
      std::lock_guard lock(channel_->mutex_);
      ++channel_->senders_;
    }
    Sender(const Sender& other) : Sender(other.channel_) {}
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      std::lock_guard lock(channel_->mutex_);
      if (--channel_->senders_ == 0) channel_->cv_.notify_all();
    }
    void send(std::size_t index, std::optional<FileIdentity> identity) const {
      std::lock_guard lock(channel_->mutex_);
      channel_->queue_.emplace_back(index, identity);
      channel_->cv_.notify_all();
    }

   private:
    std::shared_ptr<IdentityChannel> channel_;
  };

  // Waits until a message, the disconnection or the deadline.
  std::pair<Status, std::optional<Message>> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return !queue_.empty() || senders_ == 0; });
    if (!queue_.empty()) {
      Message m = queue_.front();
      queue_.pop_front();
      return {Status::Message, m};
    }
    if (senders_ == 0) return {Status::Disconnected, std::nullopt};
    return {Status::TimedOut, std::nullopt};
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
  int senders_ = 0;
};

// A started job.
struct Running {
  std::shared_ptr<IdentityChannel> receiver;
  std::chrono::steady_clock::time_point started;
  std::size_t count = 0;  // the paths given to the job
};
struct Saturated {};
struct SpawnFailed {};
using Pending = std::variant<Running, Saturated, SpawnFailed>;

}  // namespace tervo::file_preview
