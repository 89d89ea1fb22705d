/*
 * Turns moves of the pasteboard's change counter into stored captures. A wake or a tick makes the
 * watch loop compare the counter with its baseline; a move leads to a read, a test against the
 * program's own stamps and a choice of lane by the slow work left. The lane's thread finishes
 * images and previews, then passes the capture to the service. The handler is shared as const
 * between these threads, while a ReadChange is moved from one owner to the next. Lanes must
 * outlive the loop that pushes to them, so a stop joins the watcher before it drains them.
 */
#include "core/src/capture/watcher.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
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
constexpr const char* kStoreThreadName = "tervo-capture-store";
constexpr const char* kImageThreadName = "tervo-capture-image";
constexpr const char* kPdfThreadName = "tervo-capture-pdf";

// Linux takes at most 15 bytes plus the terminator and rejects a longer name outright, so the name
// is cut: "tervo-clipboard-watch" shows as "tervo-clipboard".
void name_this_thread() { pthread_setname_np(pthread_self(), std::string(kThreadName).substr(0, 15).c_str()); }

}  // namespace

// Must build the same key as the paste side's stamp, or the program would capture its own writes.
// For text only the plain text counts; HTML and RTF do not enter the key.
std::string suppression_key(const clipboard::ClipboardCapture& capture) {
  struct Key {
    std::string operator()(const clipboard::TextCapture& c) const { return suppression::text_key(c.text); }
    std::string operator()(const clipboard::ImageCapture& c) const { return suppression::image_key(c.bytes); }
    std::string operator()(const clipboard::FilesCapture& c) const { return suppression::files_key(c.paths); }
    std::string operator()(const clipboard::ObjectCapture& c) const { return suppression::bundle_key(c.flavours); }
  };
  return std::visit(Key{}, capture);
}

// Weighs a change for the lane's byte limit. A text of 3 bytes with 10 bytes of HTML counts 13;
// file captures count their path strings, not the files' contents.
std::size_t ReadChange::bytes() const {
  struct Size {
    std::size_t operator()(const clipboard::TextCapture& c) const {
      return c.text.size() + (c.html ? c.html->size() : 0) + (c.rtf ? c.rtf->size() : 0);
    }
    std::size_t operator()(const clipboard::ImageCapture& c) const { return c.bytes.size(); }
    std::size_t operator()(const clipboard::FilesCapture& c) const {
      std::size_t n = 0;
      for (const auto& p : c.paths) n += p.size();
      return n;
    }
    std::size_t operator()(const clipboard::ObjectCapture& c) const {
      std::size_t n = c.preview ? c.preview->bytes.size() : 0;
      for (const auto& f : c.flavours) n += f.data.size();
      return n + (c.text ? c.text->text.size() : 0);
    }
  };
  std::size_t n = capture ? std::visit(Size{}, *capture) : 0;
  // An undecoded image may carry another capture in `instead`; both are held in memory, so both
  // are counted.
  if (image) n += image->bytes.size() + (image->instead ? Size{}(*image->instead) : 0);
  if (preview) n += preview->size();
  return n;
}

// Drawing is tested first, so an image that also has a PDF goes to Draw rather than Decode.
ReadChange::Work ReadChange::work() const {
  if (pdf_preview || (image && image->pdf)) return Work::Draw;
  if (image || preview) return Work::Decode;
  return Work::None;
}

void CaptureHandler::clear_cursor() const {
  if (writer) settings::clear_clipboard_cursor(writer);
}

