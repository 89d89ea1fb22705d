// The bodies of the IPC commands over stored items, collections and
// settings. Each checks its argument limits in the calling task, runs its
// database work on the blocking pool (reads on reader 1, changes through the
// backend on the write connection) and answers the result or a HostError.
// Collection changes broadcast the new list before they answer; deletes
// start the broadcast and answer at once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/src/database/db.h"
#include "core/src/history/backend.h"
#include "core/src/history/collections.h"
#include "core/src/history/dto.h"
#include "core/src/history/storage.h"
#include "core/src/services/attributions.h"
#include "core/src/settings/settings.h"
#include "core/src/util/host_error.h"
#include "shell/include/app.h"

namespace tervo::commands {

using DbRef = std::shared_ptr<db::Db>;
using BackendRef = std::shared_ptr<backend::Backend>;
using SettingsRef = std::shared_ptr<settings::SettingsStore>;
template <class T>
using Answer = std::expected<T, HostError>;

// ---- History reads (reader 1) ----

Answer<std::vector<dto::ClipboardItemDto>> storage_list(const DbRef& db, dto::HistoryQueryDto query);
Answer<std::int64_t> storage_count(const DbRef& db, dto::HistoryQueryDto query);
// Without a list filter the full shape; with one the list shape while the
// item still passes it. Null for no such item.
Answer<std::optional<dto::ClipboardItemDto>> storage_get(const DbRef& db, std::string id,
                                                         std::optional<dto::HistoryQueryDto> list_query);
Answer<std::vector<std::string>> storage_get_known_facet_values(const DbRef& db, std::string kind);
Answer<std::vector<storage::SourceAppSuggestion>> storage_get_source_app_suggestions(const DbRef& db);
// The names of the suggestions alone, in their order.
Answer<std::vector<std::string>> storage_get_known_source_apps(const DbRef& db);

// ---- Item changes (the write connection, through the backend) ----

Answer<void> storage_set_pinned(const BackendRef& backend, std::string id, bool pinned);
Answer<void> storage_set_manual_secret_flag(const BackendRef& backend, std::string id, bool flagged);
Answer<void> storage_set_text(const BackendRef& backend, std::string id, std::string text);
// At most 10000 ids; starts the collections broadcast after a success.
Answer<void> storage_delete(const shell::AppHandle& app, const BackendRef& backend, std::vector<std::string> ids);
// No filter (absent or null) clears the whole history (the empty filter) and
// then removes the database backups; a given filter, even the empty object,
// keeps them. A filter that is no object, names a key the history filter does
// not know, or names only keys that a clear ignores (`limit`, `offset`) or that
// leave it selecting everything is refused with invalid-argument and deletes
// nothing.
Answer<void> storage_clear(const shell::AppHandle& app, const BackendRef& backend, std::optional<json::Value> filter);
// The clear's filter read as above: nullopt for the whole history.
Answer<std::optional<dto::HistoryQueryDto>> clear_filter(const std::optional<json::Value>& filter);
// Asks for a file, writes the export there; the path as text, or null when
// the dialog was cancelled.
Answer<std::optional<std::string>> storage_export_history(const shell::AppHandle& app, const DbRef& db);

// ---- Collections ----

Answer<std::vector<dto::CollectionDto>> collections_list(const BackendRef& backend);
Answer<dto::CollectionDto> collections_create(const shell::AppHandle& app, const BackendRef& backend, std::string name);
Answer<void> collections_rename(const shell::AppHandle& app, const BackendRef& backend, std::string id,
                                std::string name);
Answer<void> collections_remove(const shell::AppHandle& app, const BackendRef& backend, std::string id);
// At most 1000 ids.
Answer<void> collections_reorder(const shell::AppHandle& app, const BackendRef& backend, std::vector<std::string> ids);
// Ids of at most 128 bytes; a null collection takes the item out.
Answer<void> collections_assign(const shell::AppHandle& app, const BackendRef& backend, std::string item_id,
                                std::optional<std::string> collection_id);

// ---- Settings and attributions ----

json::Value settings_get(const SettingsRef& settings, const std::string& key);
json::Object settings_get_all(const SettingsRef& settings);
Answer<void> settings_set(const SettingsRef& settings, std::string key, json::Value value);
Answer<dto::AttributionsDto> app_get_attributions();

}  // namespace tervo::commands
