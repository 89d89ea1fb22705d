/*
 * Connects the program's log calls to a rotating file and sends fatal failures there before the
 * process dies. Setup prepares the folder, opens the writer, installs a sink that owns the
 * Subscriber, then sets the level and the terminate hook. The returned handle holds only a weak
 * reference and can change the level later. Trouble inside logging itself is printed to stderr,
 * since logging it would lead back into the same sink.
 */
#include "core/src/logging/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/src/logging/format.h"
#include "core/src/logging/writer.h"

namespace tervo::logging {

// The file output: every record that passes the filter becomes one line.
struct Subscriber {
  Subscriber(format::TervoFormat f, writer::RotatingMakeWriter w) : format(std::move(f)), out(std::move(w)) {}

  void on_record(log::Level level, std::string_view target, std::string_view message) const {
    // Each thread formats into a buffer of its own, reused record after record.
    thread_local std::string line;
    line.clear();
    // Formatting can throw, for instance when memory runs out. Catching it here keeps a log call
    // from failing its caller, at the cost of that one record.
    try {
      // The name "message" makes the collector take the text unquoted as the body. The span points
      // at this local, so it is valid only during the call.
      const format::Field message_field{"message", message};
      format.format(format::Record{level, target, {&message_field, 1}}, line);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tervo: log record dropped: %s\n", e.what());
      line.clear();
      return;
    }
    if (auto written = out.write_line(line); !written) {
      std::fprintf(stderr, "tervo: log write failed: %s\n", written.error().message().c_str());
    }
    line.clear();
  }

  format::TervoFormat format;
  writer::RotatingMakeWriter out;
};

namespace {

constexpr std::string_view kPanicTarget = "process";

// Guards against a second installation and also tells panic whether failures should be logged.
std::atomic<bool> g_hook_installed{false};
std::terminate_handler g_previous_handler = nullptr;

void log_failure(std::string_view location, std::string_view failure_text) {
  if (!log::enabled(log::Level::Error, kPanicTarget)) return;
  log::write(log::Level::Error, kPanicTarget, format::panic_message(location, failure_text));
}

[[noreturn]] void on_terminate() {
  // Kept when there is no current exception, when its type is not handled below, or when a thrown
  // C string is null.
  std::string text = "<non-string panic>";
  if (auto failure = std::current_exception()) {
    try {
      // Rethrowing is how the handler finds out the type of the exception.
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (const std::string& s) {
      text = s;
    } catch (const char* s) {
      if (s) text = s;
    } catch (...) {
    }
  }
  // An uncaught exception carries no source location.
  log_failure("unknown", text);
  // The earlier handler runs after the failure is logged. The abort covers one that returns, since
  // a terminate handler must not.
  if (g_previous_handler) g_previous_handler();
  std::abort();
}

}  // namespace

log::Filter filter_for(log::Level level) { return log::Filter(level); }

log::Level level_for(const std::optional<std::string>& env_level, bool verbose) {
  // A recognised environment word overrides the setting: with "warn", verbose changes nothing.
  // Other words, including "WARN", fall through to the setting.
  if (env_level) {
    if (*env_level == "debug") return log::Level::Debug;
    if (*env_level == "info") return log::Level::Info;
    if (*env_level == "warn") return log::Level::Warn;
    if (*env_level == "error") return log::Level::Error;
  }
  return verbose ? log::Level::Debug : log::Level::Info;
}

void LoggingHandle::apply(bool verbose) const {
  auto filter = filter_for(level_for(env_level_, verbose));
  // With the subscriber gone, the process-wide filter is not this handle's to change.
  if (subscriber_.expired()) return;
  log::set_filter(std::move(filter));
}

std::optional<LoggingHandle> init(const LogDirResolver& resolve_log_dir, Clock clock) {
  const auto folder = resolve_log_dir();
  if (!folder) {
    std::fprintf(stderr, "tervo: application log folder unavailable: %s\n", folder.error().c_str());
    return std::nullopt;
  }

  std::optional<std::string> env_level;
  // Read once and kept in the handle, so later calls to apply decide by the same word.
  if (const char* env = std::getenv("TERVO_LOG_LEVEL")) env_level = env;

  if (auto made = writer::create_private_folder(*folder); !made) {
    std::fprintf(stderr, "tervo: logging init failed: %s\n", made.error().message().c_str());
    return std::nullopt;
  }
  // O_NOFOLLOW refuses a symbolic link as the last path component. Changing the mode through the
  // descriptor affects the folder that was opened, even if the path is replaced meanwhile.
  const int folder_fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const bool restricted = folder_fd >= 0 && ::fchmod(folder_fd, 0700) == 0;
  if (folder_fd >= 0) ::close(folder_fd);
  if (!restricted) {
    std::fprintf(stderr, "perms: restrict failed for %s: %s\n", folder->filename().c_str(),
                 std::error_code(errno, std::generic_category()).message().c_str());
  }
  // The clock is not moved here because the formatter still needs it below.
  auto opened = writer::RotatingWriter::open(*folder, clock);
  if (!opened) {
    std::fprintf(stderr, "tervo: logging init failed: %s\n", opened.error().message().c_str());
    return std::nullopt;
  }

  auto subscriber = std::make_shared<Subscriber>(format::TervoFormat(std::move(clock)),
                                                 writer::RotatingMakeWriter(std::move(*opened)));
  // Init's own shared pointer ends on return, so the copy captured by the sink is what keeps the
  // subscriber alive for the handle.
  const std::weak_ptr<Subscriber> weak = subscriber;
  const bool installed =
      log::try_set_sink([subscriber](log::Level level, std::string_view target, std::string_view message) {
        subscriber->on_record(level, target, message);
      });
  if (installed) {
    // Verbose is false because the settings are not loaded yet; apply brings in the stored choice
    // later.
    log::set_filter(filter_for(level_for(env_level, false)));
  } else {
    std::fprintf(stderr, "tervo: the process-wide log default was already set: a log sink is already installed\n");
  }
  install_panic_hook();
  return LoggingHandle(std::move(env_level), weak);
}

void install_panic_hook() {
  bool expected = false;
  // Only the first caller gets past this. A second set_terminate would return on_terminate as the
  // previous handler, which would then call itself without end.
  if (!g_hook_installed.compare_exchange_strong(expected, true)) return;
  g_previous_handler = std::set_terminate(on_terminate);
}

void panic(std::string_view failure_text, std::source_location where) {
  const auto location = std::string(where.file_name()) + ":" + std::to_string(where.line());
  if (g_hook_installed.load()) log_failure(location, failure_text);
  // The text is a view without a guaranteed terminator, so its length is passed to the format.
  std::fprintf(stderr, "tervo: panicked at %s:\n%.*s\n", location.c_str(), static_cast<int>(failure_text.size()),
               failure_text.data());
  // std::abort does not run the terminate handler, so the failure is not logged twice.
  std::abort();
}

}  // namespace tervo::logging
