/*
 * Holds the process-wide sink and filter behind one reader-writer lock, plus an atomic level
 * ceiling that rejects most verbose records without locking. Both setters refresh the ceiling
 * while holding the lock. Writing tests the filter again, because the configuration may change
 * after the enabled check.
 */
#include "engine/src/core/log.h"

#include <mutex>
#include <shared_mutex>

namespace tervo::log {
namespace {

struct State {
  std::shared_mutex mutex;
  Sink sink;
  Filter filter;
};

State& state() {
  // Built on first use, so logging from another file's static initialiser finds it ready.
  static State s;
  return s;
}

// Nothing passes until a sink is installed.
std::atomic<int> g_ceiling{static_cast<int>(Level::Error) + 1};

// The name must end there or continue with "::", so "tervo_lib::capture" belongs to the app and
// "tervo_library" does not.
bool starts_with_app(std::string_view target) {
  constexpr std::string_view app = "tervo_lib";
  if (target.substr(0, app.size()) != app) return false;
  return target.size() == app.size() || target.substr(app.size(), 2) == "::";
}

// Callers hold the exclusive lock. Relaxed order suffices because the ceiling is a quick hint; the
// lock protects the real settings.
void update_ceiling(const State& s) {
  g_ceiling.store(s.sink ? static_cast<int>(s.filter.ceiling()) : static_cast<int>(Level::Error) + 1,
                  std::memory_order_relaxed);
}

bool plain_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '_';
}

}  // namespace

bool Filter::admits(Level level, std::string_view target) const {
  // Trace is refused even when `app_level` is Trace.
  if (level == Level::Trace) return false;
  if (starts_with_app(target) || target == "renderer") return level >= app_level;
  return level >= Level::Warn;
}

void set_sink(Sink sink) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.sink = std::move(sink);
  update_ceiling(s);
}

void set_filter(Filter filter) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.filter = filter;
  update_ceiling(s);
}

Filter current_filter() {
  auto& s = state();
  std::shared_lock lock(s.mutex);
  return s.filter;
}

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) < g_ceiling.load(std::memory_order_relaxed)) return false;
  auto& s = state();
  std::shared_lock lock(s.mutex);
  return s.sink && s.filter.admits(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  Sink sink;
  {
    auto& s = state();
    std::shared_lock lock(s.mutex);
    if (!s.sink || !s.filter.admits(level, target)) return;
    // Copied so that the call runs unlocked and a sink may itself log or replace the sink without
    // deadlock. A call under way can therefore still reach the old sink after set_sink returns.
    sink = s.sink;
  }
  sink(level, target, message);
}

std::string quote_value(std::string_view text) {
  // Empty text is quoted too, so it shows up as "" in the message.
  bool plain = !text.empty();
  for (unsigned char c : text) {
    if (!plain_byte(c)) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string opt_value(std::optional<bool> value) {
  if (!value) return "null";
  return *value ? "true" : "false";
}

std::string opt_text(const std::optional<std::string>& text) {
  return text ? quote_value(*text) : std::string("null");
}

}  // namespace tervo::log
