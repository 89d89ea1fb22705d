// The async runtime of the IPC commands: detached tasks, and a blocking pool
// for database, file, dialog and system work whose results a task waits for.
//
// Both pools grow on demand (a thread per job when every thread is busy, up
// to a high cap) and shrink when idle, so a job that waits for another job,
// as a paste-stack press waits for its turn, can never starve the pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tervo {

// A growable pool of worker threads named `name`.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t max_threads, std::chrono::milliseconds keep_alive);
  // Waits for the running jobs; queued jobs still run first.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues the job; a new thread starts when no idle thread can take it.
  // false when the pool is shutting down.
  bool submit(std::function<void()> job);
  // Waits until no job is queued or running; false on time-out.
  bool wait_idle(std::chrono::milliseconds timeout);
  std::size_t threads() const;

  struct Shared;  // shared with the worker threads

 private:
  std::shared_ptr<Shared> shared_;
};

// Why a blocking job produced no result.
struct JoinError {
  std::string message;  // "task 7 panicked with message \"...\"", "task 7 was cancelled"
};

template <class T>
class JoinHandle {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::expected<T, JoinError>> result;
    void set(std::expected<T, JoinError> value) {
      std::lock_guard lock(mutex);
      result.emplace(std::move(value));
      cv.notify_all();
    }
  };
  explicit JoinHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Waits for the job's result.
  std::expected<T, JoinError> join() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->result.has_value(); });
    return std::move(*state_->result);
  }

 private:
  std::shared_ptr<State> state_;
};

struct Unit {};

class AsyncRuntime {
 public:
  AsyncRuntime();

  // Runs the task detached on a runtime thread; false when it could not start.
  bool spawn(std::function<void()> task);

  // Runs `job` on the blocking pool. A job that throws yields the panic error.
  template <class F>
  auto spawn_blocking(F job) {
    using R = std::invoke_result_t<F&>;
    using T = std::conditional_t<std::is_void_v<R>, Unit, R>;
    auto state = std::make_shared<typename JoinHandle<T>::State>();
    const std::uint64_t id = next_task_id();
    const bool queued = blocking_.submit([state, id, job = std::move(job)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          job();
          state->set(Unit{});
        } else {
          state->set(job());
        }
      } catch (const std::exception& e) {
        state->set(std::unexpected(panicked(id, e.what())));
      } catch (...) {
        state->set(std::unexpected(panicked(id, nullptr)));
      }
    });
    if (!queued) state->set(std::unexpected(JoinError{"task " + std::to_string(id) + " was cancelled"}));
    return JoinHandle<T>(std::move(state));
  }

  // Waits until both pools are idle; false on time-out.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  static std::uint64_t next_task_id();
  static JoinError panicked(std::uint64_t id, const char* what);
  ThreadPool tasks_;
  ThreadPool blocking_;
};

// The process's runtime, created on first use and kept for the process's life.
AsyncRuntime& async_runtime();

}  // namespace tervo
