/*
 * Writes the whole history as one JSON document, streamed item by item so that the full text never
 * sits in memory. export_history_file creates a temporary file beside the export and passes
 * export_to a sink that goes through BufferedFile. export_to reads the database in one
 * transaction, turns each row into an ExportItemDto with map_export_row and hands its JSON to the
 * pretty writer. Only after a complete document are the buffer flushed and the file committed, in
 * that order. Failures carry a kind, which decides the message the user gets.
 */
#include "core/src/history/history_export.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/src/files/paths.h"
#include "core/src/history/storage.h"
#include "core/src/util/utf8.h"
#include "platform/common/private_files.h"

namespace tervo::dto {
namespace {

// An absent value leaves its key out altogether; null is not written. An empty string is present
// and is written.
void set_optional(json::Object& out, std::string_view key, const std::optional<std::string>& value) {
  if (value) out.set(std::string(key), json::Value(*value));
}

}  // namespace

json::Value ExportSourceFileDto::to_json() const {
  json::Object out;
  out.set("name", json::Value(name));
  out.set("byteOrderMark", json::Value(byte_order_mark));
  // Octal text, padded to at least four digits: 420 becomes "0644", while 33188 becomes "100644"
  // because the width is only a minimum.
  out.set("mode", json::Value(fmt::format("{:04o}", mode)));
  return json::Value(std::move(out));
}

json::Value ExportImageDto::to_json() const {
  json::Object out;
  out.set("mimeType", json::Value(mime_type));
  out.set("width", json::Value(width));
  out.set("height", json::Value(height));
  out.set("byteSize", json::Value(byte_size));
  set_optional(out, "path", path);
  return json::Value(std::move(out));
}

json::Value ExportPreviewDto::to_json() const {
  json::Object out;
  out.set("mimeType", json::Value(mime_type));
  out.set("width", json::Value(width));
  out.set("height", json::Value(height));
  set_optional(out, "path", path);
  return json::Value(std::move(out));
}

json::Value ExportObjectDto::to_json() const {
  json::Object out;
  out.set("byteSize", json::Value(byte_size));
  set_optional(out, "path", path);
  set_optional(out, "textUti", text_uti);
  set_optional(out, "labelUti", label_uti);
  if (preview) out.set("preview", preview->to_json());
  return json::Value(std::move(out));
}

json::Value ExportItemDto::to_json() const {
  json::Object out;
  // Room for all twenty keys set below; a mapped row fills at most nineteen, as an item has an
  // image or an object but not both.
  out.reserve(20);
  out.set("id", json::Value(id));
  out.set("kind", json::Value(kind));
  set_optional(out, "sourceAppName", source_app_name);
  set_optional(out, "sourceAppKey", source_app_key);
  set_optional(out, "sourceWindowTitle", source_window_title);
  set_optional(out, "sourceUrl", source_url);
  out.set("capturedAt", json::Value(captured_at));
  out.set("updatedAt", json::Value(updated_at));
  out.set("pinned", json::Value(pinned));
  out.set("manualSecret", json::Value(manual_secret));
  set_optional(out, "collection", collection);
  if (source_file) out.set("sourceFile", source_file->to_json());
  set_optional(out, "parentId", parent_id);
  set_optional(out, "text", text);
  // Formats and entities are written even when they are empty arrays, unlike filePaths, whose key
  // is left out for an empty list.
  out.set("formats", formats);
  out.set("entities", entities);
  set_optional(out, "engineVersion", engine_version);
  if (image) out.set("image", image->to_json());
  if (!file_paths.empty()) {
    json::Array paths;
    for (const auto& p : file_paths) paths.emplace_back(p);
    out.set("filePaths", json::Value(std::move(paths)));
  }
  if (object) out.set("object", object->to_json());
  return json::Value(std::move(out));
}

}  // namespace tervo::dto

