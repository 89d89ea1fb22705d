/*
 * Checks jobs that run on their own thread under a gate with a fixed number of places.
 * start_bounded either refuses at once or returns a receiver, through which the caller takes the
 * job's messages until the channel closes. The job learns from emit whether anyone still listens,
 * and its place is freed when it ends, also by an exception. Promises and latches hold jobs at
 * known points, so the tests do not depend on thread speed.
 */
#include "core/src/previews/bounded.h"

#include <pthread.h>

#include <future>
#include <latch>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/tests/patience.h"

namespace tervo::file_preview {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::kPatience;

// Waits until the gate's count falls to `count` (the release runs on the job's thread).
bool settles(const WorkerGate& gate, unsigned count) {
  const auto until = Clock::now() + kPatience;
  // Polls because the count falls on another thread. Running out of patience returns false, so the
  // test fails instead of hanging.
  while (gate.in_flight.load() != count) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Bounded, RefusesOverTheCapAtOnceAndAcceptsAgainOnceOneEnds) {
  WorkerGate gate("tervo-test-gate", 2);
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  // Both jobs capture their own copy of the shared future, so one set_value() releases them
  // together.
  auto blocked = [released](const Emit<int>& emit) {
    released.wait();
    emit(0, 1);
  };
  auto a = start_bounded<int>(gate, blocked);
  auto b = start_bounded<int>(gate, blocked);
  ASSERT_TRUE(a && b);
  auto c = start_bounded<int>(gate, blocked);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), StartFailure::Saturated);
  EXPECT_EQ(start_failure_word(c.error()), "saturated");
  // The refused start took no place: the count is still 2.
  EXPECT_EQ(gate.in_flight.load(), 2u);
  release->set_value();
  // The close is seen after the count went down: a new job may start at once.
  EXPECT_EQ(a->receive_until(Clock::now() + kPatience).status, Channel<int>::Status::Message);
  EXPECT_EQ(a->receive_until(Clock::now() + kPatience).status, Channel<int>::Status::Closed);
  EXPECT_TRUE(start_bounded<int>(gate, [](const Emit<int>&) {}));
  EXPECT_TRUE(settles(gate, 0));
}

TEST(Bounded, MessagesArriveInOrderOnAThreadNamedAfterTheGate) {
  WorkerGate gate("tervo-preview-read", 8);
  auto receiver = start_bounded<std::string>(gate, [](const Emit<std::string>& emit) {
    // Room for 15 bytes and the terminating zero, the longest thread name Linux keeps.
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    emit(0, name);
    emit(1, "second");
  });
  ASSERT_TRUE(receiver);
  auto first = receiver->receive_until(Clock::now() + kPatience);
  EXPECT_EQ(first.value, "tervo-preview-r");  // the kernel keeps 15 bytes
  auto second = receiver->receive_until(Clock::now() + kPatience);
  EXPECT_EQ(second.index, 1u);
  EXPECT_EQ(second.value, "second");
  EXPECT_EQ(receiver->receive_until(Clock::now() + kPatience).status, Channel<std::string>::Status::Closed);
}

TEST(Bounded, AFailingJobClosesItsChannelAndFreesItsPlace) {
  WorkerGate gate("tervo-test-gate", 1);
  auto receiver = start_bounded<int>(gate, [](const Emit<int>&) { throw std::runtime_error("boom"); });
  ASSERT_TRUE(receiver);
  EXPECT_EQ(receiver->receive_until(Clock::now() + kPatience).status, Channel<int>::Status::Closed);
  // Read without polling, because the place is given back before the close can be seen.
  EXPECT_EQ(gate.in_flight.load(), 0u);
}

TEST(Bounded, ALateCallerGetsNothingAndADroppedReceiverStopsAListJob) {
  WorkerGate gate("tervo-test-gate", 1);
  std::latch first_sent(1);
  auto go_on = std::make_shared<std::promise<void>>();
  auto may_continue = go_on->get_future().share();
  auto emitted = std::make_shared<std::atomic<int>>(0);
  // The optional lets the test drop the receiver while the job is still running.
  auto receiver =
      std::make_optional(start_bounded<int>(gate, [&first_sent, may_continue, emitted](const Emit<int>& emit) {
                           for (int i = 0; i < 5; ++i) {
                             const bool listening = emit(static_cast<std::size_t>(i), i);
                             ++*emitted;
                             if (i == 0) first_sent.count_down();
                             if (!listening) return;
                             may_continue.wait();
                           }
                         }).value());
  first_sent.wait();
  EXPECT_EQ(receiver->receive_until(Clock::now() + kPatience).value, 0);
  // Nothing more comes before this caller's own deadline.
  EXPECT_EQ(receiver->receive_until(Clock::now() + 20ms).status, Channel<int>::Status::TimedOut);
  // The receiver must go before the job is let on. The emit for i = 1 then returns false and the
  // job returns, which makes two emits out of a possible five.
  receiver.reset();
  go_on->set_value();
  EXPECT_TRUE(settles(gate, 0));
  EXPECT_EQ(emitted->load(), 2);  // stopped after its next emit
}

}  // namespace
}  // namespace tervo::file_preview
