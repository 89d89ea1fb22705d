/*
 * Checks the lifetime of background passes: start runs a callable with a stop token, running
 * counts those not yet ended, and stop requests the stop, waits up to a deadline and tells whether
 * all ended. The tests steer and observe the passes through captured state.
 */
#include "core/src/util/background.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace tervo::background {
namespace {

using std::chrono::milliseconds;

// Waits, without a fixed sleep, until `done` holds.
template <class F>
void wait_for(F done) {
  while (!done()) std::this_thread::yield();
}

TEST(BackgroundPasses, StopWaitsForEveryPassThatWatchesItsToken) {
  Passes passes;
  std::atomic<int> ended{0};
  std::atomic<int> begun{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(passes.start([&](std::stop_token stop) {
      ++begun;
      wait_for([&] { return stop.stop_requested(); });
      ++ended;
    }));
  }
  // Without this wait, stop could come before a pass has begun, and the test would not show a
  // running one being ended.
  wait_for([&] { return begun.load() == 3; });
  EXPECT_EQ(passes.running(), 3u);
  EXPECT_TRUE(passes.stop(std::chrono::minutes(1)));
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(passes.running(), 0u);
  // Nothing starts once the passes were stopped.
  bool ran = false;
  EXPECT_FALSE(passes.start([&](std::stop_token) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(BackgroundPasses, APassThatIgnoresTheStopIsLeftAfterTheDeadline) {
  // Declared outside the block, since the pass still uses both after Passes is destroyed.
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
  {
    Passes passes;
    ASSERT_TRUE(passes.start([&](std::stop_token) {
      wait_for([&] { return release.load(); });
      ended = true;
    }));
    EXPECT_FALSE(passes.stop(milliseconds(1)));
    EXPECT_EQ(passes.running(), 1u);
  }
  // The pass outlives its owner and ends on its own.
  release = true;
  // Also keeps the captured locals alive until the pass has written to them.
  wait_for([&] { return ended.load(); });
}

TEST(BackgroundPasses, WhatAPassHoldsIsReleasedBeforeItCountsAsEnded) {
  Passes passes;
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  // The closure now holds the only strong reference, so watch expires exactly when the closure is
  // destroyed.
  ASSERT_TRUE(passes.start([held = std::move(held)](std::stop_token) {}));
  EXPECT_TRUE(passes.stop(std::chrono::minutes(1)));
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tervo::background
