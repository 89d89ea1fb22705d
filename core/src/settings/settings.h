// The settings store: the 24 keys with their defaults, overlaid with what the
// `settings` table holds, each change validated against its key's rule,
// written through to the table and then told to the listeners. Also the
// direct reader of one settings row for code that holds only a connection.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/src/database/db.h"
#include "core/src/database/sqlite.h"
#include "core/src/util/host_error.h"

namespace tervo::settings {

// Called after a change was stored, on the thread that made it, with no lock
// of the store held; may be called from several threads at once.
using Listener = std::function<void(std::string_view key, const json::Value& value)>;

class SettingsStore {
 public:
  // Loads the defaults, overlays the stored rows that pass their key's load
  // rule, and deletes (with a warning) the rows that do not parse or pass.
  // Rows of other keys are left alone. Never fails.
  static std::shared_ptr<SettingsStore> create(db::ConnectionRef write);

  // A copy of the key's value; null for a key outside the 24.
  json::Value get(std::string_view key) const;
  // A copy of the whole map, keys in the defaults' order.
  json::Object all() const;
  // Validates, writes through and tells the listeners. A value equal to the
  // current one (order-free JSON equality) writes nothing and tells no one.
  std::expected<void, HostError> set(std::string_view key, json::Value value);
  // Appends a listener; listeners are never removed.
  void subscribe(Listener listener);

  explicit SettingsStore(db::ConnectionRef write, json::Object values)
      : conn_(std::move(write)), values_(std::move(values)) {}

 private:
  db::ConnectionRef conn_;
  std::mutex write_mutex_;  // held by set() from its comparison to its update
  mutable std::mutex values_mutex_;
  json::Object values_;
  std::mutex listeners_mutex_;
  std::vector<std::shared_ptr<const Listener>> listeners_;
};

// The stored value of one settings row on a connection whose lock the caller
// holds, or `fallback` when there is no row, the database fails, or the text
// is not one JSON document of the wanted type. Two forms: optional text (JSON
// null gives none, not the fallback) and boolean. Logs nothing.
std::optional<std::string> read_json(sqlite::Connection& conn, std::string_view key,
                                     std::optional<std::string> fallback);
bool read_json(sqlite::Connection& conn, std::string_view key, bool fallback = true);
// A text fallback reads as the optional-text form, not as a boolean.
inline std::optional<std::string> read_json(sqlite::Connection& conn, std::string_view key, const char* fallback) {
  return read_json(conn, key, std::optional<std::string>(fallback));
}

// The stored text of one settings row: none when there is no row, the
// database's error when the read fails.
sqlite::Result<std::optional<std::string>> read_row(sqlite::Connection& conn, std::string_view key);

// A compact JSON text as the settings table stores it.
std::string encode_value(const json::Value& value);

}  // namespace tervo::settings