std::optional<ReadChange> CaptureHandler::read() const {
  const bool is_paused = paused && paused->load();
  // Sampled before the pasteboard is read and carried in the change, so that a hand-over running
  // later on another thread still uses the epoch from reading time.
  const std::uint64_t drive_epoch = drive_grants ? drive_grants->read_epoch() : 0;
  if (is_paused) return std::nullopt;
  try {
    ReadChange change;
    change.drive_epoch = drive_epoch;
    if (service) change.observed = service->observe();
    change.types = pasteboard->types();
    if (change.types) {
      auto content = change_reader::read_content(*pasteboard, *reader, render_pdf, *change.types);
      change.capture = std::move(content.capture);
      change.image = std::move(content.image);
      change.preview = std::move(content.preview);
      change.pdf_preview = content.pdf_preview;
    }
    return change;
  } catch (...) {
    LOG_ERROR(kWatcherLog, "capture panicked; watch loop continues");
    return std::nullopt;
  }
}

// Looks up the stamp at most once per change. A change whose image is still undecoded has no
// capture yet, so it returns false unmarked and can be tested again after decoding. Without the
// mark, a second lookup could use up a stamp left by another identical write.
bool CaptureHandler::screen(ReadChange& change) const {
  if (change.screened || !change.capture) return false;
  change.screened = true;
  const std::string key = suppression_key(*change.capture);
  return suppression && suppression->lock()->consume(key);
}

bool CaptureHandler::own_write(ReadChange& change) const {
  try {
    return screen(change);
  } catch (...) {
    LOG_ERROR(kWatcherLog, "capture panicked; watch loop continues");
    // Answering true makes poll() drop the change, so a failed test ends in no capture rather than
    // a possible copy of the program's own write.
    return true;
  }
}

// Works through a change in a fixed order: stamp test, slow work, second stamp test, identity job,
// cursor, store, callback. The program's own writes return before the cursor is touched.
void CaptureHandler::deliver(ReadChange& change) const {
  // What the change holds may be known before its slow work: the program's
  // own write is dropped without it.
  if (screen(change)) return;
  if (change.image) change.capture = change_reader::finish_image(std::move(*change.image), *reader, render_pdf);
  // Points into change.capture, so the preview is added to the object in place.
  if (auto* object = change.capture ? std::get_if<clipboard::ObjectCapture>(&*change.capture) : nullptr) {
    if (change.preview)
      change_reader::finish_preview(*object, std::move(*change.preview), *reader, render_pdf);
    else if (change.pdf_preview)
      change_reader::render_pdf_preview(*object, render_pdf);
  }
  // Something was copied that cannot be stored. The cursor is still cleared, since the pasteboard
  // no longer holds what it referred to.
  if (!change.types || !change.capture) {
    clear_cursor();
    return;
  }
  if (screen(change)) return;  // the program's own write
  auto& capture = *change.capture;

  capture::PendingIdentity identity{std::nullopt, change.drive_epoch};
  if (auto* files = std::get_if<clipboard::FilesCapture>(&capture); files && start_identities) {
    const auto n = std::min(files->paths.size(), kIdentityPaths);
    // The paths are copied because the capture itself is moved into the service below. Of 20
    // copied files, the first 12 go to the job and all 20 stay in the capture.
    identity.job = start_identities(std::vector<std::string>(files->paths.begin(), files->paths.begin() + n));
  }

  clear_cursor();
  const capture::CaptureOutcome outcome =
      service->handle_capture(std::move(capture), *change.types, std::move(identity), std::move(change.observed));
  if (on_copy) (*on_copy)(outcome);
}

// Runs on a lane's thread or the polling thread, where an escaping exception would end the
// process; catching it here costs only this change.
void CaptureHandler::hand_over(ReadChange change) const {
  try {
    deliver(change);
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
  // The callback holds its own reference to the state, not to the waiter, so a wake running while
  // the waiter is destroyed still finds a live mutex.
  subscription_ = pasteboard.subscribe_changes([state = state_] {
    {
      std::lock_guard lock(state->mutex);
      state->changed = true;
    }
    state->cv.notify_all();
  });
}

ChangeWaiter::Woken ChangeWaiter::wait(std::optional<std::chrono::milliseconds> tick) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  // Testing flags rather than relying on the notification keeps a wake that came before the wait
  // began, and ignores spurious wakeups.
  const auto woken = [&] { return s.changed || s.stopping; };
  if (tick)
    s.cv.wait_for(lock, *tick, woken);
  else
    s.cv.wait(lock, woken);
  if (s.stopping) return Woken::Stop;
  // Reading the flag also resets it, under the lock: three signals before this point give one
  // Change, and the next wait blocks again.
  return std::exchange(s.changed, false) ? Woken::Change : Woken::Tick;
}

