// Logging start-up: the log folder, the rotating file, the level filter (with
// its run-time reload from the `debug.verboseLogs` setting) and the process-wide
// failure hook. Logging is best effort: when its start fails the program runs
// on without it, after one line on standard error.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "base/log.h"
#include "core/src/util/clock.h"

namespace tervo::logging {

// Finds the per-user log folder, or says why it cannot.
using LogDirResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

struct Subscriber;

// Kept by setup for the settings stage.
class LoggingHandle {
 public:
  LoggingHandle(std::optional<std::string> env_level, std::weak_ptr<Subscriber> subscriber)
      : env_level_(std::move(env_level)), subscriber_(std::move(subscriber)) {}

  // Recomputes the level (a valid TERVO_LOG_LEVEL always wins, else debug when
  // verbose, info when not) and swaps the filter for the very next record.
  // Does nothing once the logging it belongs to is gone.
  void apply(bool verbose) const;

  // TERVO_LOG_LEVEL as read at the start; absent when unset.
  const std::optional<std::string>& env_level() const { return env_level_; }

 private:
  std::optional<std::string> env_level_;
  std::weak_ptr<Subscriber> subscriber_;
};

// "warn,tervo_lib=<level>,renderer=<level>".
log::Filter filter_for(log::Level level);

// The level for a TERVO_LOG_LEVEL text ("debug", "info", "warn" or "error",
// exactly) and the verbose setting.
log::Level level_for(const std::optional<std::string>& env_level, bool verbose);

// Starts logging into the resolved folder (created owner-only when missing).
// Returns nothing when the start failed.
std::optional<LoggingHandle> init(const LogDirResolver& resolve_log_dir, Clock clock = system_clock());

// Replaces the process-wide failure hook once: an uncaught exception (or any
// other call of std::terminate) is logged as "process.panicked location=...
// msg=..." with the target "process" before the previous handler runs.
void install_panic_hook();

// Reports a broken invariant at the caller's location the same way, writes it
// to standard error and aborts the process.
[[noreturn]] void panic(std::string_view failure_text, std::source_location where = std::source_location::current());

}  // namespace tervo::logging
