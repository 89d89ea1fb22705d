#include "core/src/capture/watcher.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "core/src/logging/logging.h"
#include "core/src/settings/privacy_settings.h"

namespace tervo::watcher {

namespace {

constexpr std::string_view kWatcherLog = "tervo_lib::watcher";
constexpr const char* kThreadName = "tervo-clipboard-watch";

void name_this_thread() { pthread_setname_np(pthread_self(), std::string(kThreadName).substr(0, 15).c_str()); }

}  // namespace

std::string suppression_key(const clipboard::ClipboardCapture& capture) {
  struct Key {
    std::string operator()(const clipboard::TextCapture& c) const { return suppression::text_key(c.text); }
    std::string operator()(const clipboard::ImageCapture& c) const { return suppression::image_key(c.bytes); }
    std::string operator()(const clipboard::FilesCapture& c) const { return suppression::files_key(c.paths); }
    std::string operator()(const clipboard::ObjectCapture& c) const { return suppression::bundle_key(c.flavours); }
  };
  return std::visit(Key{}, capture);
}

void CaptureHandler::clear_cursor() {
  if (writer) settings::clear_clipboard_cursor(writer);
}

void CaptureHandler::handle(std::uint64_t drive_epoch) {
  auto types = pasteboard->types();
  if (!types) {
    clear_cursor();
    return;
  }
  auto capture = change_reader::read_change(*pasteboard, *reader, render_pdf, *types);
  if (!capture) {
    clear_cursor();
    return;
  }

  {
    const std::string key = suppression_key(*capture);
    if (suppression && suppression->lock()->consume(key)) return;  // the program's own write
  }

  capture::PendingIdentity identity{std::nullopt, drive_epoch};
  if (auto* files = std::get_if<clipboard::FilesCapture>(&*capture); files && start_identities) {
    const auto n = std::min(files->paths.size(), kIdentityPaths);
    identity.job = start_identities(std::vector<std::string>(files->paths.begin(), files->paths.begin() + n));
  }

  clear_cursor();
  const capture::CaptureOutcome outcome = service->handle_capture(std::move(*capture), *types, std::move(identity));
  if (on_copy) (*on_copy)(outcome);
}

void CaptureHandler::on_clipboard_change() {
  const bool is_paused = paused && paused->load();
  const std::uint64_t drive_epoch = drive_grants ? drive_grants->read_epoch() : 0;
  if (is_paused) return;
  try {
    handle(drive_epoch);
  } catch (...) {
    LOG_ERROR(kWatcherLog, "capture panicked; watch loop continues");
  }
}

struct ChangeWaiter::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool changed = false;
  bool stopping = false;
};

ChangeWaiter::ChangeWaiter(platform::Pasteboard& pasteboard) : state_(std::make_shared<State>()) {
  subscription_ = pasteboard.subscribe_changes([state = state_] {
    {
      std::lock_guard lock(state->mutex);
      state->changed = true;
    }
    state->cv.notify_all();
  });
}

ChangeWaiter::Woken ChangeWaiter::wait(std::chrono::milliseconds tick) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.cv.wait_for(lock, tick, [&] { return s.changed || s.stopping; });
  if (s.stopping) return Woken::Stop;
  return std::exchange(s.changed, false) ? Woken::Change : Woken::Tick;
}

void ChangeWaiter::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->cv.notify_all();
}

WatchLoop::WatchLoop(CaptureHandler handler)
    : handler_(std::move(handler)), baseline_(handler_.pasteboard->change_count()) {}

void WatchLoop::poll() {
  const std::int64_t now = handler_.pasteboard->change_count();
  if (baseline_ != 0 && now != baseline_) handler_.on_clipboard_change();
  baseline_ = now;
}

ChangeWaiter::Woken WatchLoop::step(ChangeWaiter& waiter, std::chrono::milliseconds tick) {
  const ChangeWaiter::Woken woken = waiter.wait(tick);
  if (woken != ChangeWaiter::Woken::Stop) poll();
  return woken;
}

void spawn_clipboard_watcher(CaptureHandler handler) {
  try {
    std::thread([handler = std::move(handler)]() mutable {
      name_this_thread();
      // Subscribed before the baseline is read: no change slips between.
      ChangeWaiter waiter(*handler.pasteboard);
      WatchLoop loop(std::move(handler));
      // Nothing stops the waiter: the thread ends with the process.
      while (loop.step(waiter, kPollInterval) != ChangeWaiter::Woken::Stop) {
      }
    }).detach();
  } catch (const std::system_error&) {
    logging::panic("spawn clipboard watch thread");
  }
}

StoppableWatcher::StoppableWatcher(CaptureHandler handler, std::chrono::milliseconds tick)
    : waiter_(*handler.pasteboard) {
  thread_ = std::thread([this, loop = WatchLoop(std::move(handler)), tick]() mutable {
    name_this_thread();
    while (loop.step(waiter_, tick) != ChangeWaiter::Woken::Stop) {
    }
  });
}

StoppableWatcher::~StoppableWatcher() { stop(); }

void StoppableWatcher::stop() {
  waiter_.stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tervo::watcher
