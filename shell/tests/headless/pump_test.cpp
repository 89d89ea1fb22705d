// The wait of the headless event loop: a pump that waits ends its wait when
// what it waits for arrives from another thread, and keeps its deadline.
//
// The applications here look again only when told (Options::recheck none),
// so a wait that is not ended by the arrival runs into its deadline.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "shell/headless/headless.h"

namespace tervo::shell::headless {
namespace {

using namespace std::chrono_literals;

// Far beyond any wait that was ended by the arrival.
constexpr auto kDeadline = 60s;

// Whether the pump's wait ended with `done` holding before its deadline (a
// wait that runs into the deadline looks once more and may find `done` too).
bool ends_before_the_deadline(HeadlessApp& app, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  return app.pump_until(done, kDeadline) && std::chrono::steady_clock::now() < deadline;
}

std::shared_ptr<HeadlessApp> build(std::optional<std::chrono::milliseconds> recheck,
                                   std::promise<Resolver>* later = nullptr) {
  Options options;
  options.recheck = recheck;
  HeadlessBuilder builder(options);
  builder.invoke_handler([later](App&, Invocation&& call) {
    if (call.command != "later" || later == nullptr) return false;
    later->set_value(call.resolver);  // answered by the test's other thread
    return true;
  });
  builder.build(AppConfig{});
  return builder.app();
}

TEST(PumpTest, AWaitEndsWhenTheAnswerIsPostedFromAnotherThread) {
  std::promise<Resolver> later;
  auto app = build(std::nullopt, &later);
  // The other thread answers once the handler has handed it the call, that
  // is while the pump waits for the answer or is about to.
  std::thread answerer([resolver = later.get_future()]() mutable { resolver.get().resolve(json::Value("late")); });
  auto pending = app->invoke("history", "later", json::Value(json::Object{}));
  EXPECT_TRUE(ends_before_the_deadline(*app, [&] { return pending->answered(); }));
  answerer.join();
  EXPECT_EQ(pending->answer(), (Answer{true, json::Value("late")}));
  app->shutdown();
}

TEST(PumpTest, AWaitEndsOnEachKindOfArrivalFromAnotherThread) {
  struct Case {
    const char* name;
    // Run on another thread after the pump's first look; `seen` is what the
    // waiting pump looks at.
    std::function<void(HeadlessApp& app, std::atomic<bool>& seen)> arrive;
    std::function<bool(HeadlessApp& app, const std::atomic<bool>& seen)> done;
  };
  const Case cases[] = {
      {"an event", [](HeadlessApp& app, std::atomic<bool>&) { app.emit("clipboard:capture", json::Value(1)); },
       [](HeadlessApp& app, const std::atomic<bool>&) { return !app.events().empty(); }},
      {"a main-thread task",
       [](HeadlessApp& app, std::atomic<bool>& seen) { app.run_on_main_thread([&seen] { seen = true; }); },
       [](HeadlessApp&, const std::atomic<bool>& seen) { return seen.load(); }},
      {"a wake after a change outside the shell",
       [](HeadlessApp& app, std::atomic<bool>& seen) {
         seen = true;
         app.wake();
       },
       [](HeadlessApp&, const std::atomic<bool>& seen) { return seen.load(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = build(std::nullopt);
    std::atomic<bool> seen = false;
    std::promise<void> looked;
    bool first = true;
    std::thread other([&, looked_once = looked.get_future()]() mutable {
      looked_once.get();
      c.arrive(*app, seen);
    });
    EXPECT_TRUE(ends_before_the_deadline(*app, [&] {
      if (std::exchange(first, false)) looked.set_value();
      return c.done(*app, seen);
    }));
    other.join();
    app->shutdown();
  }
}

TEST(PumpTest, AChangeOutsideTheShellIsSeenByLookingAgain) {
  auto app = build(5ms);  // the default
  std::atomic<bool> changed = false;
  std::promise<void> looked;
  bool first = true;
  std::thread other([&, looked_once = looked.get_future()] {
    looked_once.wait();
    changed = true;  // no wake: only looking again finds it
  });
  EXPECT_TRUE(ends_before_the_deadline(*app, [&] {
    if (std::exchange(first, false)) looked.set_value();
    return changed.load();
  }));
  other.join();
  app->shutdown();
}

TEST(PumpTest, AWaitThatNothingEndsKeepsItsDeadline) {
  for (std::optional<std::chrono::milliseconds> recheck :
       {std::optional(5ms), std::optional<std::chrono::milliseconds>()}) {
    auto app = build(recheck);
    int looks = 0;
    EXPECT_FALSE(app->pump_until(
        [&] {
          ++looks;
          return false;
        },
        20ms));
    EXPECT_GE(looks, 2);  // before the wait and at its deadline
    // A wait with no time left still runs what is queued and looks once.
    bool ran = false;
    std::thread([&] { app->run_on_main_thread([&] { ran = true; }); }).join();
    EXPECT_TRUE(app->pump_until([&] { return ran; }, 0ms));
    app->shutdown();
  }
}

}  // namespace
}  // namespace tervo::shell::headless
