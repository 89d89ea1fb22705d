// Process-wide log facade shared by the engine and the core.
//
// Call sites name a target (the emitting module's path, such as
// "tervo_lib::capture" or "tervo_engine::regex") and a preformatted message.
// Records below the active level are dropped before the message is
// formatted. The core's logging module installs the filter and the sink
// (formatter + rotating file writer); until then every record is dropped.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tervo::log {

enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// Lowercase word of a level: "trace", "debug", "info", "warn", "error".
std::string_view level_word(Level level);

// A set of level directives, written as comma-separated items: a bare level
// ("warn") applies to every target; "prefix=level" applies to the targets
// that begin with prefix, the longest matching prefix winning. "off" admits
// nothing. Trace records never pass, whatever the directives say.
class Filter {
 public:
  // The application's filter at info level.
  Filter();
  // "warn,tervo_lib=<level>,renderer=<level>": the core and the front end at
  // `app_level`, every other target at warn.
  explicit Filter(Level app_level);

  static std::expected<Filter, std::string> parse(std::string_view directives);

  bool admits(Level level, std::string_view target) const;
  // The most verbose level any directive admits (never below debug).
  Level ceiling() const;
  // The directive text the filter was built from.
  const std::string& directives() const { return text_; }

 private:
  struct Raw {};
  explicit Filter(Raw) {}
  struct Directive {
    std::string target;  // empty for the default directive
    int level;           // records at this level and above pass; 5 = off
  };
  std::string text_;
  int default_level_ = 5;
  std::vector<Directive> by_target_;  // longest target first
};

using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Installs the sink (nullptr removes it). Records reach it with no lock of ours held.
void set_sink(Sink sink);
// Installs the sink only when none is installed yet; false when one already is.
bool try_set_sink(Sink sink);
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

#define TERVO_LOG(level, target, ...)                                                                                 \
  do {                                                                                                                \
    if (::tervo::log::enabled((level), (target))) ::tervo::log::write((level), (target), ::fmt::format(__VA_ARGS__)); \
  } while (0)

#define LOG_DEBUG(target, ...) TERVO_LOG(::tervo::log::Level::Debug, target, __VA_ARGS__)
#define LOG_INFO(target, ...) TERVO_LOG(::tervo::log::Level::Info, target, __VA_ARGS__)
#define LOG_WARN(target, ...) TERVO_LOG(::tervo::log::Level::Warn, target, __VA_ARGS__)
#define LOG_ERROR(target, ...) TERVO_LOG(::tervo::log::Level::Error, target, __VA_ARGS__)
