/*
 * Writes, changes and deletes history items on the write connection, and reports the results as
 * events. Inserts and edits pass through change_and_announce, which reads the item back under the
 * lock and emits after releasing it. Deletes gather the rows they return, and once the lock is
 * free announce_removed clears editor copies and blobs and emits an event for each row. Bodies
 * given to sqlite::write_whole must be fit to run more than once, so they reset what they gathered
 * or check what an earlier run stored. Larger deletes ready the search index before their first
 * row goes.
 */
#include "core/src/history/backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "core/src/database/search_index.h"
#include "core/src/files/editor_copies.h"
#include "core/src/files/file_content.h"
#include "core/src/files/no_follow.h"
#include "core/src/files/paths.h"
#include "core/src/history/facets.h"
#include "core/src/history/query.h"
#include "core/src/util/background.h"
#include "core/src/util/json_decode.h"
#include "core/src/util/utf8.h"

namespace tervo::backend {
namespace {

constexpr const char* kBackendLog = "tervo_lib::backend";

using Done = std::expected<void, HostError>;
// Bounds the placeholders of one statement; delete_items runs as many chunks as it needs inside a
// single transaction.
constexpr std::size_t kDeleteChunk = 500;
constexpr std::size_t kSlicesPerAheadCheckpoint = 8;

HostError storage_error(const sqlite::Error& e) { return sqlite::to_host_error(e); }

// How many rows a delete of what `built` selects takes, counted no further
// than SET_ASIDE_INDEX_ROWS.
std::expected<std::int64_t, HostError> rows_deleted(sqlite::Connection& conn, const query::BuiltQuery& built) {
  // The inner LIMIT ends the scan early, so a filter that matches a whole large history costs no
  // more than SET_ASIDE_INDEX_ROWS matches. Callers only compare the number with thresholds and
  // must not take it for the true total.
  auto many = conn.prepare(
      fmt::format("SELECT count(*) FROM (SELECT 1 FROM items {} LIMIT {})", built.filter, SET_ASIDE_INDEX_ROWS));
  if (!many) return std::unexpected(storage_error(many.error()));
  if (auto b = many->bind_all(built.filter_params); !b) return std::unexpected(storage_error(b.error()));
  // A count without grouping gives exactly one row, so only the error is looked at.
  if (auto row = many->step(); !row) return std::unexpected(storage_error(row.error()));
  auto counted = many->get_int(0);
  if (!counted) return std::unexpected(storage_error(counted.error()));
  return *counted;
}

// Up to this many rows deleted in one transaction delete their trigrams from
// the search index at once: milliseconds a row even at a million items,
// where journaling them would have searches scan for the seconds its
// background pass takes. A user's delete of an item or two stays quick that
// way, and a larger one never holds the write connection for seconds.
constexpr std::int64_t kIndexDeletedAtOnceRows = 3;

// Readies the search index for a delete of `rows` rows in one transaction on
// the write connection (whose lock the caller holds): many set it aside,
// more than a few are journaled by `journaled` (which the caller lets go
// once it no longer holds the lock).
void ready_index_for_delete(sqlite::Connection& conn, std::int64_t rows,
                            std::optional<search_index::Journaled>& journaled) {
  if (rows <= kIndexDeletedAtOnceRows || !search_index::keeps(conn)) return;
  if (rows >= SET_ASIDE_INDEX_ROWS) {
    search_index::set_aside(conn);
  } else {
    journaled.emplace(conn);
  }
}

HostError item_not_found(std::string_view id) {
  return HostError::not_found(fmt::format("item {} not found", json_decode::short_prefix(id)));
}

// Written path by path, as the compact writer would write the array: a
// list of many files costs its text, not a value tree beside it.
std::optional<std::string> files_json(const std::vector<std::string>& paths) {
  // An empty list gives "[]", so a files item stores an array and not NULL.
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, paths[i]);
  }
  out += ']';
  return out;
}

std::string identities_json(const std::vector<std::optional<storage::FileIdentity>>& identities) {
  json::Array a;
  a.reserve(identities.size());
  for (const auto& identity : identities) {
    if (identity) {
      json::Object o;
      o.set("ino", identity->ino);
      a.emplace_back(std::move(o));
    } else {
      // A path without an identity gets a null in its place, so the array keeps its positions and
      // entry i still belongs to path i, as long as the caller gives both lists in the same order.
      a.emplace_back(nullptr);
    }
  }
  return json::dump(json::Value(std::move(a)));
}

// Prepares a fresh statement, binds the values in order and runs it.
template <class... Args>
std::expected<std::int64_t, HostError> run_fresh(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(storage_error(stmt.error()));
  if (auto b = stmt->bind_values(args...); !b) return std::unexpected(storage_error(b.error()));
  auto done = stmt->execute();
  if (!done) return std::unexpected(storage_error(done.error()));
  return *done;
}

