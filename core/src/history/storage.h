// The read side of the items table: the item record as read (`ItemRow`), its
// one conversion into the transfer object, the three column sets in which an
// item is read (list shape, full shape, full shape without the rich-text
// alternatives), the single-item reads, the history list and count, and the
// known source applications.
//
// Functions taking a `sqlite::Connection&` run on a connection whose mutex the
// caller holds. Those taking a `db::Db` lock the connection that serves them:
// reader 1 for history lists, counts, single-item reads and source
// applications; reader 2 for file previews and image-path lookups.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/database/db.h"
#include "core/src/database/sqlite.h"
#include "core/src/history/dto.h"
#include "core/src/util/host_error.h"

namespace tervo::storage {

// A text longer than this many characters is cut to it in the list shape and
// gets a stored preview of that length.
inline constexpr std::size_t kPreviewChars = 20000;
// A text longer than this many characters is not classified; a text item's
// length above it makes it `oversized`.
inline constexpr std::size_t kClassifyMaxChars = 786432;

// Where a copy came from; each member optional (columns source_app_name,
// source_app_key, source_window_title, source_url).
struct SourceInfo {
  std::optional<std::string> app_name;
  std::optional<std::string> app_key;
  std::optional<std::string> window_title;
  std::optional<std::string> url;

  friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

// The identity recorded at capture for one copied path: {"ino": n}.
struct FileIdentity {
  std::uint64_t ino = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The columns of one items row as read, one member per column.
struct ItemRow {
  std::string id;
  std::string kind;
  std::optional<std::string> source_app_name;
  std::optional<std::string> source_app_key;
  std::optional<std::string> source_window_title;
  std::optional<std::string> source_url;
  std::int64_t captured_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t pinned = 0;
  std::optional<std::string> text_content;
  std::optional<std::int64_t> full_text_length;  // list shape only
  std::optional<std::string> text_alt_html;
  std::optional<std::string> text_alt_rtf;
  std::int64_t manual_secret = 0;
  std::optional<std::string> formats_json;
  std::optional<std::string> entities_json;
  std::optional<std::string> engine_version;
  std::optional<std::string> parent_id;
  std::optional<std::string> image_mime;
  std::optional<std::int64_t> image_width;
  std::optional<std::int64_t> image_height;
  std::optional<std::int64_t> image_byte_size;
  std::optional<std::string> files_paths_json;
  std::optional<std::string> object_text_uti;
  std::optional<std::string> object_label_uti;
  std::optional<std::string> collection_id;
  std::optional<std::string> source_file_name;
};

// The one conversion of a row into the transfer object. Never fails:
// unreadable stored JSON gives empty lists, an unknown kind is logged and
// delivered as a files item.
dto::ClipboardItemDto row_to_dto(ItemRow row);

// The stored entities with their spans turned from byte offsets into UTF-16
// units of `text` (the delivered text). Anything unreadable gives an empty
// list; every entity is delivered as stored otherwise.
std::vector<engine::Entity> entities_for_dto(const std::optional<std::string>& entities_json, std::string_view text);

// A stored JSON list of texts; anything else (null included) gives an empty list.
std::vector<std::string> parse_string_array(const std::optional<std::string>& json_text);

// The list-shape select list (25 columns): the text cut to its first 20000
// characters, and its byte length when that exceeds 20000 bytes.
extern const std::string_view LIST_COLUMNS;
// The full select list (26 columns), alternatives included.
extern const std::string_view GET_COLUMNS;
// GET_COLUMNS with NULL in place of the two alternatives.
extern const std::string_view GET_COLUMNS_WITHOUT_ALTERNATES;

// One result row of a LIST_COLUMNS / GET_COLUMNS statement as the item; a
// column of the wrong type fails with storage-error.
std::expected<dto::ClipboardItemDto, HostError> map_list_row(const sqlite::Statement& row);
std::expected<dto::ClipboardItemDto, HostError> map_get_row(const sqlite::Statement& row);

using ItemRead = std::expected<std::optional<dto::ClipboardItemDto>, HostError>;

// One item by id in list shape / full shape / full shape without the
// alternatives; nothing when no row has that id.
ItemRead get_list_shape(sqlite::Connection& conn, std::string_view id);
ItemRead get(sqlite::Connection& conn, std::string_view id);
ItemRead get_without_alternates(sqlite::Connection& conn, std::string_view id);

// The file-list columns of a files item.
struct FilesRow {
  std::vector<std::string> paths;
  std::vector<std::optional<FileIdentity>> identities;
  SourceInfo source;

