/*
 * Connects the storage commands with the database, the backend, the settings store and the save
 * dialog. Arguments and shared handles are captured by lambdas that own them, and run_blocking
 * runs these while the caller waits for the answer. Name and length checks come before that step,
 * so a refused call takes no lock. Collection changes share one helper that broadcasts after a
 * success; delete and clear follow the same order by hand, and the other item changes broadcast
 * nothing here.
 */
#include "core/src/ipc/storage_commands.h"

#include <algorithm>

#include "base/log.h"
#include "core/src/database/snapshot.h"
#include "core/src/files/paths.h"
#include "core/src/files/save_panel.h"
#include "core/src/history/facets.h"
#include "core/src/history/history_export.h"
#include "core/src/ipc/commands.h"
#include "core/src/util/clock.h"
#include "core/src/util/utf8.h"

namespace tervo::commands {
namespace {

constexpr const char* kStorageCommandsLog = "tervo_lib::commands";

// Milliseconds since the epoch; 0 for a clock set before it.
std::int64_t wall_now() { return std::max<std::int64_t>(system_now_ms(), 0); }

// A collection change on the write connection, then the broadcast, then the
// answer; a failure answers at once and broadcasts nothing.
template <class T, class F>
Answer<T> change_collections(const shell::AppHandle& app, const BackendRef& backend, F work) {
  auto done = run_blocking(std::move(work));
  if (!done) return done;
  // The work's connection lock was local to its lambda, so the write connection is already free
  // when the broadcast starts.
  emit_collections(*app, backend);
  return done;
}

}  // namespace

// ---- History reads ----

Answer<std::vector<dto::ClipboardItemDto>> storage_list(const DbRef& db, dto::HistoryQueryDto query) {
  // The time is taken before the task is queued, so waiting for the pool does not shift the moment
  // the query is evaluated for.
  const std::int64_t now = wall_now();
  // Copied out now because the query is moved into the lambda below, while the log line still
  // needs this value.
  const std::optional<bool> pinned = query.pinned;
  auto rows = run_blocking([db, query = std::move(query), now] { return storage::list_history(*db, query, now); });
  if (rows) LOG_DEBUG(kStorageCommandsLog, "storage_list pinned={} -> {} rows", log::opt_value(pinned), rows->size());
  return rows;
}

Answer<std::int64_t> storage_count(const DbRef& db, dto::HistoryQueryDto query) {
  const std::int64_t now = wall_now();
  return run_blocking([db, query = std::move(query), now] { return storage::count_history(*db, query, now); });
}

Answer<std::optional<dto::ClipboardItemDto>> storage_get(const DbRef& db, std::string id,
                                                         std::optional<dto::HistoryQueryDto> list_query) {
  return run_blocking([db, id = std::move(id), list_query = std::move(list_query)] {
    // Unlike the list and the count, this reads the clock inside the task, at the time of the read
    // itself.
    return storage::read_item(*db, id, list_query, wall_now());
  });
}

Answer<std::vector<std::string>> storage_get_known_facet_values(const DbRef& db, std::string kind) {
  return run_blocking([db, kind = std::move(kind)] { return facets::known_facet_values(*db, kind); });
}

Answer<std::vector<storage::SourceAppSuggestion>> storage_get_source_app_suggestions(const DbRef& db) {
  return run_blocking([db] { return storage::known_source_apps(*db); });
}

Answer<std::vector<std::string>> storage_get_known_source_apps(const DbRef& db) {
  auto apps = storage_get_source_app_suggestions(db);
  // A failed lookup is passed on as it is; an empty suggestion list is a success with no names.
  if (!apps) return std::unexpected(std::move(apps.error()));
  std::vector<std::string> names;
  names.reserve(apps->size());
  for (auto& app : *apps) names.push_back(std::move(app.name));
  return names;
}

// ---- Item changes ----

Answer<void> storage_set_pinned(const BackendRef& backend, std::string id, bool pinned) {
  // The lambda owns the id and a reference to the backend, so neither depends on the caller's
  // arguments. The backend's result is the answer.
  return run_blocking([backend, id = std::move(id), pinned] { return backend->set_pinned(id, pinned); });
}

Answer<void> storage_set_manual_secret_flag(const BackendRef& backend, std::string id, bool flagged) {
  return run_blocking([backend, id = std::move(id), flagged] { return backend->set_manual_secret_flag(id, flagged); });
}

Answer<void> storage_set_text(const BackendRef& backend, std::string id, std::string text) {
  return run_blocking([backend, id = std::move(id), text = std::move(text)] { return backend->set_text(id, text); });
}

Answer<void> storage_delete(const shell::AppHandle& app, const BackendRef& backend, std::vector<std::string> ids) {
  // Checked before the ids are moved into the task, so an over-long list deletes nothing.
  if (auto ok = check_length("delete ids", ids.size(), kMaxDeleteIds); !ok) return ok;
  auto done = run_blocking([backend, ids = std::move(ids)] { return backend->delete_items(ids); });
  if (!done) return done;
  // The windows hear of the collections' new counts before the answer.
  emit_collections(*app, backend);
  return {};
}

Answer<std::optional<dto::HistoryQueryDto>> clear_filter(const std::optional<json::Value>& filter) {
  // Absent and null mean the same here. An empty object does not: it goes on and comes back as a
  // filter with a value, a difference storage_clear relies on.
  if (!filter || filter->is_null()) return std::nullopt;
  if (!filter->is_object()) {
    return std::unexpected(HostError::invalid_argument(
        fmt::format("the clear filter must be an object, not {}", json_decode::describe(*filter))));
  }
  const json::Object& keys = filter->as_object();
  // Unknown keys are refused before decoding, so a misspelt criterion cannot be ignored and widen
  // what gets deleted.
  for (const auto& [key, value] : keys) {
    if (!dto::is_query_key(key)) {
      return std::unexpected(HostError::invalid_argument(
          fmt::format("the clear filter has an unknown key {}", json_decode::quote_short(key))));
    }
  }
  auto decoded = dto::HistoryQueryDto::from_json(*filter);
  if (!decoded) return std::unexpected(HostError::invalid_argument(std::move(decoded.error())));
  // A clear ignores paging; a filter that names keys yet selects as the empty
  // one does is a malformed call, not a request to clear everything.
  if (!keys.empty() && dto::selects_everything(*decoded)) {
    return std::unexpected(
        HostError::invalid_argument("the clear filter names no criterion; send {} to clear every unpinned item"));
  }
  return std::optional<dto::HistoryQueryDto>(std::move(*decoded));
}

Answer<void> storage_clear(const shell::AppHandle& app, const BackendRef& backend,
                           std::optional<json::Value> raw_filter) {
  // The result has three cases: an error, success without a filter (the whole history), and
  // success with one.
  auto filter = clear_filter(raw_filter);
  if (!filter) return std::unexpected(std::move(filter.error()));
  // Decided by the missing filter, not by what the filter selects: null gives true, {} gives
  // false, although both clear with the same empty query.
  const bool whole_history = !filter->has_value();
  auto done =
      run_blocking([backend, filter = filter->value_or(dto::HistoryQueryDto{})] { return backend->clear(filter); });
  if (!done) return done;
  emit_collections(*app, backend);
  // Reached only after a successful clear, so a failed one keeps the backups that could still
  // restore the history.
  if (whole_history) {
    auto dir = paths::data_dir(*app);
    if (!dir) return std::unexpected(std::move(dir.error()));
    snapshot::delete_all(*dir);
  }
  return {};
}

Answer<std::optional<std::string>> storage_export_history(const shell::AppHandle& app, const DbRef& db) {
  // Resolved before the dialog opens, so a missing data directory is reported without first asking
  // the user for a file.
  auto dir = paths::data_dir(*app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  const std::string version = app->config().version;
  // Taken before the dialog, so the export carries the time of the command, however long the user
  // takes to choose a file.
  const std::int64_t exported_at = wall_now();
  // Captures the app strongly, which keeps it alive while the dialog is open.
  return run_blocking([app, db, dir = std::move(*dir), version, exported_at]() -> Answer<std::optional<std::string>> {
    const auto chosen = dialogs::save_file(*app, {"Export history", "tervo-history.json", "JSON", {"json"}});
    // Cancelling is a success with no path, not an error, and nothing is written.
    if (!chosen) return std::nullopt;
    auto written = storage::export_history_file(*db, dir, *chosen, exported_at, version);
    if (!written) return std::unexpected(std::move(written.error()));
    // A native path need not be valid UTF-8, so the answered text may differ from the real path;
    // use it for display, not to open the file again.
    return utf8::lossy(chosen->native());
  });
}

// ---- Collections ----

Answer<std::vector<dto::CollectionDto>> collections_list(const BackendRef& backend) {
  return run_blocking([backend] { return backend->list_collections(); });
}

Answer<dto::CollectionDto> collections_create(const shell::AppHandle& app, const BackendRef& backend,
                                              std::string name) {
  // The normalized name is what gets stored. A name that cannot be normalized is answered here,
  // before the pool or the write lock is involved.
  auto normalized = collections::normalize_name(name);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  return change_collections<dto::CollectionDto>(app, backend, [backend, name = std::move(*normalized)] {
    // The lock lasts to the end of the lambda, so the id, the timestamp and the insert all fall
    // under it.
    auto conn = backend->db().write->lock();
    const std::string id = backend->id_generator()();
    return collections::create(*conn, id, name, backend->clock()());
  });
}

Answer<void> collections_rename(const shell::AppHandle& app, const BackendRef& backend, std::string id,
                                std::string name) {
  // Same rule as for creating: the name is normalized first, and a refused one neither writes nor
  // broadcasts.
  auto normalized = collections::normalize_name(name);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  return change_collections<void>(app, backend, [backend, id = std::move(id), name = std::move(*normalized)] {
    auto conn = backend->db().write->lock();
    return collections::rename(*conn, id, name);
  });
}

Answer<void> collections_remove(const shell::AppHandle& app, const BackendRef& backend, std::string id) {
  return change_collections<void>(app, backend, [backend, id = std::move(id)] {
    auto conn = backend->db().write->lock();
    return collections::remove(*conn, id);
  });
}

Answer<void> collections_reorder(const shell::AppHandle& app, const BackendRef& backend, std::vector<std::string> ids) {
  // The list length is limited before the write connection is locked.
  if (auto ok = check_length("collection ids", ids.size(), kMaxCollectionIds); !ok) return ok;
  return change_collections<void>(app, backend, [backend, ids = std::move(ids)] {
    auto conn = backend->db().write->lock();
    return collections::reorder(*conn, ids);
  });
}

Answer<void> collections_assign(const shell::AppHandle& app, const BackendRef& backend, std::string item_id,
                                std::optional<std::string> collection_id) {
  // These limits count the bytes of each id; the collection id is checked only when there is one.
  if (auto ok = check_length("id", item_id.size(), kMaxIdBytes); !ok) return ok;
  if (collection_id) {
    if (auto ok = check_length("id", collection_id->size(), kMaxIdBytes); !ok) return ok;
  }
  return change_collections<void>(
      app, backend, [backend, item_id = std::move(item_id), collection_id = std::move(collection_id)] {
        const std::int64_t now = backend->clock()();
        // The view points into the lambda's own copy of the collection id, which outlives the
        // write below. No collection stays nullopt, and assign then takes the item out.
        const std::optional<std::string_view> target =
            collection_id ? std::optional<std::string_view>(*collection_id) : std::nullopt;
        // The connection comes from the write helper here, so this lambda must not lock the write
        // connection itself as its neighbours do.
        return write(*backend, item_id,
                     [&](sqlite::Connection& conn) { return collections::assign(conn, now, item_id, target); });
      });
}

// ---- Settings and attributions ----

json::Value settings_get(const SettingsRef& settings, const std::string& key) { return settings->get(key); }

// Reads answer directly from the store on the calling thread; only the change below goes through
// the pool.
json::Object settings_get_all(const SettingsRef& settings) { return settings->all(); }

Answer<void> settings_set(const SettingsRef& settings, std::string key, json::Value value) {
  return run_blocking([settings, key = std::move(key), value = std::move(value)] { return settings->set(key, value); });
}

Answer<dto::AttributionsDto> app_get_attributions() { return attributions::answer(attributions::process_cell()); }

}  // namespace tervo::commands
