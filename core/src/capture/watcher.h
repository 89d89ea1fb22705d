// The pasteboard watcher: a thread "tervo-clipboard-watch" that polls the
// pasteboard's change counter every 500 ms and, when it moved, handles the
// change on that same thread (`CaptureHandler`): the change is read
// (change_reader.h), the program's own writes are dropped, the clipboard
// cursor is cleared, and the capture goes to the capture service and its
// outcome to the on-copy callback.
//
// What is on the pasteboard when the watcher starts is never captured;
// several changes within one interval become one capture of the latest.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// The loop's state: the last counter value seen. `poll` runs one round.
class WatchLoop {
 public:
  explicit WatchLoop(CaptureHandler handler);
  // Reads the counter; runs the handler when it moved from a baseline that
  // is not 0; the reading becomes the baseline either way.
  void poll();

 private:
  CaptureHandler handler_;
  std::int64_t baseline_;
};

// Starts the detached watcher thread; failing to start it is fatal.
void spawn_clipboard_watcher(CaptureHandler handler);

// A watcher thread that can be stopped and joined, for tools and tests.
class StoppableWatcher {
 public:
  StoppableWatcher(CaptureHandler handler, std::chrono::milliseconds interval = kPollInterval);
  ~StoppableWatcher();
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tervo::watcher
