// Front-end log records (the IPC command log_write) written into the
// program's own log under the target "renderer", one bounded line each.
//
// Every text copied from the page is capped at 500 characters and rendered
// through quote_value, names and payload keys included, so a page can neither
// grow a line without bound nor forge a line or a field. Error messages are
// kept only for errors of the core's own commands.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "core/src/util/json_decode.h"

namespace tervo::logging::ingest {

inline constexpr std::size_t kMaxChars = 500;
inline constexpr std::size_t kMaxPayloadEntries = 32;
inline constexpr std::size_t kHostErrorStackLines = 6;
inline constexpr std::size_t kForeignStackLines = 5;

// An error attached to a record; each key may be missing or null.
struct WireErr {
  std::optional<std::string> cls;  // "class"
  std::optional<std::string> message;
  std::optional<std::string> stack;
  static json_decode::Result<WireErr> from_json(const json::Value& value);
};

struct LogWire {
  std::string name;
  std::string level;  // "error", "warn", "info" or "debug"
  std::optional<json::Object> payload;
  std::optional<WireErr> err;
  static json_decode::Result<LogWire> from_json(const json::Value& value);
};

// "<truncated, len=N>" for a text of more than 500 characters (Unicode scalar
// values), else the text.
std::string cap_len(std::string_view text);

// The kept stack lines, each capped, joined with line feeds: the first 6 for
// a "HostError"; otherwise 5 from the first line that begins with "at "
// after its indentation (the first 5 when none does).
std::string trim_stack(std::string_view stack, bool host_error);

// The record's level and message; none when the level word is not one of the four.
std::optional<std::pair<log::Level, std::string>> render(const LogWire& record);

// Writes the record's line (through the level filter).
void ingest(const LogWire& record);

}  // namespace tervo::logging::ingest
