// The pasteboard watcher: a thread "tervo-clipboard-watch" that waits for
// the pasteboard's change wake (a pasteboard that does not signal is read on
// a 500 ms tick instead), reads the change counter once and, when it moved,
// reads the change (change_reader.h) on that same thread. The program's own
// writes are dropped as soon as what a change holds is known. The read change
// is handed over on a thread of its own ("tervo-capture-store"; a copied
// image, whose decoding may take seconds, on "tervo-capture-image"; a PDF,
// whose first page may take the renderer's whole time limit to draw, on
// "tervo-capture-pdf"): the clipboard cursor is cleared, and the capture
// goes to the capture service and its outcome to the on-copy callback. A
// copy keeps the time it was read at, so one stored after a later copy
// (whose work was quicker) still sorts before it.
//
// What is on the pasteboard when the watcher starts is never captured;
// changes that come together before the watcher reads become one capture of
// the latest; a copy that comes while a change is read is read after it,
// and the change keeps what was read of it before; no change's content is
// captured twice or mixed with another's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/src/capture/capture.h"
#include "core/src/capture/change_reader.h"
#include "core/src/capture/clipboard.h"
#include "core/src/capture/pause.h"
#include "core/src/capture/suppression.h"
#include "core/src/database/db.h"
#include "core/src/history/file_identity.h"
#include "platform/include/pasteboard.h"

namespace tervo::watcher {

// How long the watcher waits for a wake before it reads the counter anyway.
inline constexpr std::chrono::milliseconds kPollInterval{500};
// The identity job gets at most this many of a files capture's paths.
inline constexpr std::size_t kIdentityPaths = 12;

using OnCopy = std::function<void(const capture::CaptureOutcome&)>;
// Starts the identity job for the given paths (the worker harness's gate
// decides whether it runs).
using IdentityStarter = std::function<file_preview::Pending(std::vector<std::string> paths)>;
using PdfRenderer = change_reader::PdfRenderer;

// One change as the watcher read it, waiting to be handed over.
struct ReadChange {
  std::optional<std::vector<std::string>> types;       // none: the pasteboard could not say
  std::optional<clipboard::ClipboardCapture> capture;  // none: nothing readable
  std::optional<change_reader::CopiedImage> image;     // or an image still to decode
  std::optional<platform::Bytes> preview;              // the object's preview, still to decode
  bool pdf_preview = false;                            // the object's preview is its PDF's first page, still to draw
  std::uint64_t drive_epoch = 0;
  std::optional<capture::Observed> observed;  // when and where the copy was read
  bool screened = false;                      // tested against the program's own writes
  // The bytes it holds, roughly: what a queue of read changes costs.
  std::size_t bytes() const;
  // The slow work left before it can be stored.
  enum class Work : std::uint8_t { None, Decode, Draw };
  Work work() const;
};

struct CaptureHandler {
  std::shared_ptr<platform::Pasteboard> pasteboard;
  std::shared_ptr<clipboard::ClipboardReader> reader;  // over the same pasteboard
  suppression::SharedSuppressionBuffer suppression;
  pause::PausedFlag paused;
  std::shared_ptr<capture::CaptureService> service;
  db::ConnectionRef writer;                                 // for the clipboard cursor
  std::shared_ptr<const OnCopy> on_copy;                    // optional
  std::shared_ptr<file_preview::DriveGrants> drive_grants;  // optional: epoch 0
  IdentityStarter start_identities;                         // empty: files get no identity job
  PdfRenderer render_pdf;                                   // empty: a PDF gets no preview

  // The two halves of a change. read() tests the pause and reads the
  // pasteboard; none when capture is paused or the reading failed (logged).
  // hand_over() drops the program's own writes, clears the clipboard cursor,
  // stores the capture and calls on_copy. Each half is its own failure
  // domain: an internal failure ends that change with an error line. The
  // halves may run on different threads, one change at a time each.
  std::optional<ReadChange> read() const;
  void hand_over(ReadChange change) const;
  // Whether the change is the program's own write (the stamp it matched is
  // used up). Tested once the content is known, before any slow work: a
  // stamp lives only a few seconds. A change tested before answers false.
  // An internal failure ends the change (logged): true.
  bool own_write(ReadChange& change) const;

