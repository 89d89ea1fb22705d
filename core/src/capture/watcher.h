// The pasteboard watcher: a thread "tervo-clipboard-watch" that waits for
// the pasteboard's change wake (or its 500 ms tick, for a pasteboard that
// does not signal), reads the change counter once and, when it moved,
// handles the change on that same thread (`CaptureHandler`): the change is
// read (change_reader.h), the program's own writes are dropped, the
// clipboard cursor is cleared, and the capture goes to the capture service
// and its outcome to the on-copy callback.
//
// What is on the pasteboard when the watcher starts is never captured;
// changes that come together, or while one is handled, become one capture of
// the latest.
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

struct CaptureHandler {
  std::shared_ptr<platform::Pasteboard> pasteboard;
  std::shared_ptr<clipboard::ClipboardReader> reader;  // over the same pasteboard
  suppression::SharedSuppressionBuffer suppression;
  pause::PausedFlag paused;
  std::shared_ptr<capture::CaptureService> service;
  db::ConnectionRef writer;                   // for the clipboard cursor
  std::shared_ptr<const OnCopy> on_copy;      // optional
  std::shared_ptr<file_preview::DriveGrants> drive_grants;  // optional: epoch 0
  IdentityStarter start_identities;           // empty: files get no identity job
  PdfRenderer render_pdf;                     // empty: a PDF gets no preview

  // Reads one change and hands it over. An internal failure anywhere after
  // the pause test ends this change with an error line; the next change is
  // read as usual.
  void on_clipboard_change();

 private:
  void clear_cursor();
  void handle(std::uint64_t drive_epoch);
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
  // them count once), stop() was called, or `tick` passed; a stop wins.
  Woken wait(std::chrono::milliseconds tick);
  // Ends the current wait and every later one with Stop.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  platform::ChangeSubscription subscription_;
};

// The loop's state: the last counter value seen.
class WatchLoop {
 public:
  explicit WatchLoop(CaptureHandler handler);
  // Reads the counter; runs the handler when it moved from a baseline that
  // is not 0; the reading becomes the baseline either way.
  void poll();
  // One round of the watcher thread: waits on the waiter, then polls once
  // unless stopped. Gives what ended the wait.
  ChangeWaiter::Woken step(ChangeWaiter& waiter, std::chrono::milliseconds tick);

 private:
  CaptureHandler handler_;
  std::int64_t baseline_;
};

// Starts the detached watcher thread; failing to start it is fatal.
void spawn_clipboard_watcher(CaptureHandler handler);

// A watcher thread that can be stopped and joined, for tools and tests. The
// baseline is read before the constructor returns.
class StoppableWatcher {
 public:
  StoppableWatcher(CaptureHandler handler, std::chrono::milliseconds tick = kPollInterval);
  ~StoppableWatcher();
  // Ends the wait at once (a change being handled is finished first) and
  // joins the thread.
  void stop();

 private:
  ChangeWaiter waiter_;
  std::thread thread_;
};

}  // namespace tervo::watcher
