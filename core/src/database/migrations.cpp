/*
 * Brings a history database up to KNOWN_MAX by running SQL texts put together from shared
 * fragments. run reads the stored version and hands a pending database to apply, which fetches
 * each text through migration_sql and executes it together with its number in one transaction.
 * Each text starts from the tables the one before it left, so the order is fixed. A number already
 * recorded is skipped from then on, so editing an old text changes only databases still below it
 * and leaves two shapes under one version.
 */
#include "core/src/database/migrations.h"

#include <array>
#include <string>

#include <fmt/format.h>

namespace tervo::migrations {
namespace {

// The six indexes of `items`; created by migrations 1 and 3 and again after
// every rebuild of the table.
constexpr std::string_view kFirstItemIndexes = R"sql(
CREATE INDEX idx_items_captured_at ON items (captured_at DESC);
CREATE INDEX idx_items_kind_captured_at ON items (kind, captured_at DESC);
CREATE INDEX idx_items_source_captured_at ON items (source_app_key, captured_at DESC)
  WHERE source_app_key IS NOT NULL;
CREATE INDEX idx_items_manual_secret ON items (captured_at DESC) WHERE manual_secret = 1;
CREATE INDEX idx_items_pinned_captured_at ON items (captured_at DESC) WHERE pinned = 1;
)sql";
constexpr std::string_view kParentIndex = R"sql(
CREATE INDEX idx_items_parent_id ON items (parent_id) WHERE parent_id IS NOT NULL;
)sql";
constexpr std::string_view kFacetIndex = R"sql(
CREATE INDEX idx_item_facets_lookup ON item_facets (facet_kind, facet_value, item_id);
)sql";

// `items` from `id` to `pinned`, the same in every shape of the table;
// `kinds` is the list of the kind check.
std::string items_head(std::string_view kinds) {
  // The fragment ends in a comma, so the caller must add at least one more column. Migration 1 and
  // the rebuilds both use it, so a column added here would also have to be copied by the rebuilds.
  return fmt::format(R"sql(
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ({})),
  source_app_name TEXT,
  source_app_key TEXT,
  source_window_title TEXT,
  source_url TEXT,
  captured_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  pinned INTEGER NOT NULL DEFAULT 0 CHECK (pinned IN (0, 1)),)sql",
                     kinds);
}

// The facet table `name`, referring to the items table `items`.
std::string facets_table(std::string_view name, std::string_view items) {
  return fmt::format(R"sql(
CREATE TABLE {} (
  item_id TEXT NOT NULL REFERENCES {}(id) ON DELETE CASCADE,
  facet_kind TEXT NOT NULL CHECK (facet_kind IN ('format', 'language', 'entity')),
  facet_value TEXT NOT NULL,
  PRIMARY KEY (item_id, facet_kind, facet_value)
);)sql",
                     name, items);
}

constexpr std::string_view kKinds1 = "'text', 'image', 'files'";
constexpr std::string_view kKinds5 = "'text', 'image', 'files', 'object'";

std::string migration1() {
  return "CREATE TABLE items (" + items_head(kKinds1) + R"sql(
  text_content TEXT,
  text_alt_html TEXT,
  text_alt_rtf TEXT,
  manual_secret INTEGER NOT NULL DEFAULT 0 CHECK (manual_secret IN (0, 1)),
  formats_json TEXT,
  entities_json TEXT,
  image_path TEXT,
  image_mime TEXT,
  image_width INTEGER,
  image_height INTEGER,
  image_byte_size INTEGER,
  files_paths_json TEXT
);)sql" + facets_table("item_facets", "items");
}

constexpr std::string_view kSettings = R"sql(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

constexpr std::string_view kMigration2 = "ALTER TABLE items ADD COLUMN engine_version TEXT;";

constexpr std::string_view kMigration3 = R"sql(
ALTER TABLE items ADD COLUMN parent_id TEXT REFERENCES items(id) ON DELETE SET NULL;
)sql";

// Rebuilds of `items` (migrations 4 to 6) share this frame. The new table's
// parent_id refers to items_new itself, so dropping the old table (whose
// implicit delete runs the ON DELETE actions) cannot clear the copied links;
// the rename then points the reference back at `items`. `item_facets` is
// rebuilt alongside, or dropping the old items would cascade-delete it.
constexpr std::string_view kRebuildStart = "PRAGMA defer_foreign_keys = ON;\n";
// item_facets goes before items, so the implicit delete of the old items has no facet rows left to
// cascade into. Renaming items_new also redirects the reference held by item_facets_new, which was
// declared against the temporary name.
constexpr std::string_view kRebuildFinish = R"sql(
INSERT INTO item_facets_new (item_id, facet_kind, facet_value)
  SELECT item_id, facet_kind, facet_value FROM item_facets;
DROP TABLE item_facets;
DROP TABLE items;
ALTER TABLE items_new RENAME TO items;
ALTER TABLE item_facets_new RENAME TO item_facets;
)sql";

