/*
 * Runs jobs on detached threads that share one mutex-guarded state block with their pool, and
 * builds the process's runtime from two such pools. submit() queues a job, then wakes an idle
 * worker or starts a new one; worker() takes jobs from the front until it idles too long or the
 * pool stops. The counters in the shared block decide when to grow and tell the destructor and
 * wait_idle() when to return.
 */
#include "core/src/services/async_runtime.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>

#include "base/log.h"

namespace tervo {

// Each worker holds its own shared_ptr to this, so it can still release the mutex after the
// destructor has seen the thread count reach zero.
struct ThreadPool::Shared {
  std::string name;
  std::size_t max_threads;
  std::chrono::milliseconds keep_alive;
  std::mutex mutex;
  std::condition_variable work_cv;  // a job was queued, or shutting down
  std::condition_variable idle_cv;  // a job finished, or a thread ended
  std::deque<std::function<void()>> queue;
  // Includes a worker whose thread is still being created.
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t running = 0;
  bool stopping = false;
};

namespace {

void worker(std::shared_ptr<ThreadPool::Shared> s);

}  // namespace

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : shared_(std::make_shared<Shared>()) {
  shared_->name = std::move(name);
  shared_->max_threads = max_threads;
  shared_->keep_alive = keep_alive;
}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->work_cv.notify_all();
  shared_->idle_cv.wait(lock, [&] { return shared_->threads == 0; });
}

bool ThreadPool::submit(std::function<void()> job) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) return false;
  shared_->queue.push_back(std::move(job));
  // The new job is already in the queue, so idle workers are weighed against every unclaimed job.
  // With one idle worker and one earlier job still queued, 1 >= 2 fails and a thread starts,
  // unless the cap is reached.
  if (shared_->idle >= shared_->queue.size() || shared_->threads >= shared_->max_threads) {
    shared_->work_cv.notify_one();
    return true;
  }
  // Counted under the lock before the thread exists, so concurrent submits cannot pass the cap.
  ++shared_->threads;
  lock.unlock();
  try {
    std::thread(worker, shared_).detach();
  } catch (const std::system_error& e) {
    lock.lock();
    --shared_->threads;
    LOG_WARN("tervo_lib::runtime", "runtime.thread-start-failed pool={} err={}", shared_->name,
             log::quote_value(e.what()));
    // The job stays queued for a running thread; with none it cannot run.
    if (shared_->threads == 0) {
      shared_->queue.pop_back();
      return false;
    }
  }
  return true;
}

bool ThreadPool::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->idle_cv.wait_for(lock, timeout, [&] { return shared_->queue.empty() && shared_->running == 0; });
}

std::size_t ThreadPool::threads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

namespace {

void worker(std::shared_ptr<ThreadPool::Shared> s) {
  // Linux allows 15 bytes plus the terminator and rejects a longer name outright, hence the cut.
  pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
  std::unique_lock lock(s->mutex);
  for (;;) {
    ++s->idle;
    const bool got = s->work_cv.wait_for(lock, s->keep_alive, [&] { return !s->queue.empty() || s->stopping; });
    --s->idle;
    if (!got || s->queue.empty()) break;  // idle past the keep-alive, or stopping with nothing left
    auto job = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->running;
    lock.unlock();
    job();  // jobs catch their own failures
    // Destroys the captures without the lock, so their destructors may use the pool, and before
    // running drops, so wait_idle() does not return while they live.
    job = nullptr;
    lock.lock();
    --s->running;
    s->idle_cv.notify_all();
  }
  --s->threads;
  s->idle_cv.notify_all();
}

}  // namespace

AsyncRuntime::AsyncRuntime()
    : tasks_("tervo-async", 512, std::chrono::seconds(10)),
      blocking_("tervo-blocking", 512, std::chrono::seconds(10)) {}

bool AsyncRuntime::spawn(std::function<void()> task) {
  const std::uint64_t id = next_task_id();
  // An exception that left the worker's thread function would terminate the process, so it is
  // logged here.
  return tasks_.submit([id, task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      LOG_ERROR("tervo_lib::runtime", "{}", panicked(id, e.what()).message);
    } catch (...) {
      LOG_ERROR("tervo_lib::runtime", "{}", panicked(id, nullptr).message);
    }
  });
}

bool AsyncRuntime::wait_idle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A task may hand work to the other pool and back; settle until both are quiet.
  for (;;) {
    auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    if (!tasks_.wait_idle(std::max(left(), std::chrono::milliseconds(0)))) return false;
    if (!blocking_.wait_idle(std::max(left(), std::chrono::milliseconds(0)))) return false;
    // Blocking work may have queued a task after the first wait ended, so both pools are looked at
    // again without waiting.
    if (tasks_.wait_idle(std::chrono::milliseconds(0)) && blocking_.wait_idle(std::chrono::milliseconds(0))) {
      return true;
    }
  }
}

std::uint64_t AsyncRuntime::next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

// Quotes and backslashes in the text are escaped: bad "x" in task 7 gives task 7 panicked with
// message "bad \"x\"".
JoinError AsyncRuntime::panicked(std::uint64_t id, const char* what) {
  if (what == nullptr) return JoinError{"task " + std::to_string(id) + " panicked"};
  std::string quoted = "\"";
  for (const char* p = what; *p; ++p) {
    if (*p == '"' || *p == '\\') quoted += '\\';
    quoted += *p;
  }
  quoted += '"';
  return JoinError{"task " + std::to_string(id) + " panicked with message " + quoted};
}

AsyncRuntime& async_runtime() {
  // Never destroyed: detached workers may outlive static destruction.
  static AsyncRuntime* runtime = new AsyncRuntime();
  return *runtime;
}

}  // namespace tervo
