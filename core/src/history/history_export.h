// The history export: every item (with its source-file record and the name of
// its collection) and every collection with its ordered entries, written as
// one JSON document ("tervo-history-export-v1") in a two-space layout. Items
// are streamed: each row is read, converted and written before the next.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/io_error.h"
#include "base/json.h"
#include "core/src/database/db.h"
#include "core/src/database/sqlite.h"
#include "core/src/util/host_error.h"

namespace tervo::dto {

struct ExportSourceFileDto {
  std::string name;
  bool byte_order_mark = false;
  std::uint32_t mode = 0;  // written in octal, at least four digits

  json::Value to_json() const;
};

struct ExportImageDto {
  std::string mime_type;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t byte_size = 0;
  std::optional<std::string> path;

  json::Value to_json() const;
};

struct ExportPreviewDto {
  std::string mime_type;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::string> path;

  json::Value to_json() const;
};

struct ExportObjectDto {
  std::int64_t byte_size = 0;
  std::optional<std::string> path;
  std::optional<std::string> text_uti;
  std::optional<std::string> label_uti;
  std::optional<ExportPreviewDto> preview;

  json::Value to_json() const;
};

// One items row. Absent optionals are left out; `formats` and `entities` are
// always written, `filePaths` only when not empty.
struct ExportItemDto {
  std::string id;
  std::string kind;
  std::optional<std::string> source_app_name;
  std::optional<std::string> source_app_key;
  std::optional<std::string> source_window_title;
  std::optional<std::string> source_url;
  std::int64_t captured_at = 0;
  std::int64_t updated_at = 0;
  bool pinned = false;
  bool manual_secret = false;
  std::optional<std::string> collection;
  std::optional<ExportSourceFileDto> source_file;
  std::optional<std::string> parent_id;
  std::optional<std::string> text;
  json::Value formats = json::Array{};
  json::Value entities = json::Array{};
  std::optional<std::string> engine_version;
  std::optional<ExportImageDto> image;
  std::vector<std::string> file_paths;
  std::optional<ExportObjectDto> object;

  json::Value to_json() const;
};

}  // namespace tervo::dto

namespace tervo::storage {

inline constexpr std::string_view kExportFormat = "tervo-history-export-v1";

struct ExportCollectionDto {
  std::string name;
  std::vector<std::string> entries;  // item ids by position

  json::Value to_json() const;
  friend bool operator==(const ExportCollectionDto&, const ExportCollectionDto&) = default;
};

// The export's failure: "storage: {}", "write: {}" or "serialize: {}".
struct ExportError {
  enum class Kind : std::uint8_t { Storage, Write, Serialize };
  Kind kind = Kind::Storage;
  std::optional<HostError> storage;  // Storage: storage-error with SQLite's text
  IoError write;                     // Write
  std::string serialize;             // Serialize

  std::string display() const;
};

// Any byte sink; a failure stops the export.
using ByteSink = std::function<std::expected<void, IoError>(std::string_view bytes)>;

// Writes the document for the connection (locked by the caller) inside one
// read transaction, which is rolled back; gives the number of items written.
// The sink is neither flushed nor closed.
std::expected<std::uint64_t, ExportError> export_to(sqlite::Connection& conn, const ByteSink& writer,
                                                    const std::filesystem::path& data_dir, std::int64_t exported_at,
                                                    std::string_view app_version);

// Every collection by sort order, creation time and id, each with its entries.
std::expected<std::vector<ExportCollectionDto>, HostError> export_collections(sqlite::Connection& conn);

// One row of the export's item query.
sqlite::Result<dto::ExportItemDto> map_export_row(const sqlite::Statement& row, const std::filesystem::path& data_dir);

// A stored JSON array, or an empty array for anything else (NULL included).
json::Value parse_json_array(const std::optional<std::string>& text);

// The file side of the export command: a private temporary file
// "tervo-history-XXXXXX.json.partial" beside `chosen`, an 8 KiB buffer, reader 1
// locked for the whole export, then sync and rename onto `chosen` (0600).
// internal "Could not save the export to that location." for file failures,
// internal "Could not export your history." for storage and serialisation
// failures; the temporary file never stays behind.
std::expected<std::uint64_t, HostError> export_history_file(const db::Db& db, const std::filesystem::path& data_dir,
                                                            const std::filesystem::path& chosen,
                                                            std::int64_t exported_at, std::string_view app_version);

}  // namespace tervo::storage