namespace tervo::storage {
namespace {

// map_export_row reads these columns by position, 0 (id) to 27 (mode), so a column added or moved
// here shifts the indexes there. The subquery gives one collection name or null and cannot
// multiply rows. The LEFT JOIN keeps items that have no source file.
constexpr const char* kItemQuery =
    "SELECT id, kind, source_app_name, source_app_key, source_window_title, source_url, "
    "captured_at, updated_at, pinned, manual_secret, parent_id, text_content, formats_json, entities_json, "
    "engine_version, image_mime, image_width, image_height, image_byte_size, image_path, files_paths_json, "
    "pboard_path, object_text_uti, object_label_uti, "
    "(SELECT collections.name FROM collections JOIN item_collections ic ON ic.collection_id = collections.id "
    "WHERE ic.item_id = items.id) AS collection, "
    "f.file_name, f.bom, f.mode "
    "FROM items LEFT JOIN item_source_files f ON f.item_id = items.id ORDER BY captured_at ASC";

// The blob file of a stored path as text, or nothing.
std::optional<std::string> blob_text(const std::filesystem::path& data_dir, const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  const auto file = paths::blob_file(data_dir, *stored);
  // A stored path that does not resolve to a blob file only drops the path from the export; the
  // item itself is still written.
  if (!file) return std::nullopt;
  return utf8::lossy(file->native());
}

ExportError storage_failure(HostError error) {
  ExportError out;
  out.kind = ExportError::Kind::Storage;
  out.storage = std::move(error);
  return out;
}

// Takes T out of a column read, or leaves the first error in `failed`.
template <class T>
T take(sqlite::Result<T> read, std::optional<sqlite::Error>& failed) {
  if (read) return std::move(*read);
  // Only the first error is kept, so later reads cannot hide the original cause. The default value
  // returned lets the mapping run on without a check after each column.
  if (!failed) failed = std::move(read.error());
  return T{};
}

// A file written through an 8 KiB buffer.
class BufferedFile {
 public:
  // Holds a reference, so the temporary file must outlive the buffer. Nothing is flushed on
  // destruction: the owner has to call flush() for the last bytes.
  explicit BufferedFile(platform::PrivateTempFile& file) : file_(file) { buf_.reserve(kSize); }
  std::expected<void, IoError> write(std::string_view bytes) {
    // Bytes are appended before the size is tested, so a write can exceed the buffer size: 8000
    // bytes held plus 500 new ones go out as one write of 8500.
    buf_.append(bytes);
    if (buf_.size() >= kSize) return flush();
    return {};
  }
  std::expected<void, IoError> flush() {
    auto done = file_.write(buf_);
    // Cleared on failure as well, so the bytes of a failed write are gone and the export cannot be
    // resumed after an error.
    buf_.clear();
    return done;
  }

 private:
  static constexpr std::size_t kSize = 8192;
  platform::PrivateTempFile& file_;
  std::string buf_;
};

}  // namespace

json::Value ExportCollectionDto::to_json() const {
  json::Array ids;
  ids.reserve(entries.size());
  for (const auto& id : entries) ids.emplace_back(id);
  json::Object out;
  out.set("name", json::Value(name));
  out.set("entries", json::Value(std::move(ids)));
  return json::Value(std::move(out));
}

std::string ExportError::display() const {
  switch (kind) {
    case Kind::Storage:
      return fmt::format("storage: {}", storage ? storage->message() : "");
    case Kind::Write:
      return fmt::format("write: {}", write.message);
    case Kind::Serialize:
      return fmt::format("serialize: {}", serialize);
  }
  return {};
}

// Null, text that does not parse and JSON of another type all give an empty array: {"a":1} becomes
// []. A damaged column therefore does not stop the export.
json::Value parse_json_array(const std::optional<std::string>& text) {
  if (!text) return json::Value(json::Array{});
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_array()) return json::Value(json::Array{});
  return std::move(*parsed);
}

