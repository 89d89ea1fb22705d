/*
 * Decodes log records sent by the front end as JSON and writes them to the program's log. The
 * from_json functions check shape and types, render turns a decoded record into a level and a
 * message, and ingest passes that through the level filter. Texts are capped before they are
 * quoted, so the limit counts the sender's characters, not added escapes, and no escape is cut in
 * half.
 */
#include "core/src/logging/ingest.h"

#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"

namespace tervo::logging::ingest {

namespace {

// Spelled out because std::isspace depends on the locale and is undefined for negative char
// values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string render_scalar(const json::Value& value) {
  switch (value.type()) {
    case json::Type::Null:
      return "null";
    case json::Type::Bool:
      return value.as_bool() ? "true" : "false";
    case json::Type::String:
      return log::quote_value(cap_len(value.as_string()));
    default:
      // Of the remaining types only numbers arrive, since render skips arrays and objects.
      return json::dump(value);  // numbers in their shortest JSON form
  }
}

}  // namespace

json_decode::Result<WireErr> WireErr::from_json(const json::Value& value) {
  auto fields = json_decode::Fields::of(value, "WireErr");
  if (!fields) return std::unexpected(fields.error());
  // Filled in only after all three keys have decoded; the first failure returns its own error.
  WireErr out;
  auto cls = fields->optional<std::string>("class");
  if (!cls) return std::unexpected(cls.error());
  auto message = fields->optional<std::string>("message");
  if (!message) return std::unexpected(message.error());
  auto stack = fields->optional<std::string>("stack");
  if (!stack) return std::unexpected(stack.error());
  out.cls = std::move(*cls);
  out.message = std::move(*message);
  out.stack = std::move(*stack);
  return out;
}

json_decode::Result<LogWire> LogWire::from_json(const json::Value& value) {
  auto fields = json_decode::Fields::of(value, "LogWire");
  if (!fields) return std::unexpected(fields.error());
  LogWire out;
  auto name = fields->required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  // Any string passes here; render decides whether the word is a known level.
  auto level = fields->required<std::string>("level");
  if (!level) return std::unexpected(level.error());
  auto payload = fields->optional<json::Object>("payload");
  if (!payload) return std::unexpected(payload.error());
  auto err = fields->optional<WireErr>("err");
  if (!err) return std::unexpected(err.error());
  out.name = std::move(*name);
  out.level = std::move(*level);
  out.payload = std::move(*payload);
  out.err = std::move(*err);
  return out;
}

std::string cap_len(std::string_view text) {
  const std::size_t n = utf8::char_count(text);
  // An overlong text is replaced whole, with no part of it kept: 501 characters become
  // "<truncated, len=501>", while 500 pass unchanged.
  if (n > kMaxChars) return fmt::format("<truncated, len={}>", n);
  return std::string(text);
}

std::string trim_stack(std::string_view stack, bool host_error) {
  std::vector<std::string_view> lines;
  // The piece after the last line feed is added even when empty, so "a\n" gives two lines and an
  // empty stack gives one empty line.
  for (std::size_t start = 0;;) {
    const std::size_t end = stack.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(stack.substr(start));
      break;
    }
    lines.push_back(stack.substr(start, end - start));
    start = end + 1;
  }
  std::size_t first = 0;
  std::size_t count = kHostErrorStackLines;
  // Starting at the first frame leaves out what stands before it, such as the message that heads a
  // V8 stack. For "Error: x" followed by "  at f", first becomes 1; without such a line it stays
  // 0.
  if (!host_error) {
    count = kForeignStackLines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
      if (line.starts_with("at ")) {
        first = i;
        break;
      }
    }
  }
  std::string out;
  // A short stack ends the loop early: with 6 lines and first = 3, three lines are kept rather
  // than five.
  for (std::size_t i = first; i < lines.size() && i < first + count; ++i) {
    if (i > first) out += '\n';
    out += cap_len(lines[i]);
  }
  return out;
}

std::optional<std::pair<log::Level, std::string>> render(const LogWire& record) {
  log::Level level;
  if (record.level == "error") {
    level = log::Level::Error;
  } else if (record.level == "warn") {
    level = log::Level::Warn;
  } else if (record.level == "info") {
    level = log::Level::Info;
  } else if (record.level == "debug") {
    level = log::Level::Debug;
  } else {
    // An unknown level yields no line, and ingest then drops the record silently.
    return std::nullopt;
  }

  std::string message = log::quote_value(cap_len(record.name));
  auto part = [&message](std::string_view text) {
    message += ' ';
    message += text;
  };

  if (record.payload) {
    std::size_t looked = 0;
    for (const auto& [key, value] : *record.payload) {
      // Counts entries looked at, not entries printed, so skipped arrays and objects use up the
      // limit too and the loop stays bounded.
      if (looked == kMaxPayloadEntries) break;
      ++looked;
      if (value.is_array() || value.is_object()) continue;
      part(log::quote_value(cap_len(key)) + "=" + render_scalar(value));
    }
    // The excess is taken from the full size: 40 entries report "+8 more".
    if (record.payload->size() > kMaxPayloadEntries) {
      part("_truncated=" + log::quote_value(fmt::format("+{} more", record.payload->size() - kMaxPayloadEntries)));
    }
  }

  if (record.err) {
    const WireErr& err = *record.err;
    if (err.cls) part("cause=" + log::quote_value(cap_len(*err.cls)));
    // Errors of other classes keep their cause and stack but lose the message. "IpcDenied" keeps
    // its message, yet its stack is trimmed as a foreign one.
    const bool own = err.cls && (*err.cls == "HostError" || *err.cls == "IpcDenied");
    if (own && err.message) part("msg=" + log::quote_value(cap_len(*err.message)));
    if (err.stack) {
      const bool host_error = err.cls && *err.cls == "HostError";
      // The trimmed stack still holds line feeds, so it is quoted as a whole to keep the record on
      // one line.
      part("stack=" + log::quote_value(trim_stack(*err.stack, host_error)));
    }
  }
  return std::pair{level, std::move(message)};
}

void ingest(const LogWire& record) {
  auto line = render(record);
  if (!line) return;
  // The filter can be asked only now, because the level comes out of render.
  if (log::enabled(line->first, "renderer")) log::write(line->first, "renderer", line->second);
}

}  // namespace tervo::logging::ingest
