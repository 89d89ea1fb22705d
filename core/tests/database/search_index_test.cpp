// The search index in its own file: nothing of it inside tervo.db, nothing
// of a deleted text left in any file, and a rebuild whenever the index and
// the items disagree or the index is damaged.
#include "core/src/database/search_index.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/src/database/migrations.h"
#include "core/src/database/search_fold.h"
#include "core/src/database/snapshot.h"
#include "core/src/history/storage.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"

namespace tervo::search_index {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Ids = std::vector<std::string>;

// The program's own opening of a data folder: writer, migrations, index
// (rebuilt on this thread when needed), readers attached.
db::Db open_all(const fs::path& dir) {
  auto writer = db::open_write(dir, search_fold::register_functions);
  EXPECT_TRUE(writer.has_value());
  EXPECT_TRUE(migrations::run(writer->conn).has_value());
  auto indexed = ensure(writer->conn);
  EXPECT_TRUE(indexed.has_value()) << (indexed ? "" : indexed.error().message());
  auto r1 = db::open_reader(writer->path, search_fold::register_functions);
  auto r2 = db::open_reader(writer->path, search_fold::register_functions);
  EXPECT_TRUE(attach_reader(*r1, dir) && attach_reader(*r2, dir));
  return db::Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2));
}

Ids found(const db::Db& db, const std::string& needle) {
  dto::HistoryQueryDto q;
  q.search = needle;
  auto got = storage::list_history(db, q, 0);
  EXPECT_TRUE(got.has_value());
  Ids ids;
  if (got) {
    for (const auto& item : *got) ids.push_back(item.id());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The three-character sequences of `folded` found in the bytes of `path`.
std::size_t trigrams_in(const fs::path& path, std::string_view folded) {
  const std::string bytes = bytes_of(path);
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 <= folded.size(); ++i) n += bytes.find(folded.substr(i, 3)) != std::string::npos;
  return n;
}

std::int64_t objects_in_main(sqlite::Connection& conn) {
  return std::stoll(test::rows(conn, "SELECT count(*) FROM main.sqlite_master WHERE name LIKE 'item_search%'")[0][0]);
}

TEST(SearchIndex, LivesInItsOwnPrivateFileAndTervoDbStaysPlain) {
  TempDir dir;
  auto db = open_all(dir.path());
  test::insert_text_row(db.write->locked_connection(), "a", "Quarterly Report", 100);
  EXPECT_EQ(objects_in_main(db.write->locked_connection()), 0);
  EXPECT_EQ(test::mode_of(dir / std::string(FILE_NAME)), 0600u);
  EXPECT_TRUE(usable(db.reader1->locked_connection()));
  EXPECT_EQ(found(db, "report"), Ids{"a"});

  // A connection with none of the program's functions writes the table.
  auto plain = sqlite::Connection::open((dir / "tervo.db").string(), db::WRITE_FLAGS);
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(plain->execute_batch("PRAGMA busy_timeout = 5000;"));
  EXPECT_TRUE(plain->execute("UPDATE items SET text_content = 'changed elsewhere' WHERE id = 'a'"));
  EXPECT_TRUE(plain->execute("DELETE FROM items WHERE id = 'a'"));
}

// Runs Debian's sqlite3 shell on `db_file` with `sql`; gives its exit status.
int run_sqlite3_shell(const fs::path& db_file, const std::string& sql) {
  const std::string program = "/usr/bin/sqlite3";
  std::vector<std::string> args = {program, "-bail", db_file.string(), sql};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SearchIndex, DebiansSqliteShellWritesACopiedTervoDb) {
  ASSERT_TRUE(fs::exists("/usr/bin/sqlite3")) << "the sqlite3 package is installed by scripts/setup";
  TempDir dir;
  TempDir copy;
  {
    auto db = open_all(dir.path());
    test::insert_text_row(db.write->locked_connection(), "a", "first note", 100);
    test::insert_text_row(db.write->locked_connection(), "b", "second note", 200);
    db::checkpoint_quiesced_arcs(db.write, db.reader1, db.reader2);
  }
  fs::copy_file(dir / "tervo.db", copy / "tervo.db");
  EXPECT_EQ(run_sqlite3_shell(copy / "tervo.db",
                              "INSERT INTO items (id, kind, captured_at, updated_at, text_content, formats_json, "
                              "entities_json, engine_version) VALUES ('c', 'text', 300, 300, 'third from the shell', "
                              "'[]', '[]', '2.6.0'); DELETE FROM items WHERE id = 'a';"),
            0);
  // The program opens the copy, finds its index missing and searches what
  // the shell left.
  auto db = open_all(copy.path());
  EXPECT_EQ(found(db, "note"), Ids{"b"});
  EXPECT_EQ(found(db, "shell"), Ids{"c"});
  EXPECT_EQ(found(db, "first"), Ids{});
}

TEST(SearchIndex, EarlierIndexObjectsAreDroppedFromTervoDb) {
  TempDir dir;
  {
    auto writer = db::open_write(dir.path(), search_fold::register_functions);
    ASSERT_TRUE(writer && migrations::run(writer->conn));
    // What an earlier version left: the table's triggers without the table.
    ASSERT_TRUE(
        writer->conn.execute_batch("CREATE TRIGGER item_search_insert AFTER INSERT ON items BEGIN SELECT 1; END;"
                                   "CREATE TRIGGER item_search_delete AFTER DELETE ON items BEGIN SELECT 1; END;"));
  }
  auto db = open_all(dir.path());
  EXPECT_EQ(objects_in_main(db.write->locked_connection()), 0);
  test::insert_text_row(db.write->locked_connection(), "a", "still searchable", 100);
  EXPECT_EQ(found(db, "searchable"), Ids{"a"});
}

TEST(SearchIndex, ADeletedTextLeavesNoTrigramInAnyFile) {
  TempDir dir;
  const std::string secret = "Zq7Xk9Wm2Pv4Rt8Ys3Ju6Hn5Lb1";
  const std::string folded = search_fold::fold(secret);
  {
    auto db = open_all(dir.path());
    test::insert_text_row(db.write->locked_connection(), "keep", "an ordinary note", 100);
    test::insert_text_row(db.write->locked_connection(), "s", secret, 200);
    ASSERT_TRUE(db::checkpoint(db.write->locked_connection()));
    EXPECT_GT(trigrams_in(dir / std::string(FILE_NAME), folded), 0u);  // the scan sees what is there
    ASSERT_TRUE(db.write->locked_connection().execute("DELETE FROM items WHERE id = 's'"));
    EXPECT_EQ(found(db, secret), Ids{});
    db::checkpoint_quiesced_arcs(db.write, db.reader1, db.reader2);
  }
  ASSERT_TRUE(snapshot::rotate(dir.path(), dir / "tervo.db").has_value());
  for (const char* name : {"tervo.db", "tervo.db-wal", "tervo.db.bak", "search-index.db", "search-index.db-wal"}) {
    if (!fs::exists(dir / name)) continue;
    EXPECT_EQ(trigrams_in(dir / name, folded), 0u) << name;
    EXPECT_EQ(trigrams_in(dir / name, secret), 0u) << name;
  }
  EXPECT_TRUE(fs::exists(dir / "tervo.db.bak"));
}

TEST(SearchIndex, AMissingStaleOrDamagedIndexIsRebuiltWithTheSameResults) {
  TempDir dir;
  {
    auto db = open_all(dir.path());
    for (int i = 0; i < 2 * static_cast<int>(REBUILD_BATCH) + 5; ++i) {
      test::insert_text_row(db.write->locked_connection(), "n" + std::to_string(i), "note " + std::to_string(i),
                            100 + i);
    }
    test::insert_text_row(db.write->locked_connection(), "w", "the walrus said", 50);
  }
  const auto check = [&](const char* what) {
    auto db = open_all(dir.path());
    EXPECT_TRUE(usable(db.reader1->locked_connection())) << what;
    EXPECT_EQ(found(db, "walrus"), Ids{"w"}) << what;
    EXPECT_EQ(found(db, "note 4001"), Ids{"n4001"}) << what;
    EXPECT_EQ(found(db, "added later"), Ids{"late"}) << what;
  };

  // Texts written by a connection without the triggers: the index is stale.
  {
    auto plain = sqlite::Connection::open((dir / "tervo.db").string(), db::WRITE_FLAGS);
    ASSERT_TRUE(plain.has_value());
    test::insert_text_row(*plain, "late", "added later", 10);
  }
  check("stale");

  fs::remove(dir / std::string(FILE_NAME));
  check("missing");

  {
    // Garbage over the whole file, then over its middle.
    std::ofstream(dir / std::string(FILE_NAME), std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
  }
  check("not a database");
  {
    std::fstream f(dir / std::string(FILE_NAME), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(0, std::ios::beg);
    f.write("garbage header!!", 16);
  }
  check("damaged header");
}

TEST(SearchIndex, SearchesScanUntilTheBackgroundRebuildIsDone) {
  TempDir dir;
  {
    auto db = open_all(dir.path());
    test::insert_text_row(db.write->locked_connection(), "w", "the walrus said", 50);
  }
  fs::remove(dir / std::string(FILE_NAME));
  auto writer = db::open_write(dir.path(), search_fold::register_functions);
  ASSERT_TRUE(writer.has_value());
  auto r1 = db::open_reader(writer->path, search_fold::register_functions);
  auto r2 = db::open_reader(writer->path, search_fold::register_functions);
  auto db = db::Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2));
  {
    auto conn = db.write->lock();
    ASSERT_TRUE(clean_main(*conn));
    ASSERT_EQ(open_write(*conn, dir.path()), Status::NeedsBuild);
  }
  ASSERT_TRUE(attach_reader(*db.reader1->lock(), dir.path()));
  EXPECT_FALSE(usable(db.reader1->locked_connection()));
  EXPECT_EQ(found(db, "walrus"), Ids{"w"});  // by scanning
  test::insert_text_row(db.write->locked_connection(), "x", "walrus two", 60);
  rebuild(db.write);
  EXPECT_TRUE(usable(db.reader1->locked_connection()));
  EXPECT_EQ(found(db, "walrus"), (Ids{"w", "x"}));
}

}  // namespace
}  // namespace tervo::search_index
