/*
 * Filters log records by level and target and passes the admitted ones to a single process-wide
 * sink. The sink and the filter live in one shared state behind a reader/writer lock, and each
 * change to either also refreshes an atomic ceiling. A record is first compared with that ceiling
 * without locking, then checked against the filter under a shared lock, and finally delivered with
 * no lock held. Filters are built from comma-separated directive text, and a few helpers turn
 * values into text that is quoted where needed.
 */
#include "base/log.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tervo::log {
namespace {

// One above the highest level, so no record's level reaches it; it serves both as the "off"
// threshold and as the ceiling while no sink is set.
constexpr int kOff = static_cast<int>(Level::Error) + 1;

struct State {
  std::shared_mutex mutex;
  std::shared_ptr<const Sink> sink;  // shared, so a record copies a pointer, not the function
  Filter filter;
};

State& state() {
  // Built on first use, so logging from another file's static initialiser doesn't depend on
  // initialisation order.
  static State s;
  return s;
}

// Records below this level are dropped before their message is formatted.
// Nothing passes until a sink is installed.
std::atomic<int> g_ceiling{kOff};

// Callers hold the mutex exclusively. Relaxed order is enough because the ceiling only screens
// records out early; the exact decision is made again under the lock.
void update_ceiling(const State& s) {
  g_ceiling.store(s.sink ? static_cast<int>(s.filter.ceiling()) : kOff, std::memory_order_relaxed);
}

bool plain_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '/' || c == ':' || c == '@' || c == '_';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int> parse_level(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "trace") return static_cast<int>(Level::Trace);
  if (lower == "debug") return static_cast<int>(Level::Debug);
  if (lower == "info") return static_cast<int>(Level::Info);
  if (lower == "warn") return static_cast<int>(Level::Warn);
  if (lower == "error") return static_cast<int>(Level::Error);
  if (lower == "off") return kOff;
  return std::nullopt;
}

}  // namespace

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Trace:
      return "trace";
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warn";
    case Level::Error:
      return "error";
  }
  return "off";
}

Filter::Filter() : Filter(Level::Info) {}

// For Info the text becomes "warn,tervo_lib=info,renderer=info", so targets outside those two
// prefixes still need Warn.
Filter::Filter(Level app_level) {
  const auto word = level_word(app_level);
  // Always well-formed, so the parse cannot fail.
  *this = *parse(fmt::format("warn,tervo_lib={},renderer={}", word, word));
}

std::expected<Filter, std::string> Filter::parse(std::string_view directives) {
  // The Raw tag matters: the default constructor itself goes through parse and would recurse
  // without end.
  Filter f{Raw{}};
  f.text_ = std::string(directives);
  std::string_view rest = directives;
  while (true) {
    const auto comma = rest.find(',');
    const auto item = trim(rest.substr(0, comma));
    // Blank items are skipped, so empty text or a trailing comma is accepted.
    if (!item.empty()) {
      const auto eq = item.find('=');
      const auto level = parse_level(trim(eq == std::string_view::npos ? item : item.substr(eq + 1)));
      if (!level) return std::unexpected(fmt::format("invalid filter directive `{}`", item));
      if (eq == std::string_view::npos) {
        f.default_level_ = *level;
      } else {
        const auto target = trim(item.substr(0, eq));
        if (target.empty()) return std::unexpected(fmt::format("invalid filter directive `{}`", item));
        auto same = std::find_if(f.by_target_.begin(), f.by_target_.end(),
                                 [&](const Directive& d) { return d.target == target; });
        if (same != f.by_target_.end()) {
          // A repeated target keeps one entry, and its last level wins.
          same->level = *level;
        } else {
          f.by_target_.push_back({std::string(target), *level});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Longest target first, so that the first prefix match in admits is the most specific. With
  // "net=warn,net/http=debug", the target "net/http" meets its debug entry before the shorter one.
  std::stable_sort(f.by_target_.begin(), f.by_target_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return f;
}

bool Filter::admits(Level level, std::string_view target) const {
  // Trace is refused even where a directive says "trace", which therefore acts like "debug".
  if (level == Level::Trace) return false;
  const int l = static_cast<int>(level);
  for (const auto& d : by_target_) {
    // A plain prefix test with no separator check: "net" also covers "network".
    if (target.starts_with(d.target)) return l >= d.level;
  }
  return l >= default_level_;
}

// The lowest threshold any target could have, raised to at least Debug since admits refuses Trace.
// If everything is off, kOff passes through as a Level without a name.
Level Filter::ceiling() const {
  int most = default_level_;
  for (const auto& d : by_target_) most = std::min(most, d.level);
  return static_cast<Level>(std::max(most, static_cast<int>(Level::Debug)));
}

// An empty sink uninstalls the current one. A write that has already copied the old pointer may
// still call the old sink after this returns.
void set_sink(Sink sink) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.sink = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  update_ceiling(s);
}

// Test and installation share one exclusive lock, so two racing callers can't both install a sink.
bool try_set_sink(Sink sink) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  if (s.sink) return false;
  if (sink) s.sink = std::make_shared<const Sink>(std::move(sink));
  update_ceiling(s);
  return true;
}

void set_filter(Filter filter) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.filter = std::move(filter);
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
  // This copy keeps the sink alive after the lock is released. Calling it unlocked lets a sink log
  // or change the filter itself without deadlock, but also means several threads may be inside it
  // at once.
  std::shared_ptr<const Sink> sink;
  {
    auto& s = state();
    std::shared_lock lock(s.mutex);
    if (!s.sink || !s.filter.admits(level, target)) return;
    sink = s.sink;
  }
  (*sink)(level, target, message);
}

std::string quote_value(std::string_view text) {
  // Empty text is quoted too, so it shows as "" and not as nothing.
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
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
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

std::string opt_text(const std::optional<std::string>& text) { return text ? quote_value(*text) : std::string("null"); }

}  // namespace tervo::log
