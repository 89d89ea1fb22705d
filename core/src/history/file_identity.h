// What the capture consumes of the file-identity workers: the drive-grant
// record and a job's pending results. The workers that produce them run
// elsewhere; a capture without a job records no identities.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/history/storage.h"

namespace tervo::file_preview {

using storage::FileIdentity;

// Process-wide permissions to read copied files off the startup disk: an
// epoch that every volume change and wake raises, the ids of the items whose
// copied files were taken on the current epoch (copy marks), and the picture
// versions that Load previews read off the startup disk (load grants). At
// most 100 of each are held, the oldest dropped first. Nothing is stored.
struct LoadGrant {
  std::string item_id;
  std::vector<std::pair<std::size_t, std::string>> entries;  // (path index, picture version)
  std::uint64_t load_number = 0;
  friend bool operator==(const LoadGrant&, const LoadGrant&) = default;
};

struct DriveGrants {
  static constexpr std::size_t kMaxHeld = 100;
  std::mutex mutex;
  std::uint64_t epoch = 0;
  std::deque<std::string> held;  // copy marks
  std::deque<LoadGrant> loads;
  std::atomic<std::uint64_t> next_load{1};

  std::uint64_t read_epoch() {
    std::lock_guard lock(mutex);
    return epoch;
  }
  // Marks the copy when no volume event came since `seen_epoch`.
  bool mark_copy(const std::string& id, std::uint64_t seen_epoch) {
    std::lock_guard lock(mutex);
    if (epoch != seen_epoch) return false;
    if (held.size() >= kMaxHeld) held.pop_front();
    held.push_back(id);
    return true;
  }
  // (current epoch, whether the item's copy mark is held)
  std::pair<std::uint64_t, bool> at_look(std::string_view id) {
    std::lock_guard lock(mutex);
    return {epoch, std::find(held.begin(), held.end(), id) != held.end()};
  }
  bool is_marked(std::string_view id) { return at_look(id).second; }
  std::uint64_t next_load_number() { return next_load.fetch_add(1); }
  bool record_load(LoadGrant grant, std::uint64_t seen_epoch) {
    std::lock_guard lock(mutex);
    if (epoch != seen_epoch) return false;
    if (loads.size() >= kMaxHeld) loads.pop_front();
    loads.push_back(std::move(grant));
    return true;
  }
  // The picture version the oldest grant with that number and item holds for
  // the index.
  std::optional<std::string> loaded_version(std::uint64_t load_number, std::string_view id, std::size_t index) {
    std::lock_guard lock(mutex);
    for (const auto& grant : loads) {
      if (grant.load_number != load_number || grant.item_id != id) continue;
      for (const auto& [at, version] : grant.entries) {
        if (at == index) return version;
      }
      return std::nullopt;
    }
    return std::nullopt;
  }
  // Raised by the volume and wake events: (load grants dropped, copy marks dropped).
  std::pair<std::size_t, std::size_t> forget() {
    std::lock_guard lock(mutex);
    ++epoch;
    const std::pair<std::size_t, std::size_t> dropped{loads.size(), held.size()};
    loads.clear();
    held.clear();
    return dropped;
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