// The stored JSON texts of a classification.
struct ClassificationJson {
  std::string formats;
  std::string entities;
};

std::expected<ClassificationJson, HostError> classification_json(std::span<const engine::FormatSignal> formats,
                                                                 std::span<const engine::Entity> entities) {
  auto f = to_json(formats);
  if (!f) return std::unexpected(f.error());
  auto e = to_json(entities);
  if (!e) return std::unexpected(e.error());
  return ClassificationJson{std::move(*f), std::move(*e)};
}

// Has one overload for each kind of content, picked by std::visit, so a new kind does not compile
// until it has its own. It opens no transaction, although a row and its facets are separate
// writes: the caller must hold one, or a failure between them leaves a row without facets. The
// capture time is bound twice, as captured_at and as the first updated_at.
struct RowWriter {
  sqlite::Connection& conn;
  const CaptureInput& in;

  std::expected<void, HostError> operator()(const CaptureText& t) const {
    auto json = classification_json(t.formats, t.entities);
    if (!json) return std::unexpected(json.error());
    // Three of the 17 columns are literals (kind, pinned and manual_secret), so 14 values are
    // bound. Their order must follow the column list, as nothing else ties a value to its column.
    auto done = run_fresh(conn,
                          "INSERT INTO items (id, kind, source_app_name, source_app_key, source_window_title, "
                          "source_url, captured_at, updated_at, pinned, text_preview, text_content, text_alt_html, "
                          "text_alt_rtf, manual_secret, formats_json, entities_json, engine_version) "
                          "VALUES (?, 'text', ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, 0, ?, ?, ?)",
                          in.id, in.source.app_name, in.source.app_key, in.source.window_title, in.source.url,
                          in.captured_at, in.captured_at, storage::text_preview_for(t.text), t.text, t.html, t.rtf,
                          json->formats, json->entities, t.engine_version);
    if (!done) return std::unexpected(done.error());
    // The facets come from the same signals as the JSON columns, so filtering by facet and reading
    // the item agree.
    return facets::recompute_facets(conn, in.id, t.formats, t.entities);
  }

  std::expected<void, HostError> operator()(const CaptureImage& i) const {
    std::optional<std::string> paths;
    // The path goes in as a list of one, in the column that files items use; an image without a
    // file leaves that column NULL.
    if (i.file_path) paths = files_json({*i.file_path});
    auto done =
        run_fresh(conn,
                  "INSERT INTO items (id, kind, source_app_name, source_app_key, source_window_title, "
                  "source_url, captured_at, updated_at, pinned, image_path, image_mime, image_width, "
                  "image_height, image_byte_size, files_paths_json) "
                  "VALUES (?, 'image', ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?)",
                  in.id, in.source.app_name, in.source.app_key, in.source.window_title, in.source.url, in.captured_at,
                  in.captured_at, i.image_path, i.mime_type, i.width, i.height, i.byte_size, paths);
    if (!done) return std::unexpected(done.error());
    return {};
  }

  std::expected<void, HostError> operator()(const CaptureFiles& f) const {
    auto done = run_fresh(conn,
                          "INSERT INTO items (id, kind, source_app_name, source_app_key, source_window_title, "
                          "source_url, captured_at, updated_at, pinned, files_paths_json, files_identity_json) "
                          "VALUES (?, 'files', ?, ?, ?, ?, ?, ?, 0, ?, ?)",
                          in.id, in.source.app_name, in.source.app_key, in.source.window_title, in.source.url,
                          in.captured_at, in.captured_at, files_json(f.paths), identities_json(f.identities));
    if (!done) return std::unexpected(done.error());
    return {};
  }

  std::expected<void, HostError> operator()(const CaptureObject& o) const {
    auto entities = to_json(o.entities);
    if (!entities) return std::unexpected(entities.error());
    auto done =
        run_fresh(conn,
                  "INSERT INTO items (id, kind, source_app_name, source_app_key, source_window_title, "
                  "source_url, captured_at, updated_at, pinned, pboard_path, image_byte_size, image_path, "
                  "image_mime, image_width, image_height, object_text_uti, object_label_uti, text_content, "
                  "formats_json, entities_json, engine_version) "
                  "VALUES (?, 'object', ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  in.id, in.source.app_name, in.source.app_key, in.source.window_title, in.source.url, in.captured_at,
                  in.captured_at, o.bundle_path, o.byte_size, o.preview_path, o.preview_mime, o.preview_width,
                  o.preview_height, o.text_type, o.label_type, o.text, std::string("[]"), *entities, o.engine_version);
    if (!done) return std::unexpected(done.error());
    // Object rows never store format signals: entity facets only.
    return facets::recompute_facets(conn, in.id, {}, o.entities);
  }
};

}  // namespace

// ---- AppEvents ----

