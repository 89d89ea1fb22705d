/*
 * Turns rows of the items table into transfer objects and answers the history's list, count and
 * lookup queries. A read pairs one of three select lists with a mapper that takes the columns
 * strictly by position into an ItemRow, which row_to_dto then converts by kind. Searches go
 * through with_index_fallback, which decides between the trigram index and a plain scan and
 * repeats a failed indexed read as a scan. SQLite failures are handed on as HostError values,
 * while stored JSON that cannot be read becomes an empty list. The db::Db overloads at the end
 * take a reader's lock and call the connection-level functions under it.
 */
#include "core/src/history/storage.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "core/src/database/search_fold.h"
#include "core/src/database/search_index.h"
#include "core/src/history/query.h"
#include "core/src/util/utf8.h"
#include "engine/src/core/offsets.h"

namespace tervo::storage {
namespace {

constexpr const char* kStorageLog = "tervo_lib::storage";

// The columns of both shapes up to the text, and from manual_secret on.
#define TERVO_HEAD_COLUMNS \
  "id, kind, source_app_name, source_app_key, source_window_title, source_url, captured_at, updated_at, pinned, "
// Both subqueries name the outer table as items.id, so these columns work only in a statement that
// reads from items without an alias. Each subquery gives one value: NULL when the item has no such
// row, and a single row's value should there be several.
#define TERVO_TAIL_COLUMNS                                                                                         \
  "manual_secret, formats_json, entities_json, engine_version, parent_id, image_mime, image_width, image_height, " \
  "image_byte_size, files_paths_json, object_text_uti, object_label_uti, "                                         \
  "(SELECT c.collection_id FROM item_collections c WHERE c.item_id = items.id) AS collection_id, "                 \
  "(SELECT f.file_name FROM item_source_files f WHERE f.item_id = items.id) AS source_file_name"

// The stored preview is preferred, and substr serves rows that have none. substr counts characters
// while octet_length counts bytes, so a text of 15000 two-byte characters is delivered whole and
// still carries a full_text_length of 30000. A text of at most 20000 bytes gets NULL there.
constexpr char kListColumns[] = TERVO_HEAD_COLUMNS
    "coalesce(text_preview, substr(text_content, 1, 20000)) AS text_content, "
    "CASE WHEN octet_length(text_content) > 20000 THEN octet_length(text_content) END AS "
    "full_text_length, " TERVO_TAIL_COLUMNS;
constexpr char kGetColumns[] = TERVO_HEAD_COLUMNS "text_content, text_alt_html, text_alt_rtf, " TERVO_TAIL_COLUMNS;
// The NULL placeholders keep every later column at the same position as in kGetColumns, which lets
// map_get_row read both sets.
constexpr char kGetColumnsWithoutAlternates[] =
    TERVO_HEAD_COLUMNS "text_content, NULL AS text_alt_html, NULL AS text_alt_rtf, " TERVO_TAIL_COLUMNS;

#undef TERVO_HEAD_COLUMNS
#undef TERVO_TAIL_COLUMNS

HostError storage_error(const sqlite::Error& e) { return sqlite::to_host_error(e); }

// Reads the columns of a row in position order into the members given.
class ColumnReader {
 public:
  // Keeps a reference to the statement, which must stay alive and on the same row while the reader
  // is in use. Each call moves on one column, so the calls must follow the select list exactly.
  explicit ColumnReader(const sqlite::Statement& s) : s_(s) {}
  void text(std::string& out) { take(s_.get_text(next_++), out); }
  void optional_text(std::optional<std::string>& out) { take(s_.get_optional_text(next_++), out); }
  void integer(std::int64_t& out) { take(s_.get_int(next_++), out); }
  void optional_integer(std::optional<std::int64_t>& out) { take(s_.get_optional_int(next_++), out); }
  const std::optional<sqlite::Error>& error() const { return error_; }

