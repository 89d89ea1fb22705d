// IPC between a page and the core: one invocation per call (the calling web
// view, the command name, the payload and a one-shot resolver), the invoke
// handler the core registers, and the answers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "base/excerpt.h"
#include "base/json.h"

namespace tervo::shell {

class App;
class Window;

// The raw bytes of a call whose payload is not JSON. No command of ours accepts one.
struct RawBytes {
  std::string bytes;
};

// A call's payload: for every command of ours one JSON object of camelCase
// arguments; a page that sends no arguments sends an empty object.
using InvokePayload = std::variant<json::Value, RawBytes>;

// How a call ended, as the page receives it.
struct Answer {
  bool ok = false;  // resolved (true) or rejected (false)
  json::Value value;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// The answer channel of one call. Copies share the channel and may be used
// from any thread; only the first resolve or reject reaches the page, later
// ones are ignored. When the last copy goes away unanswered, the call is
// rejected with the `internal` error dropped_answer() so that no page waits
// for ever.
class Resolver {
 public:
  using Deliver = std::function<void(Answer)>;

  Resolver() = default;
  explicit Resolver(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

  void resolve(json::Value value) const { answer(Answer{true, std::move(value)}); }
  void reject(json::Value value) const { answer(Answer{false, std::move(value)}); }
  void answer(Answer answer) const {
    if (state_) state_->deliver_once(std::move(answer));
  }
  bool answered() const { return state_ && state_->answered.load(); }

  // {"code":"internal","message":"the call ended without an answer"}
  static Answer dropped_answer() {
    json::Object error;
    error.set("code", json::Value("internal"));
    error.set("message", json::Value("the call ended without an answer"));
    return Answer{false, json::Value(std::move(error))};
  }

 private:
  struct State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      try {
        deliver_once(dropped_answer());
      } catch (...) {
        // A destructor must not throw; the channel is gone either way.
      }
    }
    void deliver_once(Answer answer) {
      if (answered.exchange(true) || !deliver) return;
      deliver(std::move(answer));
    }
    Deliver deliver;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

// One call, moved whole into the invoke handler. `label` and `window` are the
// shell's own record of the calling web view, never taken from the page; a
// desktop shell delivers calls only from our own web views showing our own
// page scheme.
struct Invocation {
  std::string label;
  std::shared_ptr<Window> window;  // null when the caller is not a web-view window
  std::string command;
  InvokePayload payload = json::Value(json::Object{});
  Resolver resolver;
};

// Called on the main thread, one call at a time. Returns whether the command
// name was recognised; for a recognised name the call has been answered, or
// handed to a task that will answer it. For an unrecognised name the shell
// rejects the call with not_found_message().
using InvokeHandler = std::function<bool(App& app, Invocation&& invocation)>;

// The name is quoted by its excerpt: an unknown name of any size is refused
// in a few bytes.
inline std::string not_found_message(std::string_view command) {
  std::string text = "Command ";
  text += excerpt::of(command);
  text += " not found";
  return text;
}

}  // namespace tervo::shell