// Expects a row of kItemQuery. The kind is read first because it decides what the image columns
// mean. After a failed read the mapping goes on with default values, and the check at the end
// discards the half-filled item and returns the error.
sqlite::Result<dto::ExportItemDto> map_export_row(const sqlite::Statement& row, const std::filesystem::path& data_dir) {
  std::optional<sqlite::Error> failed;
  dto::ExportItemDto item;
  item.kind = take(row.get_text(1), failed);
  if (item.kind == "image") {
    const auto path = take(row.get_optional_text(19), failed);
    dto::ExportImageDto image;
    image.mime_type = take(row.get_optional_text(15), failed).value_or("");
    image.width = take(row.get_optional_int(16), failed).value_or(0);
    image.height = take(row.get_optional_int(17), failed).value_or(0);
    image.byte_size = take(row.get_optional_int(18), failed).value_or(0);
    image.path = blob_text(data_dir, path);
    item.image = std::move(image);
  } else if (item.kind == "object") {
    dto::ExportObjectDto object;
    object.path = blob_text(data_dir, take(row.get_optional_text(21), failed));
    // For an object the image columns describe its preview, while its own data path is in
    // pboard_path. The byte size in column 18 belongs to the object, not to the preview.
    const auto preview_path = take(row.get_optional_text(19), failed);
    object.byte_size = take(row.get_optional_int(18), failed).value_or(0);
    object.text_uti = take(row.get_optional_text(22), failed);
    object.label_uti = take(row.get_optional_text(23), failed);
    const auto width = take(row.get_optional_int(16), failed);
    const auto height = take(row.get_optional_int(17), failed);
    // Both dimensions are needed for a preview; with only one of them the key is left out, even if
    // a preview path is stored. A missing mime type becomes an empty string.
    if (width && height) {
      object.preview = dto::ExportPreviewDto{take(row.get_optional_text(15), failed).value_or(""), *width, *height,
                                             blob_text(data_dir, preview_path)};
    }
    item.object = std::move(object);
  }
  item.id = take(row.get_text(0), failed);
  item.source_app_name = take(row.get_optional_text(2), failed);
  item.source_app_key = take(row.get_optional_text(3), failed);
  item.source_window_title = take(row.get_optional_text(4), failed);
  item.source_url = take(row.get_optional_text(5), failed);
  item.captured_at = take(row.get_int(6), failed);
  item.updated_at = take(row.get_int(7), failed);
  // Only the integer 1 counts as true; 0, any other number or a failed read gives false.
  item.pinned = take(row.get_int(8), failed) == 1;
  item.manual_secret = take(row.get_int(9), failed) == 1;
  item.collection = take(row.get_optional_text(24), failed);
  // The file name decides whether there is a source file. Without a joined row all three columns
  // are null, so bom and mode are read only inside this branch.
  if (auto name = take(row.get_optional_text(25), failed)) {
    const std::int64_t bom = take(row.get_int(26), failed);
    const std::int64_t mode = take(row.get_int(27), failed);
    // Checked before the cast to 32 bits, which would silently turn 4294967296 into mode 0. An
    // earlier read error takes precedence, since mode may then be just a default.
    if (!failed && (mode < 0 || mode > 0xFFFFFFFFLL)) {
      failed = sqlite::Error{0, 0, fmt::format("Integer {} is out of range at index 27", mode)};
    }
    item.source_file = dto::ExportSourceFileDto{std::move(*name), bom == 1, static_cast<std::uint32_t>(mode)};
  }
  item.parent_id = take(row.get_optional_text(10), failed);
  item.text = take(row.get_optional_text(11), failed);
  item.formats = parse_json_array(take(row.get_optional_text(12), failed));
  item.entities = parse_json_array(take(row.get_optional_text(13), failed));
  item.engine_version = take(row.get_optional_text(14), failed);
  item.file_paths = parse_string_array(take(row.get_optional_text(20), failed));
  if (failed) return std::unexpected(std::move(*failed));
  return item;
}

// Folds the joined rows into one record per collection. Rows (a, x), (a, y), (b, null) give a with
// entries x and y, and b with none: the LEFT JOIN keeps an empty collection as one row with a null
// item. Sorting by the collection id before the position keeps the rows of each collection
// together even when sort order and creation time are equal.
std::expected<std::vector<ExportCollectionDto>, HostError> export_collections(sqlite::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT collections.id, collections.name, c.item_id FROM collections "
      "LEFT JOIN item_collections c ON c.collection_id = collections.id "
      "ORDER BY collections.sort_order, collections.created_at, collections.id, c.position");
  if (!stmt) return std::unexpected(sqlite::to_host_error(stmt.error()));
  std::vector<ExportCollectionDto> out;
  std::string last_id;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(sqlite::to_host_error(row.error()));
    if (!*row) return out;
    auto id = stmt->get_text(0);
    if (!id) return std::unexpected(sqlite::to_host_error(id.error()));
    // Compares ids, not names, so two collections of the same name stay separate. The test for an
    // empty list covers the first row, whose id might otherwise equal the initial empty last_id.
    if (out.empty() || *id != last_id) {
      auto name = stmt->get_text(1);
      if (!name) return std::unexpected(sqlite::to_host_error(name.error()));
      out.push_back({std::move(*name), {}});
      last_id = std::move(*id);
    }
    auto item = stmt->get_optional_text(2);
    if (!item) return std::unexpected(sqlite::to_host_error(item.error()));
    if (*item) out.back().entries.push_back(std::move(**item));
  }
}

