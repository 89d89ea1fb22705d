#include "core/src/database/migrations.h"

#include <set>

#include <gtest/gtest.h>

#include "core/src/database/db.h"
#include "core/tests/support/database_fixtures.h"

namespace tervo::migrations {
namespace {

using test::rows;
using test::TempDir;
using Rows = std::vector<std::vector<std::string>>;

std::vector<std::string> column_names(sqlite::Connection& conn, const std::string& table) {
  std::vector<std::string> names;
  for (const auto& row : rows(conn, "PRAGMA table_info(" + table + ")")) names.push_back(row[1]);
  return names;
}

// Leaves out SQLite's own objects, such as the sqlite_autoindex entries behind primary keys, which
// would otherwise turn up in each index list. Returning a set makes the comparison independent of
// creation order.
std::set<std::string> schema_names(sqlite::Connection& conn, const std::string& type) {
  std::set<std::string> names;
  for (const auto& row : rows(conn, "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'",
                              {sqlite::Value(type)})) {
    names.insert(row[0]);
  }
  return names;
}

// The write connection as start-up configures it (foreign keys on).
sqlite::Connection writer(const TempDir& dir) {
  auto opened = db::open_write(dir.path(), {});
  EXPECT_TRUE(opened.has_value());
  // The connection is a member of a local object, which return doesn't move by itself, hence the
  // explicit move. The path and the fresh flag are dropped here.
  return std::move(opened->conn);
}

TEST(Migrations, AnEmptyDatabaseGetsTheWholeSchema) {
  TempDir dir;
  auto conn = writer(dir);
  // The file is new, so its user_version is 0 and this one call takes it through the whole chain
  // of migrations.
  auto migrated = run(conn);
  ASSERT_TRUE(migrated.has_value()) << migrated.error().message();
  // The newest version is written as a literal in several tests. Adding a migration means raising
  // it here, in the later version checks, in the known_max check, in the "max 10" message and in
  // the cases around 10 and 11.
  EXPECT_EQ(test::user_version(conn), 10);

  // Every column of items with its declaration, in physical order.
  const Rows items = {
      // cid, name, type, notnull, default, pk
      {"0", "id", "TEXT", "0", "NULL", "1"},
      {"1", "kind", "TEXT", "1", "NULL", "0"},
      {"2", "source_app_name", "TEXT", "0", "NULL", "0"},
      {"3", "source_app_key", "TEXT", "0", "NULL", "0"},
      {"4", "source_window_title", "TEXT", "0", "NULL", "0"},
      {"5", "source_url", "TEXT", "0", "NULL", "0"},
      {"6", "captured_at", "INTEGER", "1", "NULL", "0"},
      {"7", "updated_at", "INTEGER", "1", "NULL", "0"},
      {"8", "pinned", "INTEGER", "1", "0", "0"},
      {"9", "manual_secret", "INTEGER", "1", "0", "0"},
      {"10", "formats_json", "TEXT", "0", "NULL", "0"},
      {"11", "entities_json", "TEXT", "0", "NULL", "0"},
      {"12", "engine_version", "TEXT", "0", "NULL", "0"},
      {"13", "parent_id", "TEXT", "0", "NULL", "0"},
      {"14", "image_path", "TEXT", "0", "NULL", "0"},
      {"15", "image_mime", "TEXT", "0", "NULL", "0"},
      {"16", "image_width", "INTEGER", "0", "NULL", "0"},
      {"17", "image_height", "INTEGER", "0", "NULL", "0"},
      {"18", "image_byte_size", "INTEGER", "0", "NULL", "0"},
      {"19", "pboard_path", "TEXT", "0", "NULL", "0"},
      {"20", "object_text_uti", "TEXT", "0", "NULL", "0"},
      {"21", "object_label_uti", "TEXT", "0", "NULL", "0"},
      {"22", "files_paths_json", "TEXT", "0", "NULL", "0"},
      {"23", "text_preview", "TEXT", "0", "NULL", "0"},
      {"24", "text_content", "TEXT", "0", "NULL", "0"},
      {"25", "text_alt_html", "TEXT", "0", "NULL", "0"},
      {"26", "text_alt_rtf", "TEXT", "0", "NULL", "0"},
      {"27", "files_identity_json", "TEXT", "0", "NULL", "0"},
  };
  // The comparison covers order as well as content, so a column that moves fails as surely as one
  // that is missing. A "NULL" in the default field means no default is reported; pinned and
  // manual_secret are the two columns that default to 0. The id shows notnull 0 because SQLite
  // doesn't imply NOT NULL for a TEXT primary key.
  EXPECT_EQ(rows(conn, "PRAGMA table_info(items)"), items);
  // The fields are id, seq, parent table, child column, parent column, on update, on delete and
  // match. The table refers to itself, and deleting a parent sets the child's parent_id to null.
  EXPECT_EQ(rows(conn, "PRAGMA foreign_key_list(items)"),
            (Rows{{"0", "0", "items", "parent_id", "id", "NO ACTION", "SET NULL", "NONE"}}));

  EXPECT_EQ(schema_names(conn, "table"), (std::set<std::string>{"items", "item_facets", "settings", "collections",
                                                                "item_collections", "item_source_files"}));
  EXPECT_EQ(
      schema_names(conn, "index"),
      (std::set<std::string>{"idx_items_captured_at", "idx_items_kind_captured_at", "idx_items_source_captured_at",
                             "idx_items_manual_secret", "idx_items_pinned_captured_at", "idx_items_parent_id",
                             "idx_item_facets_lookup", "idx_collections_name", "idx_item_collections_item"}));
  EXPECT_EQ(schema_names(conn, "trigger"),
            (std::set<std::string>{"item_collections_one_collection", "item_collections_fixed_entry"}));

  EXPECT_EQ(column_names(conn, "item_facets"), (std::vector<std::string>{"item_id", "facet_kind", "facet_value"}));
  EXPECT_EQ(column_names(conn, "item_collections"),
            (std::vector<std::string>{"collection_id", "position", "item_id", "assigned_at"}));
  // The pk field is a column's 1-based place within the primary key and 0 outside it. Position is
  // part of the key and item_id is not, which lets one item appear more than once in a collection.
  EXPECT_EQ(rows(conn, "SELECT name, pk FROM pragma_table_info('item_collections') WHERE pk > 0 ORDER BY pk"),
            (Rows{{"collection_id", "1"}, {"position", "2"}}));
  EXPECT_EQ(column_names(conn, "item_source_files"), (std::vector<std::string>{"item_id", "file_name", "bom", "mode"}));
  EXPECT_EQ(column_names(conn, "collections"), (std::vector<std::string>{"id", "name", "created_at", "sort_order"}));
  EXPECT_EQ(column_names(conn, "settings"), (std::vector<std::string>{"key", "value"}));
  EXPECT_EQ(rows(conn, "PRAGMA foreign_key_check"), Rows{});
}

// SQLite's ADD COLUMN appends at the end of a table, so a new column sitting before
// files_paths_json shows that the table was rebuilt. Stopping at versions 4, 5 and 6 checks each
// such step by itself, which a look at the final schema can't do.
TEST(Migrations, TheRebuildsSetTheColumnOrderStepByStep) {
  const std::vector<std::string> leading = {
      "id",           "kind",          "source_app_name", "source_app_key", "source_window_title",
      "source_url",   "captured_at",   "updated_at",      "pinned",         "manual_secret",
      "formats_json", "entities_json", "engine_version",  "parent_id",      "image_path",
      "image_mime",   "image_width",   "image_height",    "image_byte_size"};
  const std::vector<std::string> trailing = {"files_paths_json", "text_preview", "text_content", "text_alt_html",
                                             "text_alt_rtf"};
  struct Case {
    int version;
    std::vector<std::string> middle;
  };
  // With 19 leading and 5 trailing columns, the three cases expect 24, 25 and 27 columns. The full
  // schema has 28, the last being files_identity_json from migration 7.
  for (const auto& c :
       {Case{4, {}}, Case{5, {"pboard_path"}}, Case{6, {"pboard_path", "object_text_uti", "object_label_uti"}}}) {
    TempDir dir;
    auto conn = test::fixture_at(dir.path(), c.version);
    auto expected = leading;
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    expected.insert(expected.end(), trailing.begin(), trailing.end());
    EXPECT_EQ(column_names(conn, "items"), expected) << "version " << c.version;
    // Dropping a table drops its indexes too, so a rebuild that forgot to create them again would
    // show up as a lower count. Seven is the final list of nine without the two indexes on the
    // collection tables, which come later.
    EXPECT_EQ(schema_names(conn, "index").size(), 7u) << "version " << c.version;
  }
}

TEST(Migrations, AVersion3DatabaseKeepsItsRowsLinksAndFacets) {
  TempDir dir;
  const std::string long_ascii(25000, 'a');
  // Exactly at the limit, to pin down that a preview needs more than 20,000 bytes.
  const std::string exact(20000, 'b');
  std::string wide;  // 15,000 characters in 30,000 bytes: over the byte limit, under the character count
  for (int i = 0; i < 15000; ++i) wide += "\xC3\xA9";
  {
    // The inner scope closes the fixture's connection before the write connection opens the same
    // file.
    auto fixture = test::fixture_at(dir.path(), 3);
    // The values below follow this list, not the order of the migrated table: text_content is the
    // tenth value here and the twenty-fifth column afterwards. A migration that copied rows by
    // position would therefore mix up the columns, and the comparison further down would catch it.
    const std::string insert =
        "INSERT INTO items (id, kind, source_app_name, source_app_key, source_window_title, source_url, "
        "captured_at, updated_at, pinned, text_content, text_alt_html, text_alt_rtf, manual_secret, formats_json, "
        "entities_json, image_path, image_mime, image_width, image_height, image_byte_size, files_paths_json, "
        "engine_version, parent_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    using V = sqlite::Value;
    // Fills the optional text fields with distinct values, so that two swapped columns can't
    // compare equal. It goes in before C, and C before W, so each parent_id names a row that
    // already exists.
    test::exec(fixture, insert, {V("P"),          V("text"),
                                 V("Editor"),     V("com.editor"),
                                 V("Draft"),      V("https://x.test/"),
                                 V(int64_t{100}), V(int64_t{110}),
                                 V(int64_t{1}),   V(long_ascii),
                                 V("<b>a</b>"),   V("{\\rtf1}"),
                                 V(int64_t{1}),   V("[{\"format\":\"plain\"}]"),
                                 V("[]"),         V(nullptr),
                                 V(nullptr),      V(nullptr),
                                 V(nullptr),      V(nullptr),
                                 V(nullptr),      V("2.5.0"),
                                 V(nullptr)});
    test::exec(fixture, insert, {V("C"),          V("text"),       V(nullptr),    V(nullptr), V(nullptr), V(nullptr),
                                 V(int64_t{200}), V(int64_t{200}), V(int64_t{0}), V(exact),   V(nullptr), V(nullptr),
                                 V(int64_t{0}),   V(nullptr),      V(nullptr),    V(nullptr), V(nullptr), V(nullptr),
                                 V(nullptr),      V(nullptr),      V(nullptr),    V(nullptr), V("P")});
    test::exec(fixture, insert, {V("W"),          V("text"),       V(nullptr),    V(nullptr), V(nullptr), V(nullptr),
                                 V(int64_t{250}), V(int64_t{250}), V(int64_t{0}), V(wide),    V(nullptr), V(nullptr),
                                 V(int64_t{0}),   V(nullptr),      V(nullptr),    V(nullptr), V(nullptr), V(nullptr),
                                 V(nullptr),      V(nullptr),      V(nullptr),    V(nullptr), V("C")});
    test::exec(fixture, insert, {V("I"),         V("image"),      V(nullptr),      V(nullptr),
                                 V(nullptr),     V(nullptr),      V(int64_t{300}), V(int64_t{300}),
                                 V(int64_t{0}),  V(nullptr),      V(nullptr),      V(nullptr),
                                 V(int64_t{0}),  V(nullptr),      V(nullptr),      V("/old/blobs/I.png"),
                                 V("image/png"), V(int64_t{640}), V(int64_t{480}), V(int64_t{1234}),
                                 V(nullptr),     V(nullptr),      V(nullptr)});
    // One facet kind would not show whether the pairs stay together, so P gets two kinds and C a
    // third.
    test::exec(fixture,
               "INSERT INTO item_facets VALUES ('P', 'format', 'plain'), ('P', 'entity', 'secret'), "
               "('C', 'language', 'rust')");
  }

  auto conn = writer(dir);
  ASSERT_TRUE(run(conn).has_value());
  EXPECT_EQ(test::user_version(conn), 10);

  // Covers 26 of the 28 columns; text_preview and text_content are compared separately below
  // because of their length. The four columns that version 3 lacked (pboard_path, the two object
  // columns and files_identity_json) must read as null for the old rows.
  EXPECT_EQ(rows(conn,
                 "SELECT id, kind, source_app_name, source_app_key, source_window_title, source_url, captured_at, "
                 "updated_at, pinned, manual_secret, formats_json, entities_json, engine_version, parent_id, "
                 "image_path, image_mime, image_width, image_height, image_byte_size, pboard_path, object_text_uti, "
                 "object_label_uti, files_paths_json, text_alt_html, text_alt_rtf, files_identity_json "
                 "FROM items ORDER BY id"),
            (Rows{
                {"C", "text", "NULL", "NULL", "NULL", "NULL", "200",  "200",  "0",    "0",    "NULL", "NULL", "NULL",
                 "P", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
                {"I",         "image", "NULL", "NULL", "NULL",
                 "NULL",      "300",   "300",  "0",    "0",
                 "NULL",      "NULL",  "NULL", "NULL", "/old/blobs/I.png",
                 "image/png", "640",   "480",  "1234", "NULL",
                 "NULL",      "NULL",  "NULL", "NULL", "NULL",
                 "NULL"},
                {"P",
                 "text",
                 "Editor",
                 "com.editor",
                 "Draft",
                 "https://x.test/",
                 "100",
                 "110",
                 "1",
                 "1",
                 "[{\"format\":\"plain\"}]",
                 "[]",
                 "2.5.0",
                 "NULL",
                 "NULL",
                 "NULL",
                 "NULL",
                 "NULL",
                 "NULL",
                 "NULL",
                 "NULL",
                 "NULL",
                 "NULL",
                 "<b>a</b>",
                 "{\\rtf1}",
                 "NULL"},
                {"W", "text", "NULL", "NULL", "NULL", "NULL", "250",  "250",  "0",    "0",    "NULL", "NULL", "NULL",
                 "C", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
            }));
  // The column is spliced in because an identifier can't be bound, while the id is. Indexing
  // [0][0] needs the row to exist, so ask for ids that are still in the table.
  auto text_of = [&](const std::string& column, const std::string& id) {
    return rows(conn, "SELECT " + column + " FROM items WHERE id = ?", {sqlite::Value(id)})[0][0];
  };
  EXPECT_EQ(text_of("text_content", "P"), long_ascii);
  // 25,000 characters are cut to the first 20,000 for the preview, while text_content above keeps
  // all of them.
  EXPECT_EQ(text_of("text_preview", "P"), std::string(20000, 'a'));
  EXPECT_EQ(text_of("text_content", "C"), exact);
  // 20,000 bytes are not over the limit, so there is no preview and readers of the row have
  // text_content alone.
  EXPECT_EQ(text_of("text_preview", "C"), "NULL");
  // The limit counts bytes but the cut counts characters: 30,000 bytes earn a preview, and its
  // 20,000 characters take in all 15,000.
  EXPECT_EQ(text_of("text_preview", "W"), wide);  // the first 20000 characters: all of them
  EXPECT_EQ(rows(conn, "SELECT item_id, facet_kind, facet_value FROM item_facets ORDER BY 1, 2"),
            (Rows{{"C", "language", "rust"}, {"P", "entity", "secret"}, {"P", "format", "plain"}}));
  // Lists one row for each reference without a parent, so an empty result means that the rebuilds
  // kept parents and children together.
  EXPECT_EQ(rows(conn, "PRAGMA foreign_key_check"), Rows{});

  // The links still act: deleting the parent clears its children's link and its facets.
  ASSERT_TRUE(conn.execute("DELETE FROM items WHERE id = 'P'"));
  // These actions depend on foreign keys being on, which is a setting of the connection and not of
  // the file; writer() provides it.
  EXPECT_EQ(text_of("parent_id", "C"), "NULL");
  // The action reaches direct children and stops there: C survives, so W keeps its link.
  EXPECT_EQ(text_of("parent_id", "W"), "C");
  EXPECT_EQ(rows(conn, "SELECT item_id FROM item_facets"), (Rows{{"C"}}));
  // The widened kind check holds.
  EXPECT_TRUE(conn.execute("INSERT INTO items (id, kind, captured_at, updated_at) VALUES ('O', 'object', 1, 1)"));
  // The other values are valid, so the kind is what fails. The message quotes the constraint's
  // text, so widening the list of kinds changes the expectation below.
  auto bad = conn.execute("INSERT INTO items (id, kind, captured_at, updated_at) VALUES ('X', 'sound', 1, 1)");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "CHECK constraint failed: kind IN ('text', 'image', 'files', 'object')");
}

// Takes just the step from 9 to 10, where the entries of a collection gain a position.
TEST(Migrations, AVersion9DatabaseGetsOrderedEntriesAndDropsDanglingOnes) {
  TempDir dir;
  {
    auto fixture = test::fixture_at(dir.path(), 9);
    // The rows go in out of capture order, and t1 and u1 share captured_at 100, so neither
    // insertion order nor time alone gives the expected result.
    test::exec(fixture,
               "INSERT INTO items (id, kind, captured_at, updated_at) VALUES "
               "('t2', 'text', 200, 200), ('t1', 'text', 100, 100), ('t3', 'text', 300, 300), "
               "('u1', 'text', 100, 100)");
    test::exec(fixture, "INSERT INTO collections VALUES ('A', 'Work', 1, 0), ('B', 'Home', 2, 1)");
    // Entries as migration 8 keyed them, one per item; 'gone' names no item.
    test::exec(fixture,
               "INSERT INTO item_collections (item_id, collection_id, assigned_at) VALUES "
               "('t2', 'A', 10), ('t1', 'A', 11), ('gone', 'A', 12), ('t3', 'B', 13), ('u1', 'A', 14)");
    test::exec(fixture, "INSERT INTO item_source_files VALUES ('t1', 'notes.txt', 1, 420)");
  }

  auto conn = writer(dir);
  // Sorting collection A by assigned_at would give t2, t1, u1 (10, 11, 14). Sorting by capture
  // gives t1, u1, t2 at positions 0, 1 and 2, and each entry keeps its own assigned_at. The entry
  // for 'gone' takes no position, so the numbers have no gap.
  ASSERT_TRUE(run(conn).has_value());
  // Capture order within each collection, the row id breaking the tie of t1 and u1.
  EXPECT_EQ(rows(conn, "SELECT collection_id, position, item_id, assigned_at FROM item_collections ORDER BY 1, 2"),
            (Rows{{"A", "0", "t1", "11"}, {"A", "1", "u1", "14"}, {"A", "2", "t2", "10"}, {"B", "0", "t3", "13"}}));
  // The primary key starts with collection_id, so its own index already serves lookups by
  // collection.
  EXPECT_TRUE(schema_names(conn, "index").count("idx_item_collections_collection") == 0);

  // One collection per item, entries fixed in place.
  auto elsewhere = conn.execute("INSERT INTO item_collections VALUES ('B', 1, 't1', 20)");
  // Position 1 in B is free, so the refusal comes from t1 being filed in A and not from the
  // primary key.
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error().message, "item is filed in another collection");
  // A second entry for the same item is allowed within its own collection; 3 is the next free
  // position after 0, 1 and 2.
  EXPECT_TRUE(conn.execute("INSERT INTO item_collections VALUES ('A', 3, 't1', 21)"));
  // One statement changes the collection and the other the item, as both identify what an entry
  // is. Position 2 in B is free, so the first would not fail on the key either.
  for (const char* update : {"UPDATE item_collections SET collection_id = 'B' WHERE item_id = 't2'",
                             "UPDATE item_collections SET item_id = 't3' WHERE item_id = 't2'"}) {
    auto moved = conn.execute(update);
    ASSERT_FALSE(moved.has_value()) << update;
    EXPECT_EQ(moved.error().message, "an entry moves by delete and insert");
  }

  // Deleting an item takes its entries and its source-file row; deleting a
  // collection keeps its items.
  ASSERT_TRUE(conn.execute("DELETE FROM items WHERE id = 't1'"));
  // By now t1 has two entries, at positions 0 and 3, and both must go.
  EXPECT_EQ(rows(conn, "SELECT count(*) FROM item_collections WHERE item_id = 't1'"), (Rows{{"0"}}));
  EXPECT_EQ(rows(conn, "SELECT count(*) FROM item_source_files"), (Rows{{"0"}}));
  ASSERT_TRUE(conn.execute("DELETE FROM collections WHERE id = 'A'"));
  // Removing A takes the entries of u1 and t2 with it and leaves B's single entry.
  EXPECT_EQ(rows(conn, "SELECT item_id FROM item_collections"), (Rows{{"t3"}}));
  // Four items were inserted and t1 was deleted, so the three left include those that were filed
  // in A.
  EXPECT_EQ(rows(conn, "SELECT count(*) FROM items"), (Rows{{"3"}}));
}

// SQLite's built-in case folding covers the 26 ASCII letters, so 'Work' and 'work' collide while a
// capital and a small e with acute accent stay different names. The ids differ in each insert,
// which leaves the name as the cause of the refusal.
TEST(Migrations, CollectionNamesCollideInAsciiCaseOnly) {
  TempDir dir;
  auto conn = writer(dir);
  ASSERT_TRUE(run(conn).has_value());
  // A hex escape takes in every hex digit that follows it. It ends here because 't' isn't one; a
  // letter from a to f in that place would have to start a new string literal.
  ASSERT_TRUE(conn.execute("INSERT INTO collections VALUES ('a', 'Work', 1, 0), ('b', '\xC3\x89t\xC3\xA9', 1, 1)"));
  EXPECT_FALSE(conn.execute("INSERT INTO collections VALUES ('c', 'work', 1, 2)").has_value());
  EXPECT_TRUE(conn.execute("INSERT INTO collections VALUES ('d', '\xC3\xA9t\xC3\xA9', 1, 3)").has_value());
}

TEST(Migrations, SchemaStateFollowsUserVersion) {
  struct Case {
    std::int64_t version;
    State state;
  };
  // The cases sit on both sides of the boundary: 9 is pending, 10 current and 11 newer. A negative
  // version, which the signed user_version field can hold, counts as pending.
  for (const auto& c : {Case{-1, State::Pending}, Case{0, State::Pending}, Case{9, State::Pending},
                        Case{10, State::Current}, Case{11, State::Newer}}) {
    TempDir dir;
    // The file has no tables at any of these versions, so the answer can come from user_version
    // alone.
    auto conn = test::plain_connection(dir / "tervo.db");
    ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = " + std::to_string(c.version)));
    auto state = schema_state_with(conn);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->state, c.state) << c.version;
    EXPECT_EQ(state->version, c.version);
    EXPECT_EQ(state->known_max, 10);
  }
}

TEST(Migrations, TheRunnerRefusesANewerDatabaseAndLeavesACurrentOneAlone) {
  TempDir dir;
  auto conn = writer(dir);
  // One above the newest known version is the smallest value that must be refused.
  ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = 11"));
  auto newer = run(conn);
  ASSERT_FALSE(newer.has_value());
  EXPECT_EQ(newer.error().message(), "Database schema version 11 is newer than this binary supports (max 10)");

  // The database claims to be current but has no tables. A runner that looked at the schema
  // instead of the version would create them, and the check below would fail.
  ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = 10"));
  ASSERT_TRUE(run(conn).has_value());
  EXPECT_TRUE(schema_names(conn, "table").empty());  // nothing was applied
}

// Starts at version 6 so that one migration succeeds before the next fails, which separates
// rolling back a single step from rolling back the whole run.
TEST(Migrations, AFailingMigrationIsRolledBackAndEarlierOnesStay) {
  TempDir dir;
  {
    auto fixture = test::fixture_at(dir.path(), 6);
    // Migration 8 creates this table; having it already makes that migration fail.
    test::exec(fixture, "CREATE TABLE collections (x)");
  }
  auto conn = writer(dir);
  auto failed = run(conn);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "storage-error");
  EXPECT_EQ(failed.error().message(), "table collections already exists");
  // Migration 7 moved the version forward together with its own changes, so a later run would
  // continue with 8.
  EXPECT_EQ(test::user_version(conn), 7);
  // Autocommit is on when no transaction is open, so the failed migration didn't leave one behind
  // on the caller's connection.
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(column_names(conn, "items").back(), "files_identity_json");  // migration 7 stayed
  EXPECT_FALSE(schema_names(conn, "index").count("idx_collections_name"));
}

}  // namespace
}  // namespace tervo::migrations
