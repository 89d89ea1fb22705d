// tervo-ipc: the core's IPC command contract driven from a script.
//
// Input, one JSON object per line:
//   {"label": "history", "cmd": "storage_get", "args": {"id": "01H..."}}
// "label" is the calling window (default "history"; the window is made when
// missing), "args" the payload (default {}); "bytes" instead of "args" sends
// its text as a raw-bytes payload.
//
// Output, one JSON object per line, in the order things happen:
//   {"call":1,"cmd":"storage_get","resolve":...}   or  ...,"reject":...}
//   {"event":"storage:item-added","payload":...}    (with "to":"<label>" when sent to one window)
//   {"call":2,"error":"..."}                        an input line that is not a call
//   {"exit":0}                                      the application exited; input ends there
//
// The core runs as the program assembles it (the setup sequence, the
// services, going live) over the headless shell and the memory platform,
// with launch at login kept in the data folder's "autostart" folder; a
// start that fails prints {"exit":101} and reads no input. The pasteboard
// watcher is not started: nothing is captured.
//
// Calls run one at a time: each call's answer, and the work it started, are
// awaited before the next line is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/memory/memory_pasteboard.h"
#include "platform/memory/memory_window_system.h"
#include "shell/headless/headless.h"

namespace tervo::ipc_tool {

struct Options {
  // The data folder; logs go to its "logs" folder. None: a temporary data
  // folder, removed at the end, and no logging.
  std::optional<std::filesystem::path> data_dir{};
  // A fixed time for every log line.
  std::optional<std::int64_t> now_ms{};
};

class Harness {
 public:
  using Output = std::function<void(const std::string& line)>;

  Harness(Options options, Output output);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Handles one input line; false once the application has exited.
  bool handle_line(std::string_view line);

  shell::headless::HeadlessApp& app() { return *app_; }
  platform::memory::MemoryPasteboard& pasteboard() { return *pasteboard_; }

 private:
  void print(const json::Value& value);
  void settle();
  Output output_;
  std::mutex output_mutex_;
  std::optional<std::filesystem::path> own_data_dir_;
  bool logging_ = false;
  std::shared_ptr<platform::memory::MemoryPasteboard> pasteboard_;
  std::shared_ptr<shell::headless::HeadlessApp> app_;
  std::optional<int> start_failure_;
  std::uint64_t calls_ = 0;
  bool exited_ = false;
};

// Reads the script from `in` and writes the output lines to `out`.
int run(std::istream& in, std::ostream& out, const Options& options);

}  // namespace tervo::ipc_tool
