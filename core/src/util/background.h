// The background passes over the history (the re-classification sweep and
// the like) that end with the program: each runs on a detached thread of its
// own with a stop token, and `stop` asks them all to stop and waits for them
// up to a deadline, so that an exit never waits long behind a pass.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tervo::background {

// A pause a pass takes after each hold of a lock it shares with the live
// program: a mutex hands itself to no one in turn, and a pass that takes it
// again at once could keep a copy or a command waiting for many slices.
void breathe();

class Passes {
 public:
  Passes();
  ~Passes();
  Passes(const Passes&) = delete;
  Passes& operator=(const Passes&) = delete;

  // Starts `pass` on a thread of its own; false (and nothing runs) once
  // `stop` was called or when no thread can be made. A pass checks its token
  // between short steps and returns soon after a stop was asked.
  bool start(std::function<void(std::stop_token)> pass);

  // Asks every pass to stop, without waiting. Later starts are refused.
  void request_stop();

  // Asks every pass to stop and waits until all have returned, at most
  // `deadline`; true when they have. Later starts are refused.
  bool stop(std::chrono::milliseconds deadline);

  // Passes started and not yet returned.
  std::size_t running() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
    bool stopping = false;
    std::stop_source source;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace tervo::background