void ChangeWaiter::stop() {
  {
    std::lock_guard lock(state_->mutex);
    // Never reset. As a stop wins over a pending change, a copy signalled just before it may stay
    // unread.
    state_->stopping = true;
  }
  state_->cv.notify_all();
}

std::optional<std::chrono::milliseconds> watch_tick(const platform::Pasteboard& pasteboard) {
  if (pasteboard.signals_changes()) return std::nullopt;
  return kPollInterval;
}

struct HandOverLane::State {
  std::mutex mutex;
  // Serves both sides: the lane's thread waits on it for work and pushers wait on it for room,
  // hence notify_all everywhere.
  std::condition_variable changed;
  std::deque<ReadChange> queue;
  std::size_t queued_bytes = 0;
  bool stopping = false;
};

HandOverLane::HandOverLane(std::shared_ptr<const CaptureHandler> handler, const char* thread_name)
    : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_, handler = std::move(handler), name = std::string(thread_name)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    for (;;) {
      ReadChange change;
      {
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return !state->queue.empty() || state->stopping; });
        // The wait ends with an empty queue only when stopping, so everything queued is handed
        // over before the thread returns.
        if (state->queue.empty()) return;
        change = std::move(state->queue.front());
        state->queue.pop_front();
        // The change was not altered while queued, so this takes off exactly what push() added.
        state->queued_bytes -= change.bytes();
      }
      // Wakes a waiting push before the slow hand-over, which runs without the lock. The change in
      // hand no longer counts against the limits.
      state->changed.notify_all();
      handler->hand_over(std::move(change));
    }
  });
}

HandOverLane::~HandOverLane() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Blocks the caller while the lane is full, which for the watcher delays its next poll. With 50
// MiB queued, a 20 MiB change waits for room under the 64 MiB limit; a 100 MiB change waits until
// the queue is empty and then goes in.
void HandOverLane::push(ReadChange change) {
  // Measured before the move below empties the change.
  const std::size_t bytes = change.bytes();
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] {
      return state_->queue.empty() ||
             (state_->queue.size() < kMaxQueued && state_->queued_bytes + bytes <= kMaxQueuedBytes);
    });
    state_->queued_bytes += bytes;
    state_->queue.push_back(std::move(change));
  }
  state_->changed.notify_all();
}

WatchLoop::WatchLoop(CaptureHandler handler)
    : WatchLoop(std::make_shared<const CaptureHandler>(std::move(handler)), nullptr) {}

// The baseline is read through handler_, as the parameter has been moved from by then; this relies
// on handler_ being declared before baseline_, and baseline_ before handed_.
WatchLoop::WatchLoop(std::shared_ptr<const CaptureHandler> handler, HandOverLane* lane, HandOverLane* image_lane,
                     HandOverLane* pdf_lane)
    : handler_(std::move(handler)),
      lane_(lane),
      image_lane_(image_lane),
      pdf_lane_(pdf_lane),
      baseline_(handler_->pasteboard->change_count()),
      handed_(baseline_) {}