// The columns from `id` to `image_byte_size` in their final order.
std::string leading_columns(std::string_view kinds) {
  // engine_version and parent_id, which migrations 2 and 3 appended after the texts, move ahead of
  // them here.
  return items_head(kinds) + R"sql(
  manual_secret INTEGER NOT NULL DEFAULT 0 CHECK (manual_secret IN (0, 1)),
  formats_json TEXT,
  entities_json TEXT,
  engine_version TEXT,
  parent_id TEXT REFERENCES items_new(id) ON DELETE SET NULL,
  image_path TEXT,
  image_mime TEXT,
  image_width INTEGER,
  image_height INTEGER,
  image_byte_size INTEGER,)sql";
}

// The long texts come last because SQLite stores a row's columns in declared order: the ones
// before them can be read without walking the overflow pages of a large text.
constexpr std::string_view kTrailingColumns = R"sql(
  files_paths_json TEXT,
  text_preview TEXT,
  text_content TEXT,
  text_alt_html TEXT,
  text_alt_rtf TEXT
)sql";

// This list and kCopiedTrailing must name the columns that leading_columns and kTrailingColumns
// declare. One left out here is not copied, and its data goes with the old table.
constexpr std::string_view kCopiedLeading =
    "id, kind, source_app_name, source_app_key, source_window_title, source_url, captured_at, updated_at, "
    "pinned, manual_secret, formats_json, entities_json, engine_version, parent_id, "
    "image_path, image_mime, image_width, image_height, image_byte_size";
constexpr std::string_view kCopiedTrailing =
    "files_paths_json, text_preview, text_content, text_alt_html, text_alt_rtf";

// A whole rebuild: `extra_decl` declares the object columns after
// image_byte_size, `extra_cols` names those of them the old table already
// has (the others start NULL), `preview` is the expression of text_preview.
std::string rebuild(std::string_view kinds, std::string_view extra_decl, std::string_view extra_cols,
                    std::string_view preview) {
  // defer_foreign_keys switches itself off at the next commit or rollback, so this text has to run
  // inside the transaction that apply opens.
  std::string sql(kRebuildStart);
  sql += "CREATE TABLE items_new (" + leading_columns(kinds) + std::string(extra_decl) + std::string(kTrailingColumns) +
         ");\n";
  // Values are matched to columns by position, so the SELECT must follow the order of
  // kCopiedTrailing, with `preview` second. extra_cols is either empty or starts with its own
  // comma, as in ", pboard_path"; otherwise the two lists would not join into valid SQL.
  sql += fmt::format(
      "INSERT INTO items_new ({}{}, {}) SELECT {}{}, files_paths_json, {}, text_content, "
      "text_alt_html, text_alt_rtf FROM items;\n",
      kCopiedLeading, extra_cols, kCopiedTrailing, kCopiedLeading, extra_cols, preview);
  sql += facets_table("item_facets_new", "items_new");
  sql += kRebuildFinish;
  // Index names are unique within a database, so these can be created only after kRebuildFinish
  // has dropped the old tables and their indexes with them.
  sql += kFirstItemIndexes;
  sql += kParentIndex;
  sql += kFacetIndex;
  return sql;
}

// rebuild does not know this column, nor the tables added later that refer to items. Reusing it as
// it stands for a later migration would lose this data, and dropping items could cascade into
// those tables.
constexpr std::string_view kMigration7 = "ALTER TABLE items ADD COLUMN files_identity_json TEXT;";

// item_id as the primary key limits an item to one collection. NOCASE folds only ASCII letters, so
// "Work" and "work" collide while names differing in the case of an accented letter do not.
constexpr std::string_view kMigration8 = R"sql(
CREATE TABLE collections (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  sort_order INTEGER NOT NULL
);
CREATE UNIQUE INDEX idx_collections_name ON collections (name COLLATE NOCASE);
CREATE TABLE item_collections (
  item_id TEXT PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE,
  collection_id TEXT NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
  assigned_at INTEGER NOT NULL
);
CREATE INDEX idx_item_collections_collection ON item_collections (collection_id, item_id);
)sql";

constexpr std::string_view kMigration9 = R"sql(
CREATE TABLE item_source_files (
  item_id TEXT PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE,
  file_name TEXT NOT NULL,
  bom INTEGER NOT NULL,
  mode INTEGER NOT NULL
);
)sql";

// The key becomes a place in a collection, so one item may now appear several times in the same
// collection; the first trigger keeps it out of a second one. Places count from 0 by capture time,
// ties by rowid: items captured at 300, 100 and 200 get positions 2, 0 and 1. The second trigger
// still allows updates of position alone.
constexpr std::string_view kMigration10 = R"sql(
CREATE TABLE item_collections_new (
  collection_id TEXT NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  item_id TEXT NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  assigned_at INTEGER NOT NULL,
  PRIMARY KEY (collection_id, position)
);
INSERT INTO item_collections_new (collection_id, position, item_id, assigned_at)
  SELECT c.collection_id,
         row_number() OVER (PARTITION BY c.collection_id ORDER BY i.captured_at, i.rowid) - 1,
         c.item_id,
         c.assigned_at
  FROM item_collections c JOIN items i ON i.id = c.item_id;
