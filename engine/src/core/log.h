// Process-wide log facade shared by the engine and the core.
//
// Call sites name a target (the emitting module's path, such as
// "tervo_lib::capture" or "tervo_engine::regex") and a preformatted message.
// Records below the active level are dropped before the message is
// formatted. The core's logging module installs the filter and the sink
// (formatter + rotating file writer); until then every record is dropped.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tervo::log {

enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// Decides which records pass: records whose target starts with "tervo_lib"
// and records with the target "renderer" pass at `app_level` and above;
// every other target passes at warn and above.
struct Filter {
  Level app_level = Level::Info;
  bool admits(Level level, std::string_view target) const;
  // The most verbose level any directive admits.
  Level ceiling() const { return app_level < Level::Warn ? app_level : Level::Warn; }
};

using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Installs the sink (nullptr removes it). Records reach it with no lock of ours held.
void set_sink(Sink sink);
// Swaps the filter; takes effect for the very next record.
void set_filter(Filter filter);
Filter current_filter();

// Fast pre-check against the level ceiling, then the filter proper.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// Renders a value for a log message: unchanged when non-empty and made only of
// ASCII letters, digits and + - . / : @ _; otherwise a JSON string literal.
std::string quote_value(std::string_view text);
// true / false / null.
std::string opt_value(std::optional<bool> value);
// null, or quote_value(text).
std::string opt_text(const std::optional<std::string>& text);

}  // namespace tervo::log

#define TERVO_LOG(level, target, ...)                                  \
  do {                                                                 \
    if (::tervo::log::enabled((level), (target)))                      \
      ::tervo::log::write((level), (target), ::fmt::format(__VA_ARGS__)); \
  } while (0)

#define LOG_DEBUG(target, ...) TERVO_LOG(::tervo::log::Level::Debug, target, __VA_ARGS__)
#define LOG_INFO(target, ...) TERVO_LOG(::tervo::log::Level::Info, target, __VA_ARGS__)
#define LOG_WARN(target, ...) TERVO_LOG(::tervo::log::Level::Warn, target, __VA_ARGS__)
#define LOG_ERROR(target, ...) TERVO_LOG(::tervo::log::Level::Error, target, __VA_ARGS__)
