// Deadline-bound looks at the user's files: each job gets a new, named,
// detached thread under a gate that caps how many jobs of its kind exist at
// once; its results come back over a channel that the caller waits on only as
// long as it chooses. A call over the cap is refused at once, never queued.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace tervo::file_preview {

struct WorkerGate {
  const char* name;  // the thread name
  unsigned cap;
  std::atomic<unsigned> in_flight{0};

  WorkerGate(const char* gate_name, unsigned gate_cap) : name(gate_name), cap(gate_cap) {}
};

extern WorkerGate CAPTURE_PROBE_GATE;  // "tervo-capture-stat", 4
extern WorkerGate PREVIEW_PROBE_GATE;  // "tervo-preview-read", 8
extern WorkerGate THUMBNAIL_JOB_GATE;  // "tervo-thumbnail", 26
extern WorkerGate PASTE_PROBE_GATE;    // "tervo-paste-stat", 4

enum class StartFailure { Saturated, SpawnFailed };
std::string_view start_failure_word(StartFailure failure);

// One job's messages: (index, value) pairs in the order emitted. Closed once
// the job's sending end is gone; the job learns that nobody listens any more
// when the receiving end is gone.
template <class T>
class Channel {
 public:
  enum class Status { Message, Closed, TimedOut };
  struct Received {
    Status status = Status::Closed;
    std::size_t index = 0;
    std::optional<T> value;
  };

  // Never waits; false once the receiver is gone (the value is dropped).
  bool send(std::size_t index, T value) {
    std::lock_guard lock(mutex_);
    if (!listening_) return false;
    queue_.emplace_back(index, std::move(value));
    cv_.notify_all();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }
  void stop_listening() {
    std::lock_guard lock(mutex_);
    listening_ = false;
    queue_.clear();
  }
  // The next message, or closed, or timed out at the deadline.
  Received receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; });
    if (!queue_.empty()) {
      auto [index, value] = std::move(queue_.front());
      queue_.pop_front();
      return {Status::Message, index, std::move(value)};
    }
    return {closed_ ? Status::Closed : Status::TimedOut, 0, std::nullopt};
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<std::size_t, T>> queue_;
  bool closed_ = false;
  bool listening_ = true;
};

// The caller's end; dropping it tells the job that nobody listens.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (channel_) channel_->stop_listening();
  }
  typename Channel<T>::Received receive_until(std::chrono::steady_clock::time_point deadline) {
    return channel_->receive_until(deadline);
  }

 private:
  std::shared_ptr<Channel<T>> channel_;
};

template <class T>
using Emit = std::function<bool(std::size_t index, T value)>;
template <class T>
using Job = std::function<void(const Emit<T>& emit)>;

namespace detail {
// Reserves a place at the gate: false when it is full.
bool reserve(WorkerGate& gate);
void release(WorkerGate& gate);
// Runs `work` on a new detached thread named after the gate; false when the
// thread cannot be created (the work is then dropped unrun).
bool spawn_named(const WorkerGate& gate, std::function<void()>& work);
// Reports a job that ended in an unexpected failure.
void report_failure(const WorkerGate& gate, const char* what);
}  // namespace detail

// Starts the job on its own thread, or refuses it at once. The gate's place
// is released and the channel closed when the job returns or fails, or when
// it is dropped unrun.
template <class T>
std::expected<Receiver<T>, StartFailure> start_bounded(WorkerGate& gate, Job<T> job) {
  if (!detail::reserve(gate)) return std::unexpected(StartFailure::Saturated);
  auto channel = std::make_shared<Channel<T>>();
  // Releases the place, then closes the channel, whether the work ran or not.
  struct Release {
    WorkerGate& gate;
    std::shared_ptr<Channel<T>> channel;
    Release(WorkerGate& g, std::shared_ptr<Channel<T>> c) : gate(g), channel(std::move(c)) {}
    Release(const Release&) = delete;
    ~Release() {
      detail::release(gate);
      channel->close();
    }
  };
  auto release = std::make_shared<Release>(gate, channel);
  std::function<void()> work = [job = std::move(job), release, channel, &gate]() mutable {
    const Emit<T> emit = [channel](std::size_t index, T value) { return channel->send(index, std::move(value)); };
    try {
      job(emit);
    } catch (const std::exception& e) {
      detail::report_failure(gate, e.what());
    } catch (...) {
      detail::report_failure(gate, nullptr);
    }
    job = nullptr;
  };
  release.reset();  // the work holds the one reference left
  if (!detail::spawn_named(gate, work)) {
    work = nullptr;
    return std::unexpected(StartFailure::SpawnFailed);
  }
  return Receiver<T>(std::move(channel));
}

}  // namespace tervo::file_preview