std::expected<std::uint64_t, ExportError> export_to(sqlite::Connection& conn, const ByteSink& writer,
                                                    const std::filesystem::path& data_dir, std::int64_t exported_at,
                                                    std::string_view app_version) {
  // One transaction spans the count, the collections and the items, so itemCount and the
  // collection entries match the rows that follow even if another connection writes meanwhile.
  auto tx = sqlite::Transaction::begin(conn);
  if (!tx) return std::unexpected(storage_failure(sqlite::to_host_error(tx.error())));
  auto count = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM items");
  if (!count) return std::unexpected(storage_failure(sqlite::to_host_error(count.error())));
  auto collections = export_collections(conn);
  if (!collections) return std::unexpected(storage_failure(std::move(collections.error())));
  auto items = conn.prepare(kItemQuery);
  if (!items) return std::unexpected(storage_failure(sqlite::to_host_error(items.error())));

  std::optional<IoError> write_failure;
  std::optional<std::string> row_failure;
  json::PrettyWriter out(
      [&](std::string_view chunk) {
        auto done = writer(chunk);
        // The pretty writer learns only success or failure from this callback, so the I/O error
        // itself is kept here for the result.
        if (!done) write_failure = std::move(done.error());
        return done.has_value();
      },
      1);  // every finished value goes straight to the writer, which buffers
  out.begin_object();
  out.key("format");
  out.value(json::Value(kExportFormat));
  out.key("exportedAt");
  out.value(json::Value(exported_at));
  out.key("appVersion");
  out.value(json::Value(app_version));
  out.key("itemCount");
  out.value(json::Value(*count));
  out.key("items");
  out.begin_array();
  std::uint64_t written = 0;
  // Stops at the last row, at a row that cannot be read or mapped, or once the writer reports an
  // error. In the last case no further rows are fetched for output that has nowhere to go.
  while (!out.error()) {
    auto row = items->step();
    if (!row) {
      row_failure = row.error().message;
      break;
    }
    if (!*row) break;
    auto item = map_export_row(*items, data_dir);
    if (!item) {
      row_failure = item.error().message;
      break;
    }
    out.value(item->to_json());
    ++written;
  }
  // The document is closed only when nothing failed; otherwise it stays cut off and the error
  // returned below tells the caller not to keep it.
  if (!row_failure && !write_failure) {
    out.end_array();
    out.key("collections");
    out.begin_array();
    for (const auto& c : *collections) out.value(c.to_json());
    out.end_array();
    out.end_object();
    out.finish();
  }
  // The transaction only read, so rolling back loses nothing; it is ended here for success and
  // failure alike.
  tx->rollback();
  // Tested first because a failed sink also stops the writer, and the general branch below would
  // then report an incomplete document instead of the I/O error.
  if (write_failure) {
    ExportError e;
    e.kind = ExportError::Kind::Write;
    e.write = std::move(*write_failure);
    return std::unexpected(std::move(e));
  }
  // A row that fails during streaming is reported as Serialize; Storage is used only for failures
  // before the first byte is written.
  if (row_failure || out.error()) {
    ExportError e;
    e.kind = ExportError::Kind::Serialize;
    e.serialize = row_failure.value_or("the document is incomplete");
    return std::unexpected(std::move(e));
  }
  return written;
}

std::expected<std::uint64_t, HostError> export_history_file(const db::Db& db, const std::filesystem::path& data_dir,
                                                            const std::filesystem::path& chosen,
                                                            std::int64_t exported_at, std::string_view app_version) {
  constexpr const char* kTarget = "tervo_lib::commands";
  // The detailed reason goes to the log only; the caller gets a fixed sentence. Creating, writing,
  // flushing and committing the file all end here when they fail.
  const auto cannot_save = [&](const IoError& err) {
    LOG_WARN(kTarget, "storage.export_history.write-failed: {}", log::quote_value(err.message));
    return HostError::internal("Could not save the export to that location.");
  };
  auto file = platform::PrivateTempFile::create(chosen, "tervo-history-", ".json.partial");
  if (!file) return std::unexpected(cannot_save(file.error()));
  BufferedFile buffered(*file);
  std::expected<std::uint64_t, ExportError> exported;
  {
    // The reader stays locked for the whole streaming, sink writes included, and is released at
    // the end of this block, before the flush and the commit.
    auto conn = db.reader1->lock();
    exported = export_to(
        *conn, [&](std::string_view bytes) { return buffered.write(bytes); }, data_dir, exported_at, app_version);
  }
  if (!exported) {
    if (exported.error().kind == ExportError::Kind::Write) return std::unexpected(cannot_save(exported.error().write));
    LOG_WARN(kTarget, "storage.export_history.serialize-failed: {}", log::quote_value(exported.error().display()));
    return std::unexpected(HostError::internal("Could not export your history."));
  }
  // Up to 8191 bytes can still be in the buffer, normally including the end of the document, so
  // the flush has to succeed before the commit.
  if (auto flushed = buffered.flush(); !flushed) return std::unexpected(cannot_save(flushed.error()));
  if (auto committed = file->commit(); !committed) return std::unexpected(cannot_save(committed.error()));
  LOG_INFO(kTarget, "storage.export_history wrote {} items", *exported);
  return *exported;
}

}  // namespace tervo::storage