  friend bool operator==(const FilesRow&, const FilesRow&) = default;
};
// Nothing when no files item has that id.
std::expected<std::optional<FilesRow>, HostError> files_row_for(sqlite::Connection& conn, std::string_view id);

// The id of the newest item; nothing when the table is empty.
std::expected<std::optional<std::string>, HostError> most_recent_id(sqlite::Connection& conn);

// The stored image_path of an item, or nothing when there is no such item or
// its image_path is NULL.
std::expected<std::optional<std::string>, HostError> image_path_for(sqlite::Connection& conn, std::string_view id);

// Runs a cached statement whose one parameter is an item id and steps to its
// first row: the statement standing on that row, or nothing when there is
// none. Every SQLite failure is storage-error.
std::expected<std::optional<sqlite::Statement>, HostError> row_for_id(sqlite::Connection& conn, std::string_view sql,
                                                                      std::string_view id);

// The first column of the first row of a cached statement bound with `args`
// (T: std::string, std::int64_t or an optional of those); nothing when there
// is no row. Every SQLite failure is storage-error.
template <class T, class... Args>
std::expected<std::optional<T>, HostError> first_value(sqlite::Connection& conn, std::string_view sql,
                                                       const Args&... args) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(sqlite::to_host_error(stmt.error()));
  if (auto b = stmt->bind_values(args...); !b) return std::unexpected(sqlite::to_host_error(b.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(sqlite::to_host_error(row.error()));
  if (!*row) return std::nullopt;
  auto value = sqlite::detail::Reader<T>::read(*stmt, 0);
  if (!value) return std::unexpected(sqlite::to_host_error(value.error()));
  return std::optional<T>(std::move(*value));
}

// The stored list prefix of a text: its first 20000 characters when it has
// more, else nothing.
std::optional<std::string> text_preview_for(std::string_view text);

// The file a text row was read from.
struct SourceFile {
  std::string file_name;
  std::uint32_t mode = 0;  // permission bits
  bool bom = false;        // the file began with a byte-order mark
};
std::expected<void, HostError> insert_source_file(sqlite::Connection& conn, std::string_view item_id,
                                                  const SourceFile& file);

// History list, count, and one item re-checked against a list filter.
std::expected<std::vector<dto::ClipboardItemDto>, HostError> list_items(sqlite::Connection& conn,
                                                                        const dto::HistoryQueryDto& query,
                                                                        std::int64_t now_ms);
std::expected<std::int64_t, HostError> count_items(sqlite::Connection& conn, const dto::HistoryQueryDto& query,
                                                   std::int64_t now_ms);
// The item in list shape while it still matches the filter; else nothing.
ItemRead get_matching(sqlite::Connection& conn, std::string_view id, const dto::HistoryQueryDto& query,
                      std::int64_t now_ms);

// One known source application: the name and its preferred key (null when
// the name was never stored with one). JSON {"name", "appKey"}.
struct SourceAppSuggestion {
  std::string name;
  std::optional<std::string> app_key;

  json::Value to_json() const;
  friend bool operator==(const SourceAppSuggestion&, const SourceAppSuggestion&) = default;
};
// At most 50, most recently used application first, each name once.
std::expected<std::vector<SourceAppSuggestion>, HostError> source_app_suggestions(sqlite::Connection& conn);

// ---- The same reads on the connection that serves them ----

// Reader 1.
std::expected<std::vector<dto::ClipboardItemDto>, HostError> list_history(const db::Db& db,
                                                                          const dto::HistoryQueryDto& query,
                                                                          std::int64_t now_ms);
std::expected<std::int64_t, HostError> count_history(const db::Db& db, const dto::HistoryQueryDto& query,
                                                     std::int64_t now_ms);
// The read command: with a list filter the list shape while the item matches
// it, without one the full shape.
ItemRead read_item(const db::Db& db, std::string_view id, const std::optional<dto::HistoryQueryDto>& list_query,
                   std::int64_t now_ms);
std::expected<std::vector<SourceAppSuggestion>, HostError> known_source_apps(const db::Db& db);

// Reader 2 (file previews, URL-scheme and host-action image lookups).
std::expected<std::optional<FilesRow>, HostError> files_row_for(const db::Db& db, std::string_view id);
std::expected<std::optional<std::string>, HostError> image_path_for(const db::Db& db, std::string_view id);

}  // namespace tervo::storage
