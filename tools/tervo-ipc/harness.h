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

#include "core/src/logging/logging.h"
#include "shell/headless/headless.h"

namespace tervo::ipc_tool {

struct Options {
  // The data folder; logs go to its "logs" folder. None: no logging, and the
  // shell's path resolver fails.
  std::optional<std::filesystem::path> data_dir;
  // A fixed time for every log line.
  std::optional<std::int64_t> now_ms;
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

 private:
  void print(const json::Value& value);
  void settle();
  Output output_;
  std::mutex output_mutex_;
  std::optional<logging::LoggingHandle> logging_;
  std::shared_ptr<shell::headless::HeadlessApp> app_;
  std::uint64_t calls_ = 0;
  bool exited_ = false;
};

// Reads the script from `in` and writes the output lines to `out`.
int run(std::istream& in, std::ostream& out, const Options& options);

}  // namespace tervo::ipc_tool
