/*
 * Keeps the settings in a map that starts from the defaults and takes over the table's valid rows,
 * and writes changes through to the table. A change in set passes validation, the comparison with
 * the current value, the table, the map and last the listeners, so a failure on the way leaves the
 * map and the listeners untouched. In set, write_mutex_ is taken before the values' or the
 * connection's lock. The free functions read single rows straight from a connection, past the map.
 */
#include "core/src/settings/settings.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/src/settings/settings_keys.h"
#include "core/src/util/json_decode.h"

namespace tervo::settings {
namespace {

constexpr const char* kSettingsLog = "tervo_lib::settings";
constexpr const char* kSelectRow = "SELECT value FROM settings WHERE key = ?";

// Reads every stored row into `values`, collecting the keys of the rows to
// delete. A failing query keeps what was read so far.
void overlay_rows(sqlite::Connection& conn, json::Object& values, std::vector<std::string>& to_delete) {
  auto stmt = conn.prepare("SELECT key, value FROM settings");
  if (!stmt) return;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) return;
    auto key = stmt->get_text(0);
    auto text = stmt->get_text(1);
    if (!key || !text) continue;
    json::Value* slot = values.find(*key);
    if (slot == nullptr) continue;  // another version's key, or an internal row
    auto parsed = json::parse(*text);
    if (!parsed) {
      LOG_WARN(kSettingsLog, "settings.unparseable-persisted-value key={}", log::quote_value(*key));
      // Only noted here, because the SELECT is still stepping through the same table; create
      // deletes the rows once overlay_rows has returned. The slot keeps its default.
      to_delete.push_back(std::move(*key));
      continue;
    }
    const auto spec = spec_for(*key);
    // The load rule is looser than the one in set: a string list over its item limit is kept, not
    // deleted.
    if (!spec || !spec->accepts_at_load(*key, *parsed)) {
      LOG_WARN(kSettingsLog, "settings.invalid-persisted-value key={}", log::quote_value(*key));
      to_delete.push_back(std::move(*key));
      continue;
    }
    *slot = std::move(*parsed);
  }
}

}  // namespace

std::shared_ptr<SettingsStore> SettingsStore::create(db::ConnectionRef write) {
  json::Object values = defaults();
  {
    auto conn = write->lock();
    std::vector<std::string> to_delete;
    overlay_rows(*conn, values, to_delete);
    // A failed delete is ignored: the map already holds the default, and the row is met again at
    // the next load.
    for (const auto& key : to_delete) (void)conn->execute("DELETE FROM settings WHERE key = ?", key);
  }
  return std::make_shared<SettingsStore>(std::move(write), std::move(values));
}

json::Value SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(values_mutex_);
  const json::Value* value = values_.find(key);
  return value ? *value : json::Value();
}

json::Object SettingsStore::all() const {
  std::lock_guard lock(values_mutex_);
  return values_;
}

std::expected<void, HostError> SettingsStore::set(std::string_view key, json::Value value) {
  const auto spec = spec_for(key);
  if (!spec) {
    return std::unexpected(
        HostError::invalid_argument(fmt::format("unknown settings key: {}", json_decode::short_prefix(key))));
  }
  if (auto checked = spec->check(key, value); !checked) return checked;
  {
    // Compare, write and update as one step, so two writes of one key cannot
    // leave the table and the map holding different values.
    std::lock_guard write_lock(write_mutex_);
    {
      // values_mutex_ is let go before the database write, so get and all do not wait for it and
      // return the old value until the map is updated.
      std::lock_guard lock(values_mutex_);
      const json::Value* current = values_.find(key);
      if (current != nullptr && *current == value) return {};
    }
    const std::string text = encode_value(value);
    {
      auto conn = conn_->lock();
      auto written = conn->execute("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", key, text);
      if (!written) return std::unexpected(sqlite::to_host_error(written.error()));
    }
    std::lock_guard lock(values_mutex_);
    values_.set(std::string(key), value);
  }
  std::vector<std::shared_ptr<const Listener>> listeners;
  {
    // The list is copied under its lock and called without it, so a listener may itself call
    // subscribe or set; one added meanwhile is not told of this change.
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  for (const auto& listener : listeners) (*listener)(key, value);
  return {};
}

void SettingsStore::subscribe(Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.push_back(std::make_shared<const Listener>(std::move(listener)));
}

sqlite::Result<std::optional<std::string>> read_row(sqlite::Connection& conn, std::string_view key) {
  auto stmt = conn.prepare_cached(kSelectRow);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, key); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // No row is a success holding an empty optional, which callers can tell from a failed read;
  // load_privacy depends on the difference.
  if (!*row) return std::optional<std::string>();
  auto text = stmt->get_text(0);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

std::optional<std::string> read_json(sqlite::Connection& conn, std::string_view key,
                                     std::optional<std::string> fallback) {
  auto row = read_row(conn, key);
  if (!row || !*row) return fallback;
  auto parsed = json::parse(**row);
  if (!parsed) return fallback;
  // A stored null is a value of its own: with the fallback "x" a row holding null gives none,
  // while a row holding 5 gives "x".
  if (parsed->is_null()) return std::nullopt;
  if (!parsed->is_string()) return fallback;
  return std::move(parsed->as_string());
}

bool read_json(sqlite::Connection& conn, std::string_view key, bool fallback) {
  auto row = read_row(conn, key);
  if (!row || !*row) return fallback;
  auto parsed = json::parse(**row);
  if (!parsed || !parsed->is_bool()) return fallback;
  return parsed->as_bool();
}

std::string encode_value(const json::Value& value) { return json::dump(value); }

}  // namespace tervo::settings
