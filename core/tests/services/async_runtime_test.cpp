/*
 * Runs jobs through the shared async_runtime() and through a ThreadPool built on the spot. A job
 * given to spawn_blocking hands its value, or an error telling what it threw, back through join(),
 * while a spawned task has to report by its own means, here a promise. The pool test follows
 * threads and queued jobs from first submit to destruction.
 */
#include "core/src/services/async_runtime.h"

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/ipc/commands.h"

namespace tervo {
namespace {

using namespace std::chrono_literals;

TEST(AsyncRuntime, BlockingJobsReturnTheirResults) {
  auto handle = async_runtime().spawn_blocking([] { return 41 + 1; });
  auto result = handle.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
  auto unit = async_runtime().spawn_blocking([] {}).join();
  EXPECT_TRUE(unit.has_value());
}

TEST(AsyncRuntime, AJobThatThrowsIsReportedAsPanicked) {
  auto result = async_runtime().spawn_blocking([]() -> int { throw std::runtime_error("said \"no\""); }).join();
  ASSERT_FALSE(result.has_value());
  const std::string& m = result.error().message;
  EXPECT_TRUE(m.starts_with("task ")) << m;
  // The exception's text is quoted and its inner quotes escaped, so the message stays one readable
  // unit.
  EXPECT_TRUE(m.ends_with(R"( panicked with message "said \"no\"")")) << m;

  // A thrown int carries no text, so the message stops after "panicked".
  auto bare = async_runtime().spawn_blocking([]() -> int { throw 7; }).join();
  ASSERT_FALSE(bare.has_value());
  EXPECT_TRUE(bare.error().message.ends_with(" panicked")) << bare.error().message;

  // Here the job already returns an expected, and the panic is folded into its HostError side
  // instead of adding a second error layer.
  auto as_host_error = commands::run_blocking([]() -> std::expected<int, HostError> { throw std::runtime_error("x"); });
  ASSERT_FALSE(as_host_error.has_value());
  EXPECT_EQ(as_host_error.error().code(), "internal");
}

TEST(AsyncRuntime, JobsThatWaitForLaterJobsDoNotStarve) {
  // Each job waits until every job has started, as presses wait for their
  // turn: a pool of fixed size smaller than the count would never finish.
  constexpr int kJobs = 64;
  std::latch all_started(kJobs);
  std::vector<JoinHandle<int>> handles;
  for (int i = 0; i < kJobs; ++i) {
    handles.push_back(async_runtime().spawn_blocking([&all_started, i] {
      all_started.arrive_and_wait();
      return i;
    }));
  }
  // Indices start at 0, so the fallback of -1 can't pass for a job's own result.
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(handles[i].join().value_or(-1), i);
  EXPECT_TRUE(async_runtime().wait_idle(test::kPatience));
}

TEST(AsyncRuntime, SpawnedTasksRunDetached) {
  std::promise<std::string> done;
  ASSERT_TRUE(async_runtime().spawn([&done] {
    // The task blocks on a job of the same runtime, which must still find a thread to run on.
    auto inner = async_runtime().spawn_blocking([] { return std::string("from the pool"); }).join();
    done.set_value(inner.value_or("failed"));
  }));
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(test::kPatience), std::future_status::ready);
  EXPECT_EQ(future.get(), "from the pool");
  EXPECT_TRUE(async_runtime().wait_idle(test::kPatience));
}

TEST(ThreadPool, ShrinksWhenIdleAndDrainsOnDestruction) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool("tervo-test", 4, 20ms);
    for (int i = 0; i < 16; ++i)
      ASSERT_TRUE(pool.submit([&ran] {
        std::this_thread::sleep_for(1ms);
        ++ran;
      }));
    EXPECT_LE(pool.threads(), 4u);
    ASSERT_TRUE(pool.wait_idle(test::kPatience));
    EXPECT_EQ(ran, 16);
    // Threads leave only after their 20 ms of idling, so the count is polled instead of read once.
    const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (pool.threads() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.threads(), 0u);
    // The pool is down to zero threads, so these submits must start new ones. Nothing waits for
    // them before the scope ends: the destructor has to finish the queue, giving 16 + 4 = 20.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.submit([&ran] { ++ran; }));
  }
  EXPECT_EQ(ran, 20);
}

}  // namespace
}  // namespace tervo