std::shared_ptr<AppEvents> AppEvents::for_app(const shell::AppHandle& app, DropFromPasteStack drop_from_paste_stack) {
  return std::make_shared<AppEvents>(
      [weak = std::weak_ptr<shell::App>(app)](std::string_view event, const json::Value& payload) {
        // The weak pointer keeps these events from holding the app alive; once the app is gone, an
        // event is dropped silently.
        if (auto strong = weak.lock()) strong->emit(event, payload);
      },
      std::move(drop_from_paste_stack));
}

void AppEvents::added(const dto::ClipboardItemDto& item) {
  LOG_DEBUG(kBackendLog, "emit storage:item-added id={}", log::quote_value(item.id()));
  // The payload is built once and sent under both names, so listeners of either event get the same
  // item.
  const json::Value payload = item.to_json();
  emit_("storage:item-added", payload);
  emit_("clipboard:capture", payload);
}

void AppEvents::updated(const dto::ClipboardItemDto& item) {
  LOG_DEBUG(kBackendLog, "emit storage:item-updated id={}", log::quote_value(item.id()));
  emit_("storage:item-updated", item.to_json());
}

void AppEvents::removed(std::string_view id) {
  LOG_DEBUG(kBackendLog, "emit storage:item-removed id={}", log::quote_value(id));
  emit_("storage:item-removed", json::Value(id));
  // The paste stack is told after the event has gone out, and only when a callback was given.
  if (drop_) drop_(id);
}

// ---- Facilities ----

Classification classify_with(const engine::TervoEngine& engine, std::string_view text, const SourceInfo& source) {
  engine::RawInput input;
  input.text = std::string(text);
  // The engine takes the app name as plain text, so a missing one becomes empty, while title and
  // address are passed on as they are, absent or not.
  input.source.app_name = source.app_name.value_or("");
  input.source.window_title = source.window_title;
  input.source.url = source.url;
  engine::Detection detection = engine.detect(input);
  return Classification{std::move(detection.formats), std::move(detection.entities)};
}

Classifier engine_processor(std::shared_ptr<const engine::TervoEngine> engine) {
  return [engine = std::move(engine)](std::string_view text, const SourceInfo& source) {
    return classify_with(*engine, text, source);
  };
}

BlobRemover blob_remover(std::filesystem::path data_dir) {
  return [data_dir = std::move(data_dir)](std::string_view stored) {
    // Relative to the blobs folder opened without following a link, so a
    // linked folder never loses a file of its target.
    auto file = paths::blob_file(data_dir, stored);
    // Only the last component of the stored path counts: "/elsewhere/a.png" leads to a.png in the
    // blobs folder under `data_dir`, whatever folder the stored path names. A name that is not
    // plain removes nothing.
    if (!file) return;
    auto dir = no_follow::open_dir(file->parent_path());
    if (dir) (void)::unlinkat(dir->get(), file->filename().c_str(), 0);
  };
}

std::optional<Classification> classify_within_limit(const Classifier& classifier, std::string_view text,
                                                    const SourceInfo& source) {
  // Nothing is returned for a text over the limit, and this differs from a classification that
  // found nothing: callers then store no engine version, so the row shows that the engine never
  // saw it.
  if (utf8::longer_than(text, storage::kClassifyMaxChars)) return std::nullopt;
  return classifier(text, source);
}

std::shared_ptr<Backend> Backend::production(db::Db db, const shell::AppHandle& app, std::filesystem::path data_dir,
                                             std::shared_ptr<const engine::TervoEngine> engine,
                                             AppEvents::DropFromPasteStack drop_from_paste_stack) {
  return std::make_shared<Backend>(BackendParts{
      .engine_version = std::string(engine::kEngineVersion),
      .db = std::move(db),
      .classifier = engine_processor(std::move(engine)),
      .id_generator = ulid_generator(),
      // A wall clock set before 1970 reads as 0.
      .clock = [] { return std::max<std::int64_t>(system_now_ms(), 0); },
      .events = AppEvents::for_app(app, std::move(drop_from_paste_stack)),
      .blob_remover = blob_remover(data_dir),
      .copies_remover = [data_dir](std::span<const std::string> ids) { editor_copies::remove_for(data_dir, ids); },
  });
}

// ---- Row writers ----

std::expected<std::string, HostError> to_json(std::span<const engine::FormatSignal> formats) {
  return engine::format_signals_json(formats);
}

std::expected<std::string, HostError> to_json(std::span<const engine::Entity> entities) {
  return engine::entities_json(entities);
}

std::expected<void, HostError> insert_capture_row(sqlite::Connection& conn, const CaptureInput& input) {
  // The row and its facets are written without a transaction of their own, so a caller needs one
  // open on `conn` to get both or neither.
  return std::visit(RowWriter{conn, input}, input.content);
}