DROP TABLE item_collections;
ALTER TABLE item_collections_new RENAME TO item_collections;
CREATE INDEX idx_item_collections_item ON item_collections (item_id, collection_id);
CREATE TRIGGER item_collections_one_collection
  BEFORE INSERT ON item_collections
  WHEN EXISTS (SELECT 1 FROM item_collections
               WHERE item_id = NEW.item_id AND collection_id <> NEW.collection_id)
BEGIN
  SELECT RAISE(ABORT, 'item is filed in another collection');
END;
CREATE TRIGGER item_collections_fixed_entry
  BEFORE UPDATE OF item_id, collection_id ON item_collections
BEGIN
  SELECT RAISE(ABORT, 'an entry moves by delete and insert');
END;
)sql";

const std::array<std::string, KNOWN_MAX>& all_migrations() {
  // Built once, on the first call; the views that migration_sql gives out point into these strings
  // and stay valid because the array is static.
  static const std::array<std::string, KNOWN_MAX> texts = [] {
    // The test counts bytes but substr counts characters. 20,000 ASCII letters give NULL, since
    // the CASE has no ELSE; 15,000 two-byte characters are 30,000 bytes, so the preview is set and
    // holds the whole text.
    constexpr std::string_view preview4 =
        "CASE WHEN octet_length(text_content) > 20000 THEN substr(text_content, 1, 20000) END";
    // The place in this list is the migration's number less one, so new texts go at the end and
    // KNOWN_MAX grows with them; a larger KNOWN_MAX alone would leave empty texts that still raise
    // the version.
    return std::array<std::string, KNOWN_MAX>{
        migration1() + std::string(kFacetIndex) + std::string(kSettings) + std::string(kFirstItemIndexes),
        std::string(kMigration2),
        std::string(kMigration3) + std::string(kParentIndex),
        rebuild(kKinds1, "", "", preview4),
        rebuild(kKinds5, "\n  pboard_path TEXT,", "", "text_preview"),
        rebuild(kKinds5, "\n  pboard_path TEXT,\n  object_text_uti TEXT,\n  object_label_uti TEXT,", ", pboard_path",
                "text_preview"),
        std::string(kMigration7),
        std::string(kMigration8),
        std::string(kMigration9),
        std::string(kMigration10),
    };
  }();
  return texts;
}

}  // namespace

std::string_view migration_sql(int number) {
  // An unknown number gives an empty view, not an error; apply stays within the range by capping
  // its loop at KNOWN_MAX.
  if (number < 1 || number > KNOWN_MAX) return {};
  return all_migrations()[static_cast<std::size_t>(number - 1)];
}

std::expected<SchemaState, HostError> schema_state_with(sqlite::Connection& conn) {
  auto version = conn.query_value<std::int64_t>("PRAGMA user_version");
  if (!version) return std::unexpected(sqlite::to_host_error(version.error()));
  // A new SQLite file has user_version 0, so it counts as pending and receives all the migrations.
  const State state = *version == KNOWN_MAX ? State::Current : *version < KNOWN_MAX ? State::Pending : State::Newer;
  return SchemaState{state, *version, KNOWN_MAX};
}

std::expected<void, HostError> apply(sqlite::Connection& conn, std::int64_t from, std::int64_t to) {
  // Counting from 1 and skipping makes a negative `from` behave like 0. With from 7 and to 10,
  // migrations 8, 9 and 10 run.
  for (std::int64_t n = 1; n <= std::min(to, KNOWN_MAX); ++n) {
    if (n <= from) continue;
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return std::unexpected(sqlite::to_host_error(tx.error()));
    if (auto r = conn.execute_batch(migration_sql(static_cast<int>(n))); !r) {
      return std::unexpected(sqlite::to_host_error(r.error()));
    }
    if (auto r = conn.execute_batch(fmt::format("PRAGMA user_version = {}", n)); !r) {
      return std::unexpected(sqlite::to_host_error(r.error()));
    }
    if (auto r = tx->commit(); !r) return std::unexpected(sqlite::to_host_error(r.error()));
  }
  return {};
}

std::expected<void, HostError> run(sqlite::Connection& conn) {
  auto state = schema_state_with(conn);
  if (!state) return std::unexpected(state.error());
  switch (state->state) {
    case State::Current:
      return {};
    case State::Newer:
      // Refused before anything is written, since the tables of a later schema are unknown here.
      return std::unexpected(HostError::internal(fmt::format(
          "Database schema version {} is newer than this binary supports (max {})", state->version, KNOWN_MAX)));
    case State::Pending:
      return apply(conn, state->version, KNOWN_MAX);
  }
  return {};
}

}  // namespace tervo::migrations
