#include "core/src/capture/watcher.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include "base/log.h"
#include "core/src/logging/logging.h"
#include "core/src/settings/privacy_settings.h"

namespace tervo::watcher {

namespace {

constexpr std::string_view kTarget = "tervo_lib::watcher";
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
    LOG_ERROR(kTarget, "capture panicked; watch loop continues");
  }
}

WatchLoop::WatchLoop(CaptureHandler handler) : handler_(std::move(handler)), baseline_(handler_.pasteboard->change_count()) {}

void WatchLoop::poll() {
  const std::int64_t now = handler_.pasteboard->change_count();
  if (baseline_ != 0 && now != baseline_) handler_.on_clipboard_change();
  baseline_ = now;
}

void spawn_clipboard_watcher(CaptureHandler handler) {
  try {
    std::thread([handler = std::move(handler)]() mutable {
      name_this_thread();
      WatchLoop loop(std::move(handler));
      // The loop has no stop: it ends with the process.
      for (;;) {
        std::this_thread::sleep_for(kPollInterval);
        loop.poll();
      }
    }).detach();
  } catch (const std::system_error&) {
    logging::panic("spawn clipboard watch thread");
  }
}

StoppableWatcher::StoppableWatcher(CaptureHandler handler, std::chrono::milliseconds interval) {
  // The baseline is read before the constructor returns.
  thread_ = std::thread([this, loop = WatchLoop(std::move(handler)), interval]() mutable {
    name_this_thread();
    std::unique_lock lock(mutex_);
    while (!cv_.wait_for(lock, interval, [&] { return stopping_; })) {
      lock.unlock();
      loop.poll();
      lock.lock();
    }
  });
}

StoppableWatcher::~StoppableWatcher() { stop(); }

void StoppableWatcher::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tervo::watcher