std::expected<KindSource, HostError> fetch_kind_and_source(sqlite::Connection& conn, std::string_view id) {
  auto row = storage::row_for_id(conn,
                                 "SELECT kind, source_app_name, source_app_key, source_window_title, source_url\n"
                                 "FROM items WHERE id = ?",
                                 id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(item_not_found(id));
  const sqlite::Statement& stmt = **row;
  auto kind = stmt.get_text(0);
  auto name = stmt.get_optional_text(1);
  auto key = stmt.get_optional_text(2);
  auto title = stmt.get_optional_text(3);
  auto url = stmt.get_optional_text(4);
  // The four nullable columns share one type and are checked in a loop, while the kind, which must
  // not be NULL, is checked apart. Nothing is moved out until all five are known to be good.
  for (const auto* failed : {&name, &key, &title, &url}) {
    if (!*failed) return std::unexpected(storage_error(failed->error()));
  }
  if (!kind) return std::unexpected(storage_error(kind.error()));
  return KindSource{std::move(*kind),
                    SourceInfo{std::move(*name), std::move(*key), std::move(*title), std::move(*url)}};
}

std::expected<bool, HostError> stored_by_first_run(bool& ran, sqlite::Connection& conn, std::string_view id) {
  // The first run sets `ran` and skips the query. A later run means that the write was tried
  // before, perhaps with a commit that took effect although it reported an error, so it looks for
  // the id; without this, the same item would be inserted twice. `ran` must live outside the
  // repeated body, as it does in insert_item.
  if (!std::exchange(ran, true)) return false;
  auto count = conn.query_value<std::int64_t>("SELECT count(*) FROM items WHERE id = ?", id);
  if (!count) return std::unexpected(storage_error(count.error()));
  return *count > 0;
}

std::expected<std::string, HostError> fetch_kind(sqlite::Connection& conn, std::string_view id) {
  auto kind = storage::first_value<std::string>(conn, "SELECT kind FROM items WHERE id = ?", id);
  if (!kind) return std::unexpected(kind.error());
  if (!*kind) return std::unexpected(item_not_found(id));
  return std::move(**kind);
}

// ---- The service ----

std::expected<void, HostError> Backend::change_and_announce(std::string_view id, Announce announce,
                                                            const Change& change) {
  std::optional<dto::ClipboardItemDto> item;
  {
    // The change and the reading back share one hold of the lock, so no other writer can slip in
    // and the event shows what this change stored. The lock ends with the block, before the event
    // goes out, so listeners do not run while the write connection is held.
    auto conn = parts_.db.write->lock();
    if (auto r = sqlite::write_whole([&] { return change(*conn); }); !r) return r;
    auto back = storage::get_list_shape(*conn, id);
    if (!back) return std::unexpected(back.error());
    item = std::move(*back);
  }
  // An item that cannot be found after the change is no error: the call succeeds without an event.
  if (item) {
    if (announce == Announce::Added) {
      parts_.events->added(*item);
    } else {
      parts_.events->updated(*item);
    }
  }
  return {};
}

std::expected<void, HostError> Backend::insert_item(const CaptureInput& input, bool manual_secret) {
  bool ran = false;
  return change_and_announce(input.id, Announce::Added, [&](sqlite::Connection& conn) -> Done {
    // On a repeated run with the row already stored this counts as success, and
    // change_and_announce still reads the item back and announces it. A failed check is passed on
    // as the error.
    if (auto s = stored_by_first_run(ran, conn, input.id); !s || *s) return s ? Done{} : std::unexpected(s.error());
    // Row, facets and secret flag are committed together; each early return below drops the
    // transaction, which rolls it back, so no item is ever visible without its flag.
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return std::unexpected(storage_error(tx.error()));
    if (auto r = insert_capture_row(conn, input); !r) return r;
    if (manual_secret) {
      if (auto r = conn.execute("UPDATE items SET manual_secret = 1 WHERE id = ?", input.id); !r) {
        return std::unexpected(storage_error(r.error()));
      }
    }
    if (auto r = tx->commit(); !r) return std::unexpected(storage_error(r.error()));
    return {};
  });
}

std::expected<std::string, HostError> Backend::insert_text(std::string_view text, bool manual_secret) {
  CaptureText content;
  content.text = std::string(text);
  // The classifier runs before the write connection is locked. A text over the limit is still
  // stored, with empty signal lists and no engine version.
  if (auto c = classify_within_limit(parts_.classifier, text, SourceInfo{})) {
    content.formats = std::move(c->formats);
    content.entities = std::move(c->entities);
    content.engine_version = parts_.engine_version;
  }
  const CaptureInput input{parts_.id_generator(), SourceInfo{}, parts_.clock(), std::move(content)};
  if (auto done = insert_item(input, manual_secret); !done) return std::unexpected(done.error());
  return input.id;
}

std::expected<void, HostError> Backend::insert_capture(const CaptureInput& input) { return insert_item(input, false); }

// Stores a classification only if the item has not changed since it was read, returning false
// otherwise. Say it was read with updated_at 100 and an edit has since set 150: the update then
// matches no row, and the edit keeps its own classification. The item must exist and be a text or
// an object; a missing one is an error, not false.
std::expected<bool, HostError> Backend::write_classification(const Clock& clock, sqlite::Connection& conn,
                                                             std::string_view id, const Classification& classification,
                                                             std::string_view engine_version,
                                                             std::int64_t expected_updated_at) {
  const std::int64_t now = clock();
  auto kind = fetch_kind(conn, id);
  if (!kind) return std::unexpected(kind.error());
  std::span<const engine::FormatSignal> formats;
  // For an object `formats` stays an empty span, so "[]" is stored and no format facets are made,
  // just as when the object was captured.
  if (*kind == "text") {
    formats = classification.formats;
  } else if (*kind != "object") {
    return std::unexpected(HostError::invalid_argument(fmt::format("setClassification on {} item {}", *kind, id)));
  }
  auto json = classification_json(formats, classification.entities);
  if (!json) return std::unexpected(json.error());

  auto tx = sqlite::Transaction::begin(conn);
  if (!tx) return std::unexpected(storage_error(tx.error()));
  auto changed = conn.execute(
      "UPDATE items SET formats_json = ?, entities_json = ?, engine_version = ?, updated_at = ?\n"
      "WHERE id = ? AND updated_at = ?",
      json->formats, json->entities, engine_version, now, id, expected_updated_at);
  if (!changed) return std::unexpected(storage_error(changed.error()));
  if (*changed == 0) return false;  // the transaction rolls back as it goes
  // Uses `formats` and not the classification's own list, which for an object may hold signals
  // that its row does not store.
  if (auto r = facets::recompute_facets(conn, id, formats, classification.entities); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(storage_error(r.error()));
  return true;
}

// Works in three steps: it reads kind and source under the lock, classifies without it, and takes
// it again to write. Classifying can be slow, and other writers are not held up meanwhile. The
// item may be deleted between the two locks, which the write notices.
std::expected<void, HostError> Backend::set_text(std::string_view id, std::string_view text) {
  const std::int64_t now = parts_.clock();

  // Kind, source and (for an item read from a file) the current text.
  KindSource ks;
  std::optional<std::string> file_text;
  {
    auto conn = parts_.db.write->lock();
    auto got = fetch_kind_and_source(*conn, id);
    if (!got) return std::unexpected(got.error());
    ks = std::move(*got);
    if (ks.kind != "text") {
      return std::unexpected(HostError::invalid_argument(fmt::format("setText on {} item {}", ks.kind, id)));
    }
    // The join gives a row only for an item with an entry in item_source_files. For others
    // `file_text` stays unset and the new text is stored exactly as given; a NULL text of a file
    // item counts as empty but set.
    auto stmt = conn->prepare_cached(
        "SELECT i.text_content FROM items i\n"
        "JOIN item_source_files f ON f.item_id = i.id WHERE i.id = ?");
    if (!stmt) return std::unexpected(storage_error(stmt.error()));
    if (auto b = stmt->bind(1, id); !b) return std::unexpected(storage_error(b.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(storage_error(row.error()));
    if (*row) {
      auto current = stmt->get_optional_text(0);
      if (!current) return std::unexpected(storage_error(current.error()));
      file_text = std::move(*current).value_or("");
    }
  }

  const std::string stored = file_text ? file_content::with_line_ends_of(*file_text, text) : std::string(text);

  Classification classification;
  // Stays unset when the text is too long, and the write below then stores NULL with empty lists,
  // so signals of the old text do not outlive it.
  std::optional<std::string> engine_version;
  if (auto c = classify_within_limit(parts_.classifier, stored, ks.source)) {
    classification = std::move(*c);
    engine_version = parts_.engine_version;
  } else {
    LOG_INFO(kBackendLog, "storage.set-text.classification-skipped id={} bytes={}", log::quote_value(id),
             stored.size());
  }

  return change_and_announce(id, Announce::Updated, [&](sqlite::Connection& conn) -> Done {
    auto json = classification_json(classification.formats, classification.entities);
    if (!json) return std::unexpected(json.error());
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return std::unexpected(storage_error(tx.error()));
    // The HTML and RTF forms are cleared because they still hold the old wording. Preview, text,
    // signals and time change in one statement, and the facets follow in the same transaction.
    auto changed = conn.execute(
        "UPDATE items SET text_preview = ?, text_content = ?,\n"
        "  text_alt_html = NULL, text_alt_rtf = NULL,\n"
        "  formats_json = ?, entities_json = ?, engine_version = ?, updated_at = ?\n"
        "WHERE id = ?",
        storage::text_preview_for(stored), stored, json->formats, json->entities, engine_version, now, id);
    if (!changed) return std::unexpected(storage_error(changed.error()));
    // The kind was checked under an earlier lock, so a delete since then shows only here.
    if (*changed == 0) return std::unexpected(item_not_found(id));
    if (auto r = facets::recompute_facets(conn, id, classification.formats, classification.entities); !r) return r;
    if (auto r = tx->commit(); !r) return std::unexpected(storage_error(r.error()));
    return {};
  });
}

std::expected<void, HostError> Backend::set_pinned(std::string_view id, bool pinned) {
  return change_and_announce(id, Announce::Updated, [&](sqlite::Connection& conn) -> Done {
    // A single statement needs no transaction of its own. It leaves updated_at as it is, so
    // pinning does not make a pending write_classification miss its row.
    auto changed = conn.execute("UPDATE items SET pinned = ? WHERE id = ?", std::int64_t{pinned ? 1 : 0}, id);
    if (!changed) return std::unexpected(storage_error(changed.error()));
    if (*changed == 0) return std::unexpected(item_not_found(id));
    return {};
  });
}

std::expected<void, HostError> Backend::set_manual_secret_flag(std::string_view id, bool flagged) {
  return change_and_announce(id, Announce::Updated, [&](sqlite::Connection& conn) -> Done {
    // Check and update run under the same lock, so the row found here is still there for the
    // update, and the number of changed rows need not be looked at.
    auto kind = fetch_kind(conn, id);
    if (!kind) return std::unexpected(kind.error());
    if (*kind != "text" && *kind != "object") {
      return std::unexpected(HostError::invalid_argument(fmt::format("setManualSecretFlag on {} item {}", *kind, id)));
    }
    auto changed = conn.execute("UPDATE items SET manual_secret = ? WHERE id = ?", std::int64_t{flagged ? 1 : 0}, id);
    if (!changed) return std::unexpected(storage_error(changed.error()));
    return {};
  });
}

namespace {

// Reads every row a "... RETURNING id, image_path, pboard_path" statement gives.
std::expected<void, HostError> collect_removed(sqlite::Statement& stmt, std::vector<Backend::RemovedRow>& out) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) return {};
    auto id = stmt.get_text(0);
    auto image = stmt.get_optional_text(1);
    auto pboard = stmt.get_optional_text(2);
    if (!id) return std::unexpected(storage_error(id.error()));
    if (!image) return std::unexpected(storage_error(image.error()));
    if (!pboard) return std::unexpected(storage_error(pboard.error()));
    out.push_back({std::move(*id), std::move(*image), std::move(*pboard)});
  }
}

}  // namespace

std::expected<void, HostError> Backend::delete_items(std::span<const std::string> ids) {
  // An empty list takes no lock and sends no events.
  if (ids.empty()) return {};
  std::vector<RemovedRow> removed;
  // Declared outside the locked block, so that it is destroyed only after the lock has been
  // released.
  std::optional<search_index::Journaled> journaled;
  {
    auto conn = parts_.db.write->lock();
    // The number of ids stands in for the number of rows. Repeated or unknown ids make it too
    // high, never too low, so the index is at worst readied for a larger delete than takes place.
    ready_index_for_delete(*conn, static_cast<std::int64_t>(ids.size()), journaled);
    auto deleted = sqlite::write_whole([&]() -> Done {
      // A run that is repeated starts from an empty list; otherwise rows of the rolled-back
      // attempt would be announced twice.
      removed.clear();
      auto tx = sqlite::Transaction::begin(*conn);
      if (!tx) return std::unexpected(storage_error(tx.error()));
      // With 1,200 ids `at` takes the values 0, 500 and 1000, for chunks of 500, 500 and 200. All
      // share the transaction, so a failure in the last one brings back the rows of the first two.
      for (std::size_t at = 0; at < ids.size(); at += kDeleteChunk) {
        const auto chunk = ids.subspan(at, std::min(kDeleteChunk, ids.size() - at));
        auto stmt =
            conn->prepare(fmt::format("DELETE FROM items WHERE id IN ({}) RETURNING id, image_path, pboard_path",
                                      query::placeholders(chunk.size())));
        if (!stmt) return std::unexpected(storage_error(stmt.error()));
        for (std::size_t i = 0; i < chunk.size(); ++i) {
          if (auto b = stmt->bind(static_cast<int>(i + 1), chunk[i]); !b) {
            return std::unexpected(storage_error(b.error()));
          }
        }
        if (auto r = collect_removed(*stmt, removed); !r) return std::unexpected(r.error());
      }
      if (auto r = tx->commit(); !r) return std::unexpected(storage_error(r.error()));
      return {};
    });
    if (!deleted) return deleted;
  }
  // Blobs are unlinked only after the commit: a delete that fails returns above and leaves the
  // files its rows still point to.
  handle_removed(removed);
  return {};
}

std::expected<void, HostError> Backend::clear(const dto::HistoryQueryDto& filter) {
  const auto built = query::build_query_with(filter, true, parts_.clock(), false);
  std::vector<RemovedRow> removed;
  std::optional<search_index::Journaled> journaled;
  {
    auto conn = parts_.db.write->lock();
    // Deleting row after row from the search index costs milliseconds each
    // in a large history: past a few hundred rows the index is set aside and
    // rebuilt from what is left, and below that the deleted texts are
    // journaled for the index's background pass.
    auto rows = rows_deleted(*conn, built);
    if (!rows) return std::unexpected(rows.error());
    ready_index_for_delete(*conn, *rows, journaled);
    auto stmt = conn->prepare(fmt::format("DELETE FROM items {} RETURNING id, image_path, pboard_path", built.filter));
    if (!stmt) return std::unexpected(storage_error(stmt.error()));
    if (auto b = stmt->bind_all(built.filter_params); !b) return std::unexpected(storage_error(b.error()));
    if (auto r = collect_removed(*stmt, removed); !r) return std::unexpected(r.error());
  }
  handle_removed(removed);
  return {};
}

std::string captured_before_slice_sql() {
  dto::HistoryQueryDto filter;
  // The value only makes the filter emit its condition; the real cutoff is bound at each slice.
  // The text is thus the same for every slice, and prepare_cached can reuse it.
  filter.captured_before = 0;
  const auto built = query::build_query_with(filter, true, 0, false);
  // The rows are chosen in a subquery because SQLite takes a LIMIT on DELETE itself only when
  // built with that option. The limit is the last placeholder, after those of the filter, and
  // captured_at is returned so that the caller can place its next slice.
  return fmt::format(
      "DELETE FROM items WHERE rowid IN (SELECT rowid FROM items {} ORDER BY captured_at DESC LIMIT ?) "
      "RETURNING id, image_path, pboard_path, captured_at",
      built.filter);
}

// Deletes in many short transactions, newest first, releasing the write connection between them.
// It first decides how the search index is treated, then slices down from the cutoff while
// adapting the slice size to the time each one took, and at the end checkpoints the logs. Slices
// already committed stay deleted when a later one fails or `stop` ends the run.
std::expected<SlicedClear, HostError> Backend::clear_captured_before(std::int64_t cutoff,
                                                                     const std::function<bool()>& stop,
                                                                     SliceRows rows) {
  using Steady = std::chrono::steady_clock;
  // A slice that held the connection longer than this makes the next one
  // smaller; one that held it less than a quarter of it, larger.
  constexpr auto kTarget = std::chrono::microseconds(4000);
  const std::string sql = captured_before_slice_sql();
  dto::HistoryQueryDto filter;
  SlicedClear outcome;
  std::optional<search_index::SetAside> set_aside;
  std::optional<search_index::Journaled> journaled;
  const auto hold_of = [](Steady::time_point began) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - began);
  };
  {
    // What the index would cost: each deleted text's trigrams are deleted
    // from it one by one, milliseconds per short text in a large history,
    // about in proportion to its length for a long one.
    filter.captured_before = cutoff;
    const auto built = query::build_query_with(filter, true, parts_.clock(), false);
    auto conn = parts_.db.write->lock();
    const auto began = Steady::now();
    if (search_index::keeps(*conn)) {
      auto rows_to_go = rows_deleted(*conn, built);
      if (!rows_to_go) return std::unexpected(rows_to_go.error());
      if (*rows_to_go >= SET_ASIDE_INDEX_ROWS) {
        // Lives in the function's scope, so the index stays set aside across all slices and not
        // just for the first.
        set_aside.emplace(*conn);
        outcome.index_set_aside = true;
      } else {
        // The deleted texts are journaled and their trigrams deleted in the
        // background; where that is not possible, one row per slice.
        journaled.emplace(*conn);
        // Keeps `most` from falling under `least`, which the clamp below relies on. With least 1,
        // most 200 and most_indexed 1, the slices stay at one row.
        if (!journaled->active()) rows.most = std::max(rows.least, std::min(rows.most, rows.most_indexed));
      }
    }
    outcome.longest_hold = hold_of(began);
  }
  // The logs are copied back between slices without the locks, so that no
  // slice's commit meets a long checkpoint of its own.
  std::optional<db::AheadCheckpointer> ahead;
  std::int64_t size = std::clamp(rows.first, rows.least, rows.most);
  // Every row below `below` that the filter selects is still to go: a slice
  // takes the newest of them, and the next starts at its oldest capture
  // time (inclusive), so rows that the filter spares are passed once.
  std::int64_t below = cutoff;
  for (;;) {
    // Asked only between slices: a slice under way commits, and its rows are announced, before the
    // run ends.
    if (stop && stop()) {
      outcome.stopped = true;
      break;
    }
    filter.captured_before = below;
    // Built with the same flags as the SQL text, so the parameters match its placeholders; only
    // the value of the bound changes from slice to slice.
    const auto built = query::build_query_with(filter, true, parts_.clock(), false);
    std::vector<RemovedRow> removed;
    std::int64_t oldest = below;
    std::int64_t taken = 0;
    Steady::duration held{};
    {
      auto conn = parts_.db.write->lock();
      const auto began = Steady::now();
      auto sliced = sqlite::write_whole([&]() -> Done {
        // A repeated run must not add to what a rolled-back one counted: `taken` decides whether
        // the loop ends and `oldest` where the next slice begins.
        removed.clear();
        oldest = below;
        taken = 0;
        // Deferred: the slice's one statement takes the write locks of the
        // files it writes, and a journaled purge does not write the index's.
        auto tx = sqlite::Transaction::begin(*conn);
        if (!tx) return std::unexpected(storage_error(tx.error()));
        auto stmt = conn->prepare_cached(sql);
        if (!stmt) return std::unexpected(storage_error(stmt.error()));
        auto params = built.filter_params;
        // The slice size fills the LIMIT, so it has to come after the filter's own values.
        params.emplace_back(size);
        if (auto b = stmt->bind_all(params); !b) return std::unexpected(storage_error(b.error()));
        for (;;) {
          auto row = stmt->step();
          if (!row) return std::unexpected(storage_error(row.error()));
          if (!*row) break;
          auto id = stmt->get_text(0);
          auto image = stmt->get_optional_text(1);
          auto pboard = stmt->get_optional_text(2);
          auto at = stmt->get_int(3);
          if (!id || !image || !pboard || !at) return std::unexpected(storage_error(conn->last_error()));
          removed.push_back({std::move(*id), std::move(*image), std::move(*pboard)});
          oldest = std::min(oldest, *at);
          ++taken;
        }
        // The cached statement is used again by the next slice, so it is reset here, before the
        // commit.
        stmt->reset();
        if (auto c = tx->commit(); !c) return std::unexpected(storage_error(c.error()));
        return {};
      });
      if (!sliced) return std::unexpected(sliced.error());
      // Counted from when the lock was gained, so waiting for other writers does not shrink the
      // slices.
      held = Steady::now() - began;
    }
    ++outcome.slices;
    outcome.removed += removed.size();
    outcome.longest_hold = std::max(outcome.longest_hold, std::chrono::duration_cast<std::chrono::microseconds>(held));
    // Runs after the commit and without the lock. It skips handle_removed, which would checkpoint
    // after every slice.
    announce_removed(removed);
    // A slice that is not full has found the last matching row. If the last one was exactly full,
    // one more slice runs and takes none.
    if (taken < size) break;
    // Every few slices: a one-row slice adds little to the log, and each
    // checkpoint syncs the file.
    if (outcome.slices % kSlicesPerAheadCheckpoint == 1) {
      if (!ahead) ahead.emplace(parts_.db.write);
      ahead->run();
    }
    background::breathe();
    // Rows captured in the same millisecond as the oldest one taken may
    // remain: the next slice looks at that millisecond again.
    below = oldest < std::numeric_limits<std::int64_t>::max() ? oldest + 1 : oldest;
    // The target is 4000 microseconds: a slice of 100 rows held for 5000 is followed by 50, one
    // held for 900 by 200, and between 1000 and 4000 the size stays. `least` and `most` bound both
    // directions.
    if (held > kTarget) {
      size = std::max(rows.least, size / 2);
    } else if (held < kTarget / 4) {
      size = std::min(rows.most, size * 2);
    }
  }
  // The closing checkpoint involves the write connection and both readers, so its time counts
  // towards the longest hold. A stopped run leaves it out and returns sooner.
  if (outcome.removed > 0 && !outcome.stopped) {
    outcome.checkpoint_hold = db::checkpoint_quiesced_arcs(parts_.db.write, parts_.db.reader1, parts_.db.reader2);
    outcome.longest_hold = std::max(outcome.longest_hold, outcome.checkpoint_hold);
  }
  return outcome;
}

void Backend::announce_removed(const std::vector<RemovedRow>& rows) {
  if (rows.empty()) return;
  // Copies are removed once for the whole batch, while blobs go row by row. Both removers may be
  // absent, and the events are sent all the same.
  if (parts_.copies_remover) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) ids.push_back(row.id);
    parts_.copies_remover(ids);
  }
  for (const auto& row : rows) {
    if (parts_.blob_remover) {
      if (row.image_path) (*parts_.blob_remover)(*row.image_path);
      if (row.pboard_path) (*parts_.blob_remover)(*row.pboard_path);
    }
    // Sent after the removers have dealt with the row, so a listener that reacts to the event does
    // not run ahead of them.
    parts_.events->removed(row.id);
  }
}

void Backend::handle_removed(const std::vector<RemovedRow>& rows) {
  // Without removed rows there is nothing to announce, and the checkpoint is saved as well.
  // Otherwise it runs once, after all events, and its result is not needed here.
  if (rows.empty()) return;
  announce_removed(rows);
  (void)db::checkpoint_quiesced_arcs(parts_.db.write, parts_.db.reader1, parts_.db.reader2);
}

}  // namespace tervo::backend
