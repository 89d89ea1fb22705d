// The page side of the headless shell: calls made by name and their answers,
// events sent to the pages, and requests to the program's URL schemes.
#include <unistd.h>

#include "shell/headless/headless.h"

namespace tervo::shell::headless {

// ---------------------------------------------------------------- PendingCall

bool PendingCall::answered() const {
  std::lock_guard lock(mutex_);
  return answer_.has_value();
}

std::optional<Answer> PendingCall::answer() const {
  std::lock_guard lock(mutex_);
  return answer_;
}

// The last answer set wins. The lock lets one thread answer while another polls.
void PendingCall::set(Answer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

// ---------------------------------------------------------------------- calls

std::shared_ptr<PendingCall> HeadlessApp::invoke(std::string label, std::string command, InvokePayload payload) {
  auto call = std::make_shared<PendingCall>();
  auto self = std::static_pointer_cast<HeadlessApp>(shared_from_this());
  // The task holds a strong reference, so the app lives at least until the task has run or been
  // dropped. The handler runs in a later pump, not inside this call.
  const bool posted = post(
      [self, call, label = std::move(label), command = std::move(command), payload = std::move(payload)]() mutable {
        // The resolver may be kept long after the handler returns, so it holds the app only weakly
        // and does not prolong its life. The answer is stored before the wake, so the woken pump
        // finds it.
        Resolver resolver([call, weak = std::weak_ptr<HeadlessApp>(self)](Answer answer) {
          call->set(std::move(answer));
          // A pump waiting for this answer looks again now.
          if (auto app = weak.lock()) app->wake();
        });
        Invocation invocation{label, self->window(label), command, std::move(payload), resolver};
        const bool known = self->hooks_.invoke_handler && self->hooks_.invoke_handler(*self, std::move(invocation));
        // With no handler, or one that does not know the command, the call is answered here rather
        // than left to time out.
        if (!known) resolver.reject(json::Value(not_found_message(command)));
      });
  // The task was dropped, so the call gets its failed answer now.
  if (!posted) call->set(Answer{false, json::Value("the event loop has ended")});
  return call;
}

std::optional<Answer> HeadlessApp::call(std::string label, std::string command, InvokePayload payload,
                                        std::chrono::milliseconds timeout) {
  auto pending = invoke(std::move(label), std::move(command), std::move(payload));
  // The result is not needed: after a timeout the answer is still empty, and that is what the
  // caller gets.
  pump_until([&] { return pending->answered(); }, timeout);
  return pending->answer();
}

// --------------------------------------------------------------------- events

void HeadlessApp::emit(std::string_view event, const json::Value& payload) {
  EmittedEvent e{std::string(event), std::nullopt, payload};
  std::function<void(const EmittedEvent&)> observer;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the observer runs, so an observer that reads events finds this one. It is
    // called without the lock, which events would take again.
    events_.push_back(e);
    observer = observer_;
  }
  if (observer) observer(e);
  wake();  // for a pump that waits for this event
}

void HeadlessApp::emit_to(std::string_view label, std::string_view event, const json::Value& payload) {
  EmittedEvent e{std::string(event), std::string(label), payload};
  std::function<void(const EmittedEvent&)> observer;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    observer = observer_;
  }
  if (observer) observer(e);
  wake();  // for a pump that waits for this event
}

std::vector<EmittedEvent> HeadlessApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> HeadlessApp::take_events() {
  std::lock_guard lock(mutex_);
  // Copying and emptying happen under one lock, so an event emitted meanwhile lands in this batch
  // or the next, never in both.
  return std::exchange(events_, {});
}

void HeadlessApp::set_event_observer(std::function<void(const EmittedEvent&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// -------------------------------------------------------------------- schemes

bool HeadlessApp::uri_request(std::string scheme, UriRequest request, std::function<void(UriResponse)> on_response) {
  auto it = hooks_.uri_schemes.find(scheme);
  // False means that on_response will not be called: either the scheme is unknown or, below, the
  // loop has ended.
  if (it == hooks_.uri_schemes.end()) return false;
  return post([this, handler = it->second, request = std::move(request), on_response = std::move(on_response)] {
    // A streamed body reaches the test as bytes, read the way a web view reads it.
    handler(*this, request, UriResponder([on_response](UriResponse response) {
      if (response.file) {
        std::string bytes(response.file->size, '\0');
        std::size_t got = 0;
        // pread may return less than asked: a 10-byte file can come as 6 and then 4. An error or
        // an early end stops the loop.
        while (got < bytes.size()) {
          const ssize_t n = ::pread(response.file->fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        // Cuts the zero padding when the file gave fewer bytes than its stated size.
        bytes.resize(got);
        response.body = std::move(bytes);
        response.file.reset();
      }
      on_response(std::move(response));
    }));
  });
}

}  // namespace tervo::shell::headless