 private:
  template <class T>
  void take(sqlite::Result<T> got, T& out) {
    // After the first failure the later values are discarded, so a caller can read the whole row
    // and test error() once at the end. The members after the failing column keep their defaults,
    // and the error reported is the first one.
    if (error_) return;
    if (got) {
      out = std::move(*got);
    } else {
      error_ = std::move(got.error());
    }
  }
  const sqlite::Statement& s_;
  int next_ = 0;
  std::optional<sqlite::Error> error_;
};

// The calls below mirror the column macros one for one. A column added, removed or moved in a
// select list needs the same change here, or the values after it land in the wrong members.
std::expected<ItemRow, HostError> read_row(const sqlite::Statement& s, bool list_shape) {
  ItemRow r;
  ColumnReader c(s);
  c.text(r.id);
  c.text(r.kind);
  c.optional_text(r.source_app_name);
  c.optional_text(r.source_app_key);
  c.optional_text(r.source_window_title);
  c.optional_text(r.source_url);
  c.integer(r.captured_at);
  c.integer(r.updated_at);
  c.integer(r.pinned);
  c.optional_text(r.text_content);
  // The two shapes part here: the list shape has one column between the text and manual_secret,
  // the full shapes have two. A wrong flag would shift every column from this point on by one.
  if (list_shape) {
    c.optional_integer(r.full_text_length);
  } else {
    c.optional_text(r.text_alt_html);
    c.optional_text(r.text_alt_rtf);
  }
  c.integer(r.manual_secret);
  c.optional_text(r.formats_json);
  c.optional_text(r.entities_json);
  c.optional_text(r.engine_version);
  c.optional_text(r.parent_id);
  c.optional_text(r.image_mime);
  c.optional_integer(r.image_width);
  c.optional_integer(r.image_height);
  c.optional_integer(r.image_byte_size);
  c.optional_text(r.files_paths_json);
  c.optional_text(r.object_text_uti);
  c.optional_text(r.object_label_uti);
  c.optional_text(r.collection_id);
  c.optional_text(r.source_file_name);
  if (c.error()) return std::unexpected(storage_error(*c.error()));
  return r;
}

// SQL NULL, unparsable JSON and JSON that is not an array all give an empty array, so the front
// end receives a list in each case.
json::Value formats_for_dto(const std::optional<std::string>& formats_json) {
  if (formats_json) {
    auto parsed = json::parse(*formats_json);
    if (parsed && parsed->is_array()) return std::move(*parsed);
  }
  return json::Array{};
}

// Moves the id, the collection id and the parent id out of the row, so callers must take them from
// the result afterwards. The source fields are copied, and a source is present when at least one
// of the four columns is set; a missing application name then becomes an empty string.
dto::ItemCommon common_of(ItemRow& row) {
  dto::ItemCommon c;
  if (row.source_app_name || row.source_app_key || row.source_window_title || row.source_url) {
    c.source = dto::RawWindowInfo{row.source_app_name.value_or(""), row.source_app_key, row.source_window_title,
                                  row.source_url};
  }
  c.id = std::move(row.id);
  c.captured_at = row.captured_at;
  c.updated_at = row.updated_at;
  c.pinned = row.pinned == 1;
  c.collection_id = std::move(row.collection_id);
  c.parent_id = std::move(row.parent_id);
  return c;
}

using Mapper = std::expected<dto::ClipboardItemDto, HostError> (*)(const sqlite::Statement&);

// The column set and the mapper must belong together, since the mapper knows the columns only by
// position. The statement stays alive in row while map reads from it, and the finished item no
// longer needs it.
ItemRead read_one(sqlite::Connection& conn, std::string_view columns, std::string_view id, Mapper map) {
  auto row = row_for_id(conn, fmt::format("SELECT {} FROM items WHERE id = ?", columns), id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto item = map(**row);
  if (!item) return std::unexpected(item.error());
  return std::move(*item);
}

std::vector<std::optional<FileIdentity>> parse_identities(const std::optional<std::string>& json_text) {
  std::vector<std::optional<FileIdentity>> out;
  if (!json_text) return out;
  // An object that names a key twice fails to parse here and so yields no identities at all,
  // instead of one of the two values being picked.
  auto doc = json::parse(*json_text, json::ParseOptions{.duplicates = json::DuplicateKeys::Reject});
  if (!doc || !doc->is_array()) return out;
  for (const auto& element : doc->as_array()) {
    // A null entry keeps its place as an empty optional, so the entries after it keep their index.
    // For example [{"ino":5},null] gives two entries, the second empty.
    if (element.is_null()) {
      out.emplace_back();
      continue;
    }
    const json::Value* ino = element.is_object() ? element.find("ino") : nullptr;
    // One malformed entry discards the whole list, because skipping it would shift the entries
    // behind it: [{"ino":5},{"ino":-1}] gives an empty list. Both integer forms of the parser are
    // accepted, so values above the signed 64-bit range are kept.
    if (ino == nullptr || !(ino->is_uint() || (ino->is_int() && ino->as_int() >= 0))) return {};
    out.push_back(FileIdentity{ino->is_uint() ? ino->as_uint() : static_cast<std::uint64_t>(ino->as_int())});
  }
  return out;
}

// Runs a built statement and maps every row in list shape.
std::expected<std::vector<dto::ClipboardItemDto>, HostError> run_list(sqlite::Connection& conn, const std::string& sql,
                                                                      std::span<const sqlite::Value> params) {
  // The parameters must match the placeholders of sql in number and order. A failure at any row
  // drops the items collected so far and returns the error, so a caller never takes a partial list
  // for a full one.
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(storage_error(stmt.error()));
  if (auto b = stmt->bind_all(params); !b) return std::unexpected(storage_error(b.error()));
  std::vector<dto::ClipboardItemDto> items;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) break;
    auto item = map_list_row(*stmt);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

const std::string_view LIST_COLUMNS = kListColumns;
const std::string_view GET_COLUMNS = kGetColumns;
const std::string_view GET_COLUMNS_WITHOUT_ALTERNATES = kGetColumnsWithoutAlternates;

// The text passed must be the one delivered with the entities, because the offsets are converted
// against it. After "é " a span starts at byte 3 but at UTF-16 unit 2, since é takes two bytes and
// one unit.
std::vector<engine::Entity> entities_for_dto(const std::optional<std::string>& entities_json, std::string_view text) {
  if (!entities_json) return {};
  auto entities = engine::parse_entities_json(*entities_json);
  if (!entities) return {};
  return engine::entities_with_utf16_offsets(*entities, text);
}

std::vector<std::string> parse_string_array(const std::optional<std::string>& json_text) {
  if (!json_text) return {};
  auto doc = json::parse(*json_text);
  if (!doc || !doc->is_array()) return {};
  std::vector<std::string> out;
  out.reserve(doc->as_array().size());
  for (auto& element : doc->as_array()) {
    // A single element that is not a string empties the whole result, so ["a",1] gives no strings,
    // not one.
    if (!element.is_string()) return {};
    out.push_back(std::move(element.as_string()));
  }
  return out;
}

// Takes the row by value and moves its strings into the item. common_of runs first and empties
// row.id, so the blob URLs below use common.id, and common itself is moved only as the last step
// of each branch.
dto::ClipboardItemDto row_to_dto(ItemRow row) {
  dto::ItemCommon common = common_of(row);
  if (row.kind == "text") {
    dto::TextItem t;
    t.text = std::move(row.text_content).value_or("");
    // A list row may hold only the first part of its text, so counting that would fall short; the
    // stored length decides when there is one. Without it the text is whole and is counted. A
    // negative length is raised to 0 first, as the cast to an unsigned type would turn it into a
    // huge number.
    const std::size_t length = row.full_text_length
                                   ? static_cast<std::size_t>(std::max<std::int64_t>(*row.full_text_length, 0))
                                   : utf8::char_count(t.text);
    t.oversized = length > kClassifyMaxChars;
    t.full_text_length = row.full_text_length;
    t.formats = formats_for_dto(row.formats_json);
    // Uses t.text because row.text_content has already been moved from, so the text must be set
    // before the entities.
    t.entities = entities_for_dto(row.entities_json, t.text);
    t.manual_secret = row.manual_secret == 1;
    t.source_file_name = std::move(row.source_file_name);
    t.engine_version = std::move(row.engine_version);
    // The list shape and the set without alternatives leave both fields empty, so such items carry
    // no alternate_formats at all.
    if (row.text_alt_html || row.text_alt_rtf) {
      t.alternate_formats = dto::AlternateFormats{std::move(row.text_alt_html), std::move(row.text_alt_rtf)};
    }
    t.common = std::move(common);
    return {std::move(t)};
  }
  if (row.kind == "image") {
    dto::ImageItem i;
    i.image_url = dto::blob_url(common.id);
    i.mime_type = std::move(row.image_mime).value_or("");
    i.width = row.image_width.value_or(0);
    i.height = row.image_height.value_or(0);
    i.byte_size = row.image_byte_size.value_or(0);
    // An image shares the path column with files items, but only the first path is delivered. An
    // empty or unreadable list leaves file_path unset.
    auto paths = parse_string_array(row.files_paths_json);
    if (!paths.empty()) i.file_path = std::move(paths.front());
    i.common = std::move(common);
    return {std::move(i)};
  }
  if (row.kind == "object") {
    dto::ObjectItem o;
    o.byte_size = row.image_byte_size.value_or(0);
    // The preview needs both dimensions; with either one NULL the object is delivered without a
    // preview URL.
    if (row.image_width && row.image_height) {
      o.preview = dto::ObjectPreview{dto::blob_url(common.id), *row.image_width, *row.image_height};
    }
    o.text = std::move(row.text_content).value_or("");
    o.formats = formats_for_dto(row.formats_json);
    o.entities = entities_for_dto(row.entities_json, o.text);
    o.manual_secret = row.manual_secret == 1;
    o.text_uti = std::move(row.object_text_uti);
    o.label_uti = std::move(row.object_label_uti);
    o.engine_version = std::move(row.engine_version);
    o.common = std::move(common);
    return {std::move(o)};
  }
  // An unknown kind is logged and then falls through to the files conversion, so one odd row does
  // not fail a whole list.
  if (row.kind != "files")
    LOG_ERROR(kStorageLog, "storage.row-to-dto.unknown-kind kind={}", log::quote_value(row.kind));
  dto::FilesItem f;
  f.paths = parse_string_array(row.files_paths_json);
  f.common = std::move(common);
  return {std::move(f)};
}

// The row must come from a LIST_COLUMNS statement, as the flag passed to read_row fixes the column
// order.
std::expected<dto::ClipboardItemDto, HostError> map_list_row(const sqlite::Statement& row) {
  auto r = read_row(row, true);
  if (!r) return std::unexpected(r.error());
  return row_to_dto(std::move(*r));
}

std::expected<dto::ClipboardItemDto, HostError> map_get_row(const sqlite::Statement& row) {
  auto r = read_row(row, false);
  if (!r) return std::unexpected(r.error());
  return row_to_dto(std::move(*r));
}

ItemRead get_list_shape(sqlite::Connection& conn, std::string_view id) {
  return read_one(conn, LIST_COLUMNS, id, map_list_row);
}

ItemRead get(sqlite::Connection& conn, std::string_view id) { return read_one(conn, GET_COLUMNS, id, map_get_row); }

ItemRead get_without_alternates(sqlite::Connection& conn, std::string_view id) {
  return read_one(conn, GET_COLUMNS_WITHOUT_ALTERNATES, id, map_get_row);
}

// The caller receives the statement itself, still on its row, and reads the columns from it. It
// belongs to conn, so it must be finished with while the connection's lock is still held. The SQL
// must have the id as its first and only parameter.
std::expected<std::optional<sqlite::Statement>, HostError> row_for_id(sqlite::Connection& conn, std::string_view sql,
                                                                      std::string_view id) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(storage_error(stmt.error()));
  if (auto b = stmt->bind(1, id); !b) return std::unexpected(storage_error(b.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(storage_error(row.error()));
  if (!*row) return std::nullopt;
  return std::move(*stmt);
}

// The kind test is part of the query, so the id of a text or image gives nothing, just as an
// unknown id does. Paths and identities are parsed separately and either may come back empty on
// its own, so their lengths can differ and must be checked before they are paired.
std::expected<std::optional<FilesRow>, HostError> files_row_for(sqlite::Connection& conn, std::string_view id) {
  auto row = row_for_id(conn,
                        "SELECT files_paths_json, files_identity_json, source_app_name, source_app_key, "
                        "source_window_title, source_url FROM items WHERE id = ? AND kind = 'files'",
                        id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  std::optional<std::string> paths, identities;
  SourceInfo source;
  ColumnReader c(**row);
  c.optional_text(paths);
  c.optional_text(identities);
  c.optional_text(source.app_name);
  c.optional_text(source.app_key);
  c.optional_text(source.window_title);
  c.optional_text(source.url);
  if (c.error()) return std::unexpected(storage_error(*c.error()));
  return FilesRow{parse_string_array(paths), parse_identities(identities), std::move(source)};
}

std::expected<std::optional<std::string>, HostError> most_recent_id(sqlite::Connection& conn) {
  return first_value<std::string>(conn, "SELECT id FROM items ORDER BY captured_at DESC LIMIT 1");
}

std::expected<std::optional<std::string>, HostError> image_path_for(sqlite::Connection& conn, std::string_view id) {
  // The value type is itself optional so that a NULL image_path can be read as a value. That gives
  // two layers, no row outside and NULL inside, which the return below folds into one empty
  // result.
  auto path = first_value<std::optional<std::string>>(conn, "SELECT image_path FROM items WHERE id = ?", id);
  if (!path) return std::unexpected(path.error());
  return path->value_or(std::nullopt);
}

std::optional<std::string> text_preview_for(std::string_view text) {
  if (!utf8::longer_than(text, kPreviewChars)) return std::nullopt;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only bytes that begin a character are counted, so the cut never falls inside a multi-byte
    // sequence. The test holds at the start of character 20001, and everything before it is kept:
    // 20001 ASCII letters are cut at byte 20000, and 20000 two-byte characters followed by one
    // more are cut at byte 40000.
    if (utf8::starts_char(static_cast<unsigned char>(text[i])) && chars++ == kPreviewChars) {
      return std::string(text.substr(0, i));
    }
  }
  return std::string(text);
}

std::expected<void, HostError> insert_source_file(sqlite::Connection& conn, std::string_view item_id,
                                                  const SourceFile& file) {
  // The file name stored here is what the select lists read back as source_file_name. The
  // byte-order mark flag is stored as 1 or 0.
  auto done = conn.execute("INSERT INTO item_source_files (item_id, file_name, bom, mode) VALUES (?, ?, ?, ?)", item_id,
                           file.file_name, std::int64_t{file.bom ? 1 : 0}, static_cast<std::int64_t>(file.mode));
  if (!done) return std::unexpected(storage_error(done.error()));
  return {};
}

// A search term found in at least one of every 100 texts (and in 1000 or
// more) is common: a page of it is found sooner by testing rows in list order
// than by first collecting every row the trigram index names. The rowid high
// mark stands in for the number of rows.
// Whether a search may use the trigram index on `conn`: it has a term and
// the index is attached and in step (else every row is scanned).
static bool index_serves(sqlite::Connection& conn, const dto::HistoryQueryDto& query) {
  return query.search && !query.search->empty() && search_index::usable(conn);
}

static bool search_term_is_common(sqlite::Connection& conn, const dto::HistoryQueryDto& query);

// Runs a read with the index when it may serve the search, and again by
// scanning when the index fails it (the index is then dropped and rebuilt
// in the background): a search answers what a scan answers.
template <class Run>
static auto with_index_fallback(sqlite::Connection& conn, const dto::HistoryQueryDto& query, const Run& run,
                                bool avoid_common) {
  // Only list_items passes avoid_common, because a page can stop early once it is full. A count
  // has to visit every match and a single-item check looks at one id, so neither gains from
  // testing rows in list order.
  bool indexed = index_serves(conn, query);
  if (indexed && avoid_common && search_term_is_common(conn, query)) indexed = false;
  // The term test may itself have met a damaged index.
  indexed = indexed && search_index::usable(conn);
  auto result = run(indexed);
  // Any error of the indexed run leads to one more run without the index. A failure of the scan is
  // final and goes to the caller, so a read runs at most twice.
  if (!result && indexed) return run(false);
  return result;
}

// Every failure in here answers false, meaning not common, and is not reported. The test only
// steers the choice of plan, so a wrong answer costs time and does not change the result.
static bool search_term_is_common(sqlite::Connection& conn, const dto::HistoryQueryDto& query) {
  if (!query.search || query.search->empty()) return false;
  const auto match = search_index::match_expression(search_fold::fold_lossy(*query.search));
  if (!match) return false;
  std::int64_t rows = 0;
  {
    // The highest row id is used in place of COUNT(*), which would have to walk the table or an
    // index. After deletions it can exceed the number of rows, which raises the threshold. An
    // empty table gives 0.
    auto top = conn.prepare_cached("SELECT COALESCE(MAX(rowid), 0) FROM items");
    if (!top) return false;
    auto row = top->step();
    if (!row || !*row) return false;
    auto value = top->get_int(0);
    if (!value) return false;
    rows = *value;
  }
  // With a highest row id of 50000 one percent is 500, so the floor of 1000 applies; with 300000
  // the threshold is 3000. The same number is the LIMIT of the inner query, so counting stops
  // there and a very frequent term costs no more than the threshold.
  const std::int64_t common = std::max<std::int64_t>(1000, rows / 100);
  auto stmt =
      conn.prepare_cached("SELECT COUNT(*) FROM (SELECT 1 FROM search.item_search WHERE item_search MATCH ? LIMIT ?)");
  if (!stmt || !stmt->bind_all(std::vector<sqlite::Value>{*match, common})) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  auto count = stmt->get_int(0);
  return count && *count >= common;
}

std::expected<std::vector<dto::ClipboardItemDto>, HostError> list_items(sqlite::Connection& conn,
                                                                        const dto::HistoryQueryDto& query,
                                                                        std::int64_t now_ms) {
  const auto run = [&](bool indexed) {
    // The inner query picks the row ids of the page and the outer one reads them. IN does not
    // preserve order, so built.order is applied again outside; without it the right rows could
    // come back in the wrong sequence.
    const auto built = query::build_query_with(query, false, now_ms, false, indexed);
    // The page is chosen on the sort keys alone and only its rows are read in
    // list shape, so a filter that matches many rows does not sort them whole.
    const auto sql = fmt::format("SELECT {} FROM items WHERE rowid IN (SELECT rowid FROM items {} {}) {}", LIST_COLUMNS,
                                 built.filter, built.tail, built.order);
    return run_list(conn, sql, built.all_params());
  };
  return with_index_fallback(conn, query, run, true);
}

std::expected<std::int64_t, HostError> count_items(sqlite::Connection& conn, const dto::HistoryQueryDto& query,
                                                   std::int64_t now_ms) {
  const auto run = [&](bool indexed) -> std::expected<std::int64_t, HostError> {
    const auto built = query::build_query_with(query, false, now_ms, false, indexed);
    // Only the filter is used, without the tail that cuts a page, so the count covers the whole
    // result. For that reason only filter_params are bound; all_params would supply more values
    // than there are placeholders.
    auto stmt = conn.prepare_cached(fmt::format("SELECT COUNT(*) FROM items {}", built.filter));
    if (!stmt) return std::unexpected(storage_error(stmt.error()));
    if (auto b = stmt->bind_all(built.filter_params); !b) return std::unexpected(storage_error(b.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(storage_error(row.error()));
    // COUNT(*) yields a row even when nothing matches, so a missing row is treated as an error and
    // not as zero.
    auto count = *row ? stmt->get_int(0) : sqlite::Result<std::int64_t>(std::unexpected(sqlite::no_rows_error()));
    if (!count) return std::unexpected(storage_error(count.error()));
    return *count;
  };
  return with_index_fallback(conn, query, run, false);
}

ItemRead get_matching(sqlite::Connection& conn, std::string_view id, const dto::HistoryQueryDto& query,
                      std::int64_t now_ms) {
  const auto run = [&](bool indexed) -> ItemRead {
    auto built = query::build_query_with(query, false, now_ms, false, indexed);
    // A non-empty filter brings its own WHERE, so the id test is joined with AND; an empty one
    // needs the WHERE written here. AND binds tighter than OR in SQL, so the filter must not end
    // in a bare top-level OR.
    const auto sql = built.filter.empty()
                         ? fmt::format("SELECT {} FROM items WHERE id = ?", LIST_COLUMNS)
                         : fmt::format("SELECT {} FROM items {} AND id = ?", LIST_COLUMNS, built.filter);
    // The id placeholder stands last in the SQL, so its value must be appended after the filter's
    // own parameters.
    built.filter_params.emplace_back(std::string(id));
    auto items = run_list(conn, sql, built.filter_params);
    if (!items) return std::unexpected(items.error());
    if (items->empty()) return std::nullopt;
    return std::move(items->front());
  };
  return with_index_fallback(conn, query, run, false);
}

json::Value SourceAppSuggestion::to_json() const {
  json::Object o;
  o.set("name", name);
  // The key is written as an explicit null when absent, so the JSON object has both members in
  // each case.
  o.set("appKey", app_key ? json::Value(*app_key) : json::Value(nullptr));
  return o;
}

std::expected<std::vector<SourceAppSuggestion>, HostError> source_app_suggestions(sqlite::Connection& conn) {
  // First each pair of name and key gets its latest capture, then one key per name is chosen: a
  // real key before NULL, then the most recent, then the smallest in order. latest_capture spans
  // all keys of the name. With NULL seen at 900, key a at 500 and key b at 700, the name is listed
  // with b but sorted by 900.
  auto stmt = conn.prepare_cached(
      "WITH keys AS (\n"
      "SELECT source_app_name, source_app_key, MAX(captured_at) AS last_seen\n"
      "FROM items WHERE source_app_name IS NOT NULL\n"
      "GROUP BY source_app_name, source_app_key\n"
      "), ranked AS (\n"
      "SELECT source_app_name, source_app_key,\n"
      "MAX(last_seen) OVER (PARTITION BY source_app_name) AS latest_capture,\n"
      "ROW_NUMBER() OVER (PARTITION BY source_app_name\n"
      "ORDER BY source_app_key IS NULL, last_seen DESC, source_app_key) AS position\n"
      "FROM keys\n"
      ")\n"
      "SELECT source_app_name, source_app_key FROM ranked\n"
      "WHERE position = 1 ORDER BY latest_capture DESC, source_app_name LIMIT 50");
  if (!stmt) return std::unexpected(storage_error(stmt.error()));
  std::vector<SourceAppSuggestion> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) break;
    SourceAppSuggestion s;
    ColumnReader c(*stmt);
    c.text(s.name);
    c.optional_text(s.app_key);
    if (c.error()) return std::unexpected(storage_error(*c.error()));
    out.push_back(std::move(s));
  }
  return out;
}

std::expected<std::vector<dto::ClipboardItemDto>, HostError> list_history(const db::Db& db,
                                                                          const dto::HistoryQueryDto& query,
                                                                          std::int64_t now_ms) {
  // The lock is held until the function returns. The items own their data, so the caller can use
  // them after it is released.
  auto conn = db.reader1->lock();
  return list_items(*conn, query, now_ms);
}

std::expected<std::int64_t, HostError> count_history(const db::Db& db, const dto::HistoryQueryDto& query,
                                                     std::int64_t now_ms) {
  auto conn = db.reader1->lock();
  return count_items(*conn, query, now_ms);
}

ItemRead read_item(const db::Db& db, std::string_view id, const std::optional<dto::HistoryQueryDto>& list_query,
                   std::int64_t now_ms) {
  auto conn = db.reader1->lock();
  // The two branches differ in shape as well as in filtering: with a list query the text may be
  // cut and has no alternatives, without one the full text and the alternatives are read.
  return list_query ? get_matching(*conn, id, *list_query, now_ms) : get(*conn, id);
}

std::expected<std::vector<SourceAppSuggestion>, HostError> known_source_apps(const db::Db& db) {
  auto conn = db.reader1->lock();
  return source_app_suggestions(*conn);
}

std::expected<std::optional<FilesRow>, HostError> files_row_for(const db::Db& db, std::string_view id) {
  // Takes the second reader's lock, so this lookup does not wait for a history search that is
  // holding the first.
  auto conn = db.reader2->lock();
  return files_row_for(*conn, id);
}

std::expected<std::optional<std::string>, HostError> image_path_for(const db::Db& db, std::string_view id) {
  auto conn = db.reader2->lock();
  return image_path_for(*conn, id);
}

}  // namespace tervo::storage