 private:
  void clear_cursor() const;
  void deliver(ReadChange& change) const;
  bool screen(ReadChange& change) const;
};

// The key of what a capture holds, as the paste side stamps it.
std::string suppression_key(const clipboard::ClipboardCapture& capture);

// What the watch loop waits on: the pasteboard's change wake, a stop, or
// the end of its tick. Subscribes on construction; waits and stops may come
// from different threads.
class ChangeWaiter {
 public:
  enum class Woken : std::uint8_t { Change, Tick, Stop };

  explicit ChangeWaiter(platform::Pasteboard& pasteboard);
  ChangeWaiter(const ChangeWaiter&) = delete;
  ChangeWaiter& operator=(const ChangeWaiter&) = delete;

  // Blocks until a wake came since the last wait returned (any number of
  // them count once), stop() was called, or `tick` passed (no tick: only a
  // wake or a stop ends it); a stop wins.
  Woken wait(std::optional<std::chrono::milliseconds> tick);
  // Ends the current wait and every later one with Stop.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  platform::ChangeSubscription subscription_;
};

// The tick of a watcher over this pasteboard: none when it signals every
// change (the watcher then sleeps until one comes), else kPollInterval.
std::optional<std::chrono::milliseconds> watch_tick(const platform::Pasteboard& pasteboard);

// Hands read changes over on a thread of its own, in the order pushed, so
// that storing one copy never keeps the watcher from reading the next.
// Bounded: a push waits while the changes queued hold more than
// kMaxQueuedBytes (a single change is always taken).
class HandOverLane {
 public:
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;
  static constexpr std::size_t kMaxQueued = 256;

  HandOverLane(std::shared_ptr<const CaptureHandler> handler, const char* thread_name);
  // Hands over what is queued, then ends the thread.
  ~HandOverLane();
  HandOverLane(const HandOverLane&) = delete;
  HandOverLane& operator=(const HandOverLane&) = delete;

  void push(ReadChange change);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The loop's state: the last counter value seen and the last change whose
// content was handed over.
class WatchLoop {
 public:
  // Hands each change over on the thread that polls.
  explicit WatchLoop(CaptureHandler handler);
  // Hands each change over to `lane` when there is one, a change whose
  // image or preview is still to decode to `image_lane` and one whose PDF
  // page is still to draw to `pdf_lane` when there are (each must outlive
  // the loop); else on the thread that polls.
  WatchLoop(std::shared_ptr<const CaptureHandler> handler, HandOverLane* lane, HandOverLane* image_lane = nullptr,
            HandOverLane* pdf_lane = nullptr);
  // Reads the counter; when it moved from a baseline that is not 0, reads
  // the change and hands it over, unless the content read belongs to a
  // change already handed over (a copy that came while the previous one was
  // read). A copy that comes during the reading cuts it short: what was read
  // of the change before it is handed over as that change, and the copy is
  // read when the counter moves. Each change's content is handed over at
  // most once.
  void poll();
  // One round of the watcher thread: waits on the waiter, then polls once
  // unless stopped. Gives what ended the wait.
  ChangeWaiter::Woken step(ChangeWaiter& waiter, std::optional<std::chrono::milliseconds> tick);

  const std::shared_ptr<const CaptureHandler>& handler() const { return handler_; }

 private:
  std::shared_ptr<const CaptureHandler> handler_;
  HandOverLane* lane_ = nullptr;
  HandOverLane* image_lane_ = nullptr;
  HandOverLane* pdf_lane_ = nullptr;
  std::int64_t baseline_;
  std::int64_t handed_;
};

// Starts the detached watcher thread; failing to start it is fatal.
void spawn_clipboard_watcher(CaptureHandler handler);

// A watcher thread that can be stopped and joined, for tools and tests, with
// its hand-over lane. The baseline is read before the constructor returns.
class StoppableWatcher {
 public:
  // `tick`: as the pasteboard asks (watch_tick) when absent.
  explicit StoppableWatcher(CaptureHandler handler, std::optional<std::chrono::milliseconds> tick = std::nullopt);
  ~StoppableWatcher();
  // Ends the wait at once (a change being read is finished first), joins
  // the thread, and hands over what was read.
  void stop();

 private:
  ChangeWaiter waiter_;
  std::unique_ptr<HandOverLane> lane_;
  std::unique_ptr<HandOverLane> image_lane_;
  std::unique_ptr<HandOverLane> pdf_lane_;
  std::thread thread_;
};

}  // namespace tervo::watcher