void WatchLoop::poll() {
  platform::Pasteboard& pasteboard = *handler_->pasteboard;
  const std::int64_t now = pasteboard.change_count();
  // A baseline of 0 is replaced without a capture: if the counter goes from 0 to 7, 7 becomes the
  // baseline and the move to 8 is the first one read.
  if (baseline_ == 0 || now == baseline_) {
    if (baseline_ == 0) handed_ = now;
    baseline_ = now;
    return;
  }
  // Must precede the read, and reads_change() must follow it: together they tell which change the
  // content belongs to.
  pasteboard.begin_reads();
  auto change = handler_->read();
  const platform::Pasteboard::ReadsOfChange reads = pasteboard.reads_change();
  const std::int64_t seen = change ? reads.change : now;
  // A copy that came during the reading cut it short: what was read before
  // is this change's and is kept; the copy is read on its own wake.
  if (change && reads.cut) LOG_DEBUG(kWatcherLog, "capture.change-cut count={} seen={}", now, seen);
  // Moved even when the read gave nothing, so a copy made while paused is not picked up after
  // resuming. If the counter said 5 but the content was that of 6, the baseline becomes 6 and a
  // later poll at 6 does nothing.
  baseline_ = std::max(now, seen);
  if (!change) return;  // paused, or the reading failed
  if (seen <= handed_) {
    // A copy that came while the previous change was read: its content was
    // handed over then.
    LOG_DEBUG(kWatcherLog, "capture.change-already-read count={} seen={}", now, seen);
    return;
  }
  handed_ = seen;
  // Tested here, before queuing, because a stamp could expire while the change waits in a busy
  // lane.
  if (handler_->own_write(*change)) return;
  // The store lane is the fallback for slow work too when its special lane is absent.
  HandOverLane* lane = lane_;
  switch (change->work()) {
    case ReadChange::Work::Decode:
      if (image_lane_ != nullptr) lane = image_lane_;
      break;
    case ReadChange::Work::Draw:
      if (pdf_lane_ != nullptr) lane = pdf_lane_;
      break;
    case ReadChange::Work::None:
      break;
  }
  if (lane != nullptr)
    lane->push(std::move(*change));
  else
    handler_->hand_over(std::move(*change));
}

ChangeWaiter::Woken WatchLoop::step(ChangeWaiter& waiter, std::optional<std::chrono::milliseconds> tick) {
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
      const auto tick = watch_tick(*handler.pasteboard);
      auto shared = std::make_shared<const CaptureHandler>(std::move(handler));
      HandOverLane lane(shared, kStoreThreadName);
      HandOverLane image_lane(shared, kImageThreadName);
      HandOverLane pdf_lane(shared, kPdfThreadName);
      WatchLoop loop(shared, &lane, &image_lane, &pdf_lane);
      // Nothing stops the waiter: the thread ends with the process.
      while (loop.step(waiter, tick) != ChangeWaiter::Woken::Stop) {
      }
    }).detach();
  } catch (const std::system_error&) {
    logging::panic("spawn clipboard watch thread");
  }
}

StoppableWatcher::StoppableWatcher(CaptureHandler handler, std::optional<std::chrono::milliseconds> tick)
    : waiter_(*handler.pasteboard) {
  // waiter_ has already subscribed in the initialiser list, before the handler is moved away
  // below.
  if (!tick) tick = watch_tick(*handler.pasteboard);
  auto shared = std::make_shared<const CaptureHandler>(std::move(handler));
  lane_ = std::make_unique<HandOverLane>(shared, kStoreThreadName);
  image_lane_ = std::make_unique<HandOverLane>(shared, kImageThreadName);
  pdf_lane_ = std::make_unique<HandOverLane>(shared, kPdfThreadName);
  thread_ =
      std::thread([this, loop = WatchLoop(shared, lane_.get(), image_lane_.get(), pdf_lane_.get()), tick]() mutable {
        name_this_thread();
        while (loop.step(waiter_, tick) != ChangeWaiter::Woken::Stop) {
        }
      });
}

StoppableWatcher::~StoppableWatcher() { stop(); }

// The order matters: once the watcher is joined nothing pushes any more, and each lane can drain
// and end. The lanes stay alive during the join because the watcher may still be pushing. A second
// call, such as the destructor's, finds nothing left to do.
void StoppableWatcher::stop() {
  waiter_.stop();
  if (thread_.joinable()) thread_.join();
  pdf_lane_.reset();
  image_lane_.reset();
  lane_.reset();
}

}  // namespace tervo::watcher
