// The search index in its own file: nothing of it inside tervo.db, nothing
// of a deleted text left in any file, a rebuild whenever the index and the
// items disagree or the index is damaged, and never a write refused or a
// search answer changed because of the index.
#include "core/src/database/search_index.h"

#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/database/damage.h"
#include "core/src/database/migrations.h"
#include "core/src/database/search_fold.h"
#include "core/src/database/search_index_space.h"
#include "core/src/database/snapshot.h"
#include "core/src/history/backend.h"
#include "core/src/history/storage.h"
#include "core/src/util/background.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"
#include "core/tests/support/wrapped_vfs.h"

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
  q.limit = 10000;  // every match, not the first page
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
  test::insert_text_row(*db.write->lock(), "a", "Quarterly Report", 100);
  EXPECT_EQ(objects_in_main(*db.write->lock()), 0);
  EXPECT_EQ(test::mode_of(dir / std::string(FILE_NAME)), 0600u);
  EXPECT_TRUE(usable(*db.reader1->lock()));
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
    test::insert_text_row(*db.write->lock(), "a", "first note", 100);
    test::insert_text_row(*db.write->lock(), "b", "second note", 200);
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
  EXPECT_EQ(objects_in_main(*db.write->lock()), 0);
  test::insert_text_row(*db.write->lock(), "a", "still searchable", 100);
  EXPECT_EQ(found(db, "searchable"), Ids{"a"});
}

TEST(SearchIndex, ADeletedTextLeavesNoTrigramInAnyFile) {
  TempDir dir;
  const std::string secret = "Zq7Xk9Wm2Pv4Rt8Ys3Ju6Hn5Lb1";
  const std::string folded = search_fold::fold(secret);
  {
    auto db = open_all(dir.path());
    test::insert_text_row(*db.write->lock(), "keep", "an ordinary note", 100);
    test::insert_text_row(*db.write->lock(), "s", secret, 200);
    ASSERT_TRUE(db::checkpoint(*db.write->lock()));
    EXPECT_GT(trigrams_in(dir / std::string(FILE_NAME), folded), 0u);  // the scan sees what is there
    ASSERT_TRUE(db.write->lock()->execute("DELETE FROM items WHERE id = 's'"));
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
      test::insert_text_row(*db.write->lock(), "n" + std::to_string(i), "note " + std::to_string(i), 100 + i);
    }
    test::insert_text_row(*db.write->lock(), "w", "the walrus said", 50);
  }
  const auto check = [&](const char* what) {
    auto db = open_all(dir.path());
    EXPECT_TRUE(usable(*db.reader1->lock())) << what;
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

// The data folder opened with its index file gone: the index is empty and
// waits for its rebuild, which the test runs; the readers are attached.
db::Db open_needing_a_build(const fs::path& dir) {
  fs::remove(dir / std::string(FILE_NAME));
  auto writer = db::open_write(dir, search_fold::register_functions);
  EXPECT_TRUE(writer.has_value());
  auto r1 = db::open_reader(writer->path, search_fold::register_functions);
  auto r2 = db::open_reader(writer->path, search_fold::register_functions);
  auto db = db::Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2));
  {
    auto conn = db.write->lock();
    EXPECT_TRUE(clean_main(*conn));
    EXPECT_EQ(open_write(*conn, dir), Status::NeedsBuild);
  }
  EXPECT_TRUE(attach_reader(*db.reader1->lock(), dir));
  EXPECT_TRUE(attach_reader(*db.reader2->lock(), dir));
  return db;
}

TEST(SearchIndex, SearchesScanUntilTheBackgroundRebuildIsDone) {
  TempDir dir;
  {
    auto db = open_all(dir.path());
    test::insert_text_row(*db.write->lock(), "w", "the walrus said", 50);
  }
  auto db = open_needing_a_build(dir.path());
  EXPECT_FALSE(usable(*db.reader1->lock()));
  EXPECT_EQ(found(db, "walrus"), Ids{"w"});  // by scanning
  test::insert_text_row(*db.write->lock(), "x", "walrus two", 60);
  rebuild(db.write);
  EXPECT_TRUE(usable(*db.reader1->lock()));
  EXPECT_EQ(found(db, "walrus"), (Ids{"w", "x"}));
}

// What a scan of every row answers: the reference every search must give.
Ids scanned(const db::Db& db, const std::string& needle) {
  auto conn = db.reader2->lock();
  Ids ids;
  for (const auto& row : test::rows(*conn, "SELECT id FROM main.items WHERE tervo_contains(text_content, '" +
                                               search_fold::fold(needle) + "') ORDER BY id")) {
    ids.push_back(row[0]);
  }
  return ids;
}

// Waits (without a fixed time) until `ready` holds; false after a minute.
bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The program's own start: writer, migrations, readers, then the index's
// start, whose pass runs on a thread of its own.
db::Db start_program(const fs::path& dir) {
  auto writer = db::open_write(dir, search_fold::register_functions);
  EXPECT_TRUE(writer.has_value());
  EXPECT_TRUE(migrations::run(writer->conn).has_value());
  auto r1 = db::open_reader(writer->path, search_fold::register_functions);
  auto r2 = db::open_reader(writer->path, search_fold::register_functions);
  auto db = db::Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2));
  EXPECT_NE(start(db, dir), Status::Off);
  return db;
}

sqlite::Connection index_file_connection(const fs::path& dir) {
  auto conn = sqlite::Connection::open((dir / std::string(FILE_NAME)).string(), db::WRITE_FLAGS);
  EXPECT_TRUE(conn.has_value());
  EXPECT_TRUE(conn->execute_batch("PRAGMA busy_timeout = 5000;"));
  return std::move(*conn);
}

void expect_searches_match_the_scan(const db::Db& db, const std::vector<std::string>& needles, const char* what) {
  for (const auto& needle : needles) EXPECT_EQ(found(db, needle), scanned(db, needle)) << what << ": " << needle;
}

// Texts changed without the program's triggers, with the number of texts
// and their row ids as they were: only the texts themselves tell.
TEST(SearchIndex, TheAgreementCoversTheTextsThemselves) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"edited outside",
       [](const fs::path& dir) {
         auto plain = test::plain_connection(dir / "tervo.db");
         test::exec(plain, "UPDATE items SET text_content = 'beta walrus' WHERE id = 'a'");
       }},
      {"a row id used again",
       [](const fs::path& dir) {
         auto plain = test::plain_connection(dir / "tervo.db");
         const auto rowid = test::rows(plain, "SELECT rowid FROM items WHERE id = 'a'")[0][0];
         test::exec(plain, "DELETE FROM items WHERE id = 'a'");
         test::insert_text_row(plain, "z", "beta walrus", 5, "rowid", {std::int64_t{std::stoll(rowid)}});
       }},
      {"the backup put back",
       [](const fs::path& dir) {
         {
           auto db = open_all(dir);
           db::checkpoint_quiesced_arcs(db.write, db.reader1, db.reader2);
           fs::copy_file(dir / "tervo.db", dir / "tervo.db.bak", fs::copy_options::overwrite_existing);
           // The program changes the text after the copy: its index follows.
           test::exec(*db.write->lock(), "UPDATE items SET text_content = 'gamma' WHERE id = 'a'");
           db::checkpoint_quiesced_arcs(db.write, db.reader1, db.reader2);
         }
         fs::copy_file(dir / "tervo.db.bak", dir / "tervo.db", fs::copy_options::overwrite_existing);
       }},
  };
  const std::vector<std::string> needles = {"alpha", "beta", "gamma", "walrus", "note"};
  for (const auto& c : cases) {
    TempDir dir;
    {
      auto db = open_all(dir.path());
      test::insert_text_row(*db.write->lock(), "a", "alpha walrus", 1);
      test::insert_text_row(*db.write->lock(), "b", "a plain note", 2);
    }
    c.change(dir.path());
    auto db = open_all(dir.path());
    EXPECT_TRUE(usable(*db.reader1->lock())) << c.name;
    expect_searches_match_the_scan(db, needles, c.name);
  }
}

// The ways an index file is damaged while tervo.db is sound.
struct Damage {
  const char* name;
  std::function<void(const fs::path&)> apply;
};

std::vector<Damage> damages() {
  return {
      {"trigram data garbled",
       [](const fs::path& dir) {
         auto conn = index_file_connection(dir);
         test::exec(conn, "UPDATE item_search_data SET block = zeroblob(length(block)) WHERE id > 10");
       }},
      {"index pages garbled",
       [](const fs::path& dir) {
         std::int64_t page = 0;
         {
           auto conn = index_file_connection(dir);
           page =
               std::stoll(test::rows(conn, "SELECT rootpage FROM sqlite_master WHERE name = 'item_search_data'")[0][0]);
           (void)conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
         }
         std::fstream f(dir / std::string(FILE_NAME), std::ios::binary | std::ios::in | std::ios::out);
         f.seekp((page - 1) * 4096 + 8);
         const std::string garbage(4000, '\x5a');
         f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       }},
      // The structure record zeroed too: the index calls itself empty, passes
      // every integrity check, and refuses each new text with a constraint
      // error (the segment it writes is already there).
      {"every data block zeroed",
       [](const fs::path& dir) {
         auto conn = index_file_connection(dir);
         test::exec(conn, "UPDATE item_search_data SET block = zeroblob(length(block)) WHERE id > 1");
       }},
      {"index table dropped by another program",
       [](const fs::path& dir) {
         auto conn = index_file_connection(dir);
         test::exec(conn, "DROP TABLE item_search");
       }},
  };
}

std::shared_ptr<backend::Backend> backend_over(const db::Db& db, test::ManualClock& clock);

// A history of 300 texts, "older note number 0" .. 299 (ids old000 ..),
// with an index that holds them all.
void write_older_notes(const fs::path& dir) {
  auto db = open_all(dir);
  for (int i = 0; i < 300; ++i) {
    test::insert_text_row(*db.write->lock(), fmt::format("old{:03}", i), fmt::format("older note number {}", i), i);
  }
  db::checkpoint_quiesced_arcs(db.write, db.reader1, db.reader2);
}

// A damaged index costs no copy and no search answer, never reaches the
// storage alert, and is rebuilt in the background.
TEST(SearchIndex, ADamagedIndexNeverCostsACopyOrASearchAnswer) {
  std::atomic<int> alerts = 0;
  sqlite::set_damage_listener([&alerts](const sqlite::Error&) { ++alerts; });
  for (const auto& damage : damages()) {
    for (const bool while_running : {false, true}) {
      SCOPED_TRACE(std::string(damage.name) + (while_running ? ", while running" : ", before the start"));
      TempDir dir;
      write_older_notes(dir.path());
      if (!while_running) damage.apply(dir.path());
      auto db = start_program(dir.path());
      if (while_running) {
        ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()); }));
        damage.apply(dir.path());
      }
      // The first write after the damage is a copy as the capture stores it,
      // in a transaction of its own: the index's part of it can fail at the
      // commit, when nothing of the transaction can be made again.
      test::ManualClock clock;
      auto copied = backend_over(db, clock)->insert_text("fresh copy walrus 6", false);
      ASSERT_TRUE(copied.has_value()) << copied.error().message();
      // The background pass shares the write connection: every use locks it.
      for (int i = 0; i < 6; ++i) {
        test::insert_text_row(*db.write->lock(), fmt::format("new{}", i), fmt::format("fresh copy walrus {}", i),
                              1000 + i);
      }
      EXPECT_EQ(test::rows(*db.write->lock(), "SELECT count(*) FROM items WHERE id LIKE 'new%'"),
                (std::vector<std::vector<std::string>>{{"6"}}));
      const std::vector<std::string> needles = {"walrus", "copy walrus 3", "number 42", "older note"};
      expect_searches_match_the_scan(db, needles, "at once");
      test::insert_text_row(*db.write->lock(), "after", "walrus after the damage", 2000);
      expect_searches_match_the_scan(db, needles, "later");
      // Rebuilt in the background, or at the latest by the next start.
      db = db::Db{};
      auto next = start_program(dir.path());
      ASSERT_TRUE(eventually([&] { return usable(*next.reader1->lock()); }));
      expect_searches_match_the_scan(next, needles, "rebuilt");
      EXPECT_EQ(found(next, "walrus").size(), 8u);
    }
  }
  EXPECT_EQ(alerts.load(), 0);
  sqlite::set_damage_listener({});
}

// Every write of the history that reaches the index's triggers, made first
// after the damage in a transaction of its own, goes through: the index's
// part of it can fail inside the transaction or at its COMMIT.
TEST(SearchIndex, EveryWriteOfTheHistoryGoesThroughADamagedIndex) {
  struct Write {
    const char* name;
    std::function<std::expected<void, HostError>(backend::Backend&)> make;
    const char* count_after;  // rows left of the 300 older ones and the copies
  };
  const std::vector<Write> writes = {
      {"a copy",
       [](backend::Backend& b) -> std::expected<void, HostError> {
         auto id = b.insert_text("fresh copy walrus", false);
         if (!id) return std::unexpected(id.error());
         return {};
       },
       "301"},
      {"an edit", [](backend::Backend& b) { return b.set_text("old007", "edited walrus"); }, "300"},
      {"a delete", [](backend::Backend& b) { return b.delete_items(std::vector<std::string>{"old008"}); }, "299"},
      {"a delete of many",
       [](backend::Backend& b) {
         return b.delete_items(std::vector<std::string>{"old010", "old011", "old012", "old013", "old014"});
       },
       "295"},
      {"a purge",
       [](backend::Backend& b) -> std::expected<void, HostError> {
         auto purged = b.clear_captured_before(2, {});
         if (!purged) return std::unexpected(purged.error());
         return {};
       },
       "298"},
  };
  std::atomic<int> alerts = 0;
  sqlite::set_damage_listener([&alerts](const sqlite::Error&) { ++alerts; });
  auto all = damages();
  for (const auto& damage : {all[1], all[2]}) {
    for (const auto& write : writes) {
      SCOPED_TRACE(std::string(damage.name) + ": " + write.name);
      TempDir dir;
      write_older_notes(dir.path());
      damage.apply(dir.path());
      auto db = start_program(dir.path());
      test::ManualClock clock;
      auto made = write.make(*backend_over(db, clock));
      ASSERT_TRUE(made.has_value()) << made.error().message();
      EXPECT_EQ(test::rows(*db.write->lock(), "SELECT count(*) FROM items"),
                (std::vector<std::vector<std::string>>{{write.count_after}}));
      const std::vector<std::string> needles = {"walrus", "number 42", "number 8", "older note"};
      expect_searches_match_the_scan(db, needles, "at once");
      ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()); }));
      expect_searches_match_the_scan(db, needles, "rebuilt");
    }
  }
  EXPECT_EQ(alerts.load(), 0);
  sqlite::set_damage_listener({});
}

// A delete of many rows sets the index aside: the rows go without their
// trigrams being deleted one by one, searches scan meanwhile, and the index
// comes back rebuilt from what is left, holding nothing of what went.
TEST(SearchIndex, ABulkDeleteSetsTheIndexAsideAndItComesBackWithoutTheDeletedTexts) {
  TempDir dir;
  auto db = start_program(dir.path());
  for (int i = 0; i < 200; ++i) {
    test::insert_text_row(*db.write->lock(), fmt::format("r{:03}", i),
                          fmt::format("{} note {}", i % 2 ? "walrus" : "zeppelin", i), i);
  }
  ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()); }));
  {
    auto conn = db.write->lock();
    set_aside(*conn);
    EXPECT_FALSE(usable(*db.reader1->lock()));
    ASSERT_TRUE(conn->execute_batch("DELETE FROM items WHERE text_content LIKE 'zeppelin%'"));
  }
  const std::vector<std::string> needles = {"walrus", "zeppelin", "note 42", "note 43"};
  expect_searches_match_the_scan(db, needles, "set aside");
  ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()); }));
  expect_searches_match_the_scan(db, needles, "rebuilt");
  EXPECT_EQ(found(db, "walrus").size(), 100u);
  EXPECT_TRUE(found(db, "zeppelin").empty());
  db::checkpoint_quiesced_arcs(db.write, db.reader1, db.reader2);
  EXPECT_EQ(trigrams_in(dir / std::string(FILE_NAME), "zeppelin"), 0u);
}

// A pass that runs while a bulk delete holds the index aside (here the
// synchronous one, as a pass already under way would) neither replaces nor
// rebuilds it: the index stays off until the hold ends, then comes back.
TEST(SearchIndex, APassDuringAHoldLeavesTheIndexAsideUntilTheHoldEnds) {
  TempDir dir;
  auto db = start_program(dir.path());
  for (int i = 0; i < 30; ++i)
    test::insert_text_row(*db.write->lock(), fmt::format("n{:02}", i), fmt::format("narwhal {}", i), i);
  ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()); }));
  {
    std::optional<SetAside> hold;
    {
      auto conn = db.write->lock();
      hold.emplace(*conn);
      EXPECT_FALSE(keeps(*conn));
    }
    rebuild(db.write);
    EXPECT_FALSE(keeps(*db.write->lock()));
    EXPECT_FALSE(usable(*db.reader1->lock()));
    EXPECT_EQ(found(db, "narwhal").size(), 30u);  // by scanning
  }
  ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()); }));
  EXPECT_TRUE(keeps(*db.write->lock()));
  EXPECT_EQ(found(db, "narwhal").size(), 30u);
}

// The item backend over `db`, as the purge uses it.
std::shared_ptr<backend::Backend> backend_over(const db::Db& db, test::ManualClock& clock) {
  return std::make_shared<backend::Backend>(backend::BackendParts{
      .engine_version = "2.6.0",
      .db = db,
      .classifier = test::FakeClassifier{}.classifier(),
      .id_generator = test::counting_ids(),
      .clock = clock.clock(),
      .events = std::make_shared<test::RecordingEvents>(),
      .blob_remover = std::nullopt,
      .copies_remover = {},
  });
}

// The auto-purge over an indexed history: searches between its slices find
// what a scan finds (through the index while it is kept, by scanning once
// it is set aside), and once the purge is done no file holds the purged
// texts or their trigrams.
TEST(SearchIndex, SearchesDuringAPurgeMatchTheScanAndThePurgedTextsLeaveEveryFile) {
  TempDir dir;
  auto db = start_program(dir.path());
  test::ManualClock clock;
  auto backend = backend_over(db, clock);
  // Old secrets (captured 0 .. 2) and notes that stay (captured later).
  const std::vector<std::string> secrets = {"Qv8Lm3Zx walrus", "Jh5Tn1Wr zeppelin", "Kc9Pd4Ys walrus"};
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    test::insert_text_row(*db.write->lock(), fmt::format("s{}", i), secrets[i], static_cast<std::int64_t>(i));
  }
  for (int i = 0; i < 20; ++i) {
    test::insert_text_row(*db.write->lock(), fmt::format("k{:02}", i),
                          fmt::format("{} note {}", i % 2 ? "walrus" : "zeppelin", i), 100 + i);
  }
  ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()); }));
  const std::vector<std::string> needles = {"walrus", "zeppelin", "Qv8Lm3Zx", "Jh5Tn1Wr", "note 1"};
  int by_index = 0;
  const auto between_slices = [&] {
    by_index += usable(*db.reader1->lock()) ? 1 : 0;
    expect_searches_match_the_scan(db, needles, "between slices");
    return false;
  };
  // A few short texts: the index is kept, but its deletes are journaled and
  // done in the background after the purge, without the write lock: the purge
  // goes through while another connection holds the index file's write lock,
  // and searches scan until the journal is applied.
  auto other = index_file_connection(dir.path());
  ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE"));
  auto outcome = backend->clear_captured_before(3, between_slices);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->removed, 3u);
  EXPECT_FALSE(outcome->index_set_aside);
  EXPECT_EQ(by_index, 0);
  EXPECT_TRUE(keeps(*db.write->lock()));
  EXPECT_TRUE(found(db, "Qv8Lm3Zx").empty());
  ASSERT_TRUE(other.execute_batch("ROLLBACK"));
  ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()); }));
  EXPECT_TRUE(found(db, "Qv8Lm3Zx").empty());
  EXPECT_EQ(found(db, "walrus").size(), 10u);
  EXPECT_EQ(test::rows(*db.reader1->lock(), "SELECT texts FROM search.item_search_meta"),
            (std::vector<std::vector<std::string>>{{"20"}}));
  db::checkpoint_quiesced_arcs(db.write, db.reader1, db.reader2);
  for (const char* name : {"tervo.db", "tervo.db-wal", "search-index.db", "search-index.db-wal"}) {
    if (!fs::exists(dir / name)) continue;
    for (const auto& secret : secrets) {
      EXPECT_EQ(trigrams_in(dir / name, search_fold::fold(secret.substr(0, 8))), 0u) << name << ": " << secret;
    }
  }
  // Many rows: the index is set aside first, searches scan until it is
  // rebuilt after the purge, with the same answers throughout.
  {
    auto conn = db.write->lock();
    ASSERT_TRUE(conn->execute_batch("BEGIN"));
    for (std::int64_t i = 0; i < backend::SET_ASIDE_INDEX_ROWS; ++i)
      test::insert_text_row(*conn, fmt::format("many{}", i), fmt::format("Rb2Gf7Hq note {}", i), 50);
    ASSERT_TRUE(conn->execute_batch("COMMIT"));
  }
  by_index = 0;
  int rebuilt_meanwhile = 0;
  outcome = backend->clear_captured_before(100, [&] {
    // The rebuild waits for the purge: it indexes no row about to go.
    rebuilt_meanwhile += keeps(*db.write->lock()) ? 1 : 0;
    return between_slices();
  });
  EXPECT_EQ(rebuilt_meanwhile, 0);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->removed, static_cast<std::size_t>(backend::SET_ASIDE_INDEX_ROWS));
  EXPECT_TRUE(outcome->index_set_aside);
  expect_searches_match_the_scan(db, needles, "after the purge");
  ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()); }));
  expect_searches_match_the_scan(db, needles, "rebuilt");
  EXPECT_TRUE(found(db, "Rb2Gf7Hq").empty());
  db::checkpoint_quiesced_arcs(db.write, db.reader1, db.reader2);
  for (const char* name : {"tervo.db", "tervo.db-wal", "search-index.db", "search-index.db-wal"}) {
    if (!fs::exists(dir / name)) continue;
    EXPECT_EQ(trigrams_in(dir / name, search_fold::fold("Rb2Gf7Hq")), 0u) << name;
  }
}

// A user's delete: of an item or two, their trigrams leave the index at once
// (the index stays in use); of more, or a clear of a few hundred rows, the
// deleted texts are journaled, so the delete goes through while another
// connection holds the index file's write lock (it never waits for the
// index), searches scan meanwhile, and the texts leave the index once the
// background pass has applied the journal.
TEST(SearchIndex, AUsersDeleteOfMoreThanAFewRowsIsJournaledForTheIndex) {
  struct Case {
    const char* what;
    std::size_t rows;
    bool clear;  // by a search filter, else by ids
    bool journaled;
  };
  const Case cases[] = {
      {"delete of two", 2, false, false},
      {"delete of ten", 10, false, true},
      {"clear of ten", 10, true, true},
  };
  TempDir dir;
  auto db = start_program(dir.path());
  test::ManualClock clock;
  auto backend = backend_over(db, clock);
  for (int i = 0; i < 20; ++i)
    test::insert_text_row(*db.write->lock(), fmt::format("k{:02}", i), fmt::format("walrus note {}", i), 100 + i);
  std::int64_t kept = 20;
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const auto& the = cases[c];
    const std::string marker = fmt::format("Qz{}Vx8w", c);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < the.rows; ++i) {
      ids.push_back(fmt::format("c{}r{:02}", c, i));
      test::insert_text_row(*db.write->lock(), ids.back(), fmt::format("{} walrus {}", marker, i), 10);
    }
    ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()); })) << the.what;
    std::optional<sqlite::Connection> other;
    if (the.journaled) {
      other.emplace(index_file_connection(dir.path()));
      ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE"));
    }
    dto::HistoryQueryDto filter;
    filter.search = marker;
    const auto done = the.clear ? backend->clear(filter) : backend->delete_items(ids);
    ASSERT_TRUE(done.has_value()) << the.what;
    EXPECT_EQ(usable(*db.reader1->lock()), !the.journaled) << the.what;
    EXPECT_TRUE(found(db, marker).empty()) << the.what;
    expect_searches_match_the_scan(db, {"walrus", marker}, the.what);
    if (other) {
      ASSERT_TRUE(other->execute_batch("ROLLBACK"));
    }
    other.reset();
    ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()); })) << the.what;
    expect_searches_match_the_scan(db, {"walrus", marker}, the.what);
    EXPECT_EQ(found(db, "walrus").size(), static_cast<std::size_t>(kept)) << the.what;
    EXPECT_EQ(test::rows(*db.reader1->lock(), "SELECT texts FROM search.item_search_meta"),
              (std::vector<std::vector<std::string>>{{std::to_string(kept)}}))
        << the.what;
    db::checkpoint_quiesced_arcs(db.write, db.reader1, db.reader2);
    for (const char* name : {"tervo.db", "tervo.db-wal", "search-index.db", "search-index.db-wal"}) {
      if (fs::exists(dir / name)) {
        EXPECT_EQ(trigrams_in(dir / name, search_fold::fold(marker)), 0u) << the.what << name;
      }
    }
  }
}

// A rebuild fills the index on a connection of its own: while it runs, the
// write connection never needs the index file (copies, deletes and edits go
// through with the file's write lock held by someone else), and every change
// made meanwhile, before, during or after the rows it concerns were read,
// ends up in the index: searches match a scan, the index's record agrees
// with the items, and the texts deleted meanwhile leave no trigram behind.
TEST(SearchIndex, ChangesDuringARebuildEndUpInTheIndexWithoutTheWritesWaitingForIt) {
  TempDir dir;
  constexpr int kRows = 12000;
  const std::vector<std::string> secrets = {"Wd4Kp8Xm", "Nf2Rj6Tq", "Yb7Lc3Gz"};
  {
    auto db = open_all(dir.path());
    auto conn = db.write->lock();
    ASSERT_TRUE(conn->execute_batch("BEGIN"));
    for (int i = 0; i < kRows; ++i) {
      const bool secret = i % 4000 == 7;
      test::insert_text_row(*conn, fmt::format("r{:05}", i),
                            secret ? secrets[static_cast<std::size_t>(i / 4000)] + " secret"
                                   : fmt::format("note {} of the {}", i, i % 2 ? "walrus" : "zeppelin"),
                            i);
    }
    ASSERT_TRUE(conn->execute_batch("COMMIT"));
  }
  auto db = open_needing_a_build(dir.path());

  // Someone else holds the index file's write lock as the rebuild starts.
  auto other = index_file_connection(dir.path());
  ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE"));
  std::atomic<bool> rebuilt{false};
  std::thread pass([&] {
    rebuild(db.write);
    rebuilt = true;
  });
  const auto journaling = [&] {
    auto conn = db.write->lock();
    const auto sql = test::rows(*conn, "SELECT sql FROM temp.sqlite_master WHERE name = 'item_search_insert'");
    return !sql.empty() && sql[0][0].find("item_search_journal") != std::string::npos;
  };
  ASSERT_TRUE(eventually(journaling));
  std::int64_t at = kRows;
  const auto change = [&](int step) {
    auto conn = db.write->lock();
    switch (step % 4) {
      case 0:
        test::insert_text_row(*conn, fmt::format("n{:05}", step), fmt::format("fresh walrus {}", step), ++at);
        break;
      case 1:
        ASSERT_TRUE(conn->execute("UPDATE items SET text_content = ? WHERE id = ?",
                                  fmt::format("edited narwhal {}", step), fmt::format("r{:05}", (step * 997) % kRows)));
        break;
      case 2:
        ASSERT_TRUE(conn->execute("DELETE FROM items WHERE id = ?", fmt::format("r{:05}", (step * 1511) % kRows)));
        break;
      default: {
        // The newest row goes and its row id is given to the next copy.
        const auto newest = test::rows(*conn, "SELECT id FROM items ORDER BY rowid DESC LIMIT 1")[0][0];
        ASSERT_TRUE(conn->execute("DELETE FROM items WHERE id = ?", newest));
        test::insert_text_row(*conn, fmt::format("u{:05}", step), fmt::format("reused walrus {}", step), ++at);
      }
    }
  };
  // The writes go through while the index file stays locked.
  int step = 0;
  for (; step < 8; ++step) change(step);
  {
    auto conn = db.write->lock();
    for (std::size_t i = 0; i < secrets.size(); ++i)
      ASSERT_TRUE(conn->execute("DELETE FROM items WHERE id = ?", fmt::format("r{:05}", i * 4000 + 7)));
  }
  EXPECT_FALSE(rebuilt.load());
  ASSERT_TRUE(other.execute_batch("ROLLBACK"));
  // More changes while the rebuild goes on, between and within its rounds,
  // a few at a time so that the rebuild gets the connection too.
  while (!rebuilt.load()) {
    if (step < 600) change(step++);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  pass.join();

  EXPECT_TRUE(usable(*db.reader1->lock()));
  expect_searches_match_the_scan(db, {"walrus", "zeppelin", "narwhal", "fresh", "reused", "note 4001", "secret"},
                                 "rebuilt");
  // The record: as many texts, and the same checksum, as the items hold.
  std::int64_t texts = 0;
  std::uint64_t sum = 0;
  for (const auto& row :
       test::rows(*db.reader2->lock(), "SELECT rowid, text_content FROM main.items WHERE text_content IS NOT NULL")) {
    ++texts;
    sum += text_term(std::stoll(row[0]), row[1]);
  }
  const auto record =
      test::rows(*db.reader1->lock(), "SELECT complete, texts, checksum FROM search.item_search_meta WHERE id = 1");
  db::checkpoint_quiesced_arcs(db.write, db.reader1, db.reader2);
  for (const char* name : {"search-index.db", "search-index.db-wal"}) {
    if (!fs::exists(dir / name)) continue;
    for (const auto& secret : secrets) EXPECT_EQ(trigrams_in(dir / name, search_fold::fold(secret)), 0u) << name;
  }
}

// At exit, once the passes have stopped and the purge on quit is done, what
// the deletes left for the index is settled: a journal let go after the stop
// (or made by the purge itself) is applied, and an index that a purge of
// many rows set aside, which no pass will rebuild now, is removed; either
// way no index file keeps the deleted texts' trigrams.
TEST(SearchIndex, AJournalNoPassAppliedIsAppliedAtExit) {
  enum Case { kJournalLetGoAfterTheStop, kPurgeOnQuitOfAFew, kPurgeOnQuitOfMany };
  for (const Case the : {kJournalLetGoAfterTheStop, kPurgeOnQuitOfAFew, kPurgeOnQuitOfMany}) {
    SCOPED_TRACE(the == kJournalLetGoAfterTheStop ? "a journal let go after the stop"
                 : the == kPurgeOnQuitOfAFew      ? "the purge on quit of a few rows"
                                                  : "the purge on quit of many rows");
    TempDir dir;
    auto writer = db::open_write(dir.path(), search_fold::register_functions);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(migrations::run(writer->conn).has_value());
    auto r1 = db::open_reader(writer->path, search_fold::register_functions);
    auto r2 = db::open_reader(writer->path, search_fold::register_functions);
    auto db = db::Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2));
    ASSERT_NE(start_deferred(db, dir.path()), Status::Off);
    auto passes = std::make_shared<background::Passes>();
    launch(db, passes);
    const std::string secret = "Mz4Tq8Hv";
    const std::int64_t secrets = the == kPurgeOnQuitOfMany ? backend::SET_ASIDE_INDEX_ROWS : 5;
    {
      auto conn = db.write->lock();
      ASSERT_TRUE(conn->execute_batch("BEGIN"));
      for (std::int64_t i = 0; i < secrets; ++i)
        test::insert_text_row(*conn, fmt::format("s{}", i), fmt::format("{} walrus {}", secret, i), 50);
      for (int i = 0; i < 10; ++i) test::insert_text_row(*conn, fmt::format("k{}", i), "a walrus note", 100 + i);
      ASSERT_TRUE(conn->execute_batch("COMMIT"));
    }
    ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()); }));
    if (the == kJournalLetGoAfterTheStop) {
      std::optional<Journaled> journal;
      {
        auto conn = db.write->lock();
        journal.emplace(*conn);
        ASSERT_TRUE(journal->active());
        ASSERT_TRUE(conn->execute_batch("DELETE FROM items WHERE id LIKE 's%'"));
      }
      ASSERT_TRUE(passes->stop(test::kPatience));
      journal.reset();
    } else {
      ASSERT_TRUE(passes->stop(test::kPatience));
      test::ManualClock clock;
      dto::HistoryQueryDto filter;
      filter.search = secret;
      ASSERT_TRUE(backend_over(db, clock)->clear(filter).has_value());
    }
    EXPECT_FALSE(usable(*db.reader1->lock()));  // and no pass will make it so
    settle(*db.write->lock());
    if (the == kPurgeOnQuitOfMany) {
      EXPECT_FALSE(keeps(*db.write->lock()));
      EXPECT_FALSE(fs::exists(dir / std::string(FILE_NAME)));
    } else {
      EXPECT_TRUE(keeps(*db.write->lock()));
      EXPECT_EQ(test::rows(*db.write->lock(), "SELECT complete, texts FROM search.item_search_meta"),
                (std::vector<std::vector<std::string>>{{"1", "10"}}));
    }
    db::checkpoint_quiesced_arcs(db.write, db.reader1, db.reader2);
    for (const char* name : {"search-index.db", "search-index.db-wal"}) {
      if (fs::exists(dir / name)) {
        EXPECT_EQ(trigrams_in(dir / name, search_fold::fold(secret)), 0u) << name;
      }
    }
  }
}

// The index's files that this process holds open, removed ones included.
std::vector<std::string> index_files_held_open() {
  std::vector<std::string> held;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.string().find(FILE_NAME) != std::string::npos) held.push_back(target.string());
  }
  return held;
}

// The free space the build sees, for as long as this lives.
struct FreeSpaceGiven {
  explicit FreeSpaceGiven(std::uint64_t bytes) {
    set_free_space([bytes](const fs::path&) { return std::optional<std::uint64_t>(bytes); });
  }
  ~FreeSpaceGiven() { set_free_space({}); }
};

// A rebuild never leaves the history short of room: with less than the
// margin free it reads no row, the index is off for the run (its files gone
// and held by no connection) and searches scan; copies go on.
TEST(SearchIndex, ARebuildStopsWhenTheDiskIsNearlyFull) {
  TempDir dir;
  {
    auto db = open_all(dir.path());
    for (int i = 0; i < 40; ++i)
      test::insert_text_row(*db.write->lock(), fmt::format("n{:02}", i), fmt::format("walrus {}", i), i);
  }
  fs::remove(dir / std::string(FILE_NAME));  // a rebuild is due
  FreeSpaceGiven nearly_full(MIN_FREE_BYTES - 1);
  auto db = start_program(dir.path());
  ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()) || !keeps(*db.write->lock()); }));
  EXPECT_FALSE(usable(*db.reader1->lock()));
  EXPECT_FALSE(fs::exists(dir / std::string(FILE_NAME)));
  EXPECT_EQ(index_files_held_open(), std::vector<std::string>{});
  test::ManualClock clock;
  ASSERT_TRUE(backend_over(db, clock)->insert_text("walrus copied later", false).has_value());
  EXPECT_EQ(found(db, "walrus").size(), 41u);
  expect_searches_match_the_scan(db, {"walrus", "walrus 3", "later"}, "scanning");
}

// A disk that is full for the index's files: a copy still goes through (the
// index is dropped), the replacement cannot be made, and once the index is
// off every connection has let go of its files, so their space comes back.
TEST(SearchIndex, AnIndexTurnedOffLetsGoOfItsFiles) {
  std::atomic<bool> full = false;
  test::WrappedVfs small_disk({
      .watch = [](std::string_view name, int) { return name.find(FILE_NAME) != std::string_view::npos; },
      .on_read = {},
      .on_write = [&full](
                      int amount, sqlite3_int64 offset,
                      sqlite3_int64 size) { return full.load() && offset + amount > size ? SQLITE_FULL : SQLITE_OK; },
  });
  TempDir dir;
  auto db = start_program(dir.path());
  for (int i = 0; i < 30; ++i)
    test::insert_text_row(*db.write->lock(), fmt::format("n{:02}", i), fmt::format("narwhal {}", i), i);
  ASSERT_TRUE(eventually([&] { return usable(*db.reader1->lock()); }));
  ASSERT_FALSE(index_files_held_open().empty());
  full = true;
  test::ManualClock clock;
  auto copied = backend_over(db, clock)->insert_text(std::string(20000, 'n') + " narwhal copy", false);
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  ASSERT_TRUE(eventually([&] { return !keeps(*db.write->lock()) && !fs::exists(dir / std::string(FILE_NAME)); }));
  ASSERT_TRUE(eventually([&] { return index_files_held_open().empty(); }));
  EXPECT_FALSE(usable(*db.reader1->lock()));
  test::insert_text_row(*db.write->lock(), "late", "narwhal late", 100);
  EXPECT_EQ(found(db, "narwhal").size(), 32u);
}

// A link where the index keeps a file of its own is never followed: it is
// removed (the file it names stays as it was) and the index makes a file of
// its own.
TEST(SearchIndex, ALinkedIndexFileIsReplacedAndWhatItNamesIsLeftAlone) {
  for (const char* linked : {"search-index.db", "search-index.db-wal"}) {
    SCOPED_TRACE(linked);
    TempDir dir;
    TempDir outside;
    {
      auto db = open_all(dir.path());
      test::insert_text_row(*db.write->lock(), "a", "walrus inside", 1);
    }
    // Another SQLite file outside the data folder, with rows of its own.
    const auto other = outside / "other.db";
    {
      auto conn = test::plain_connection(other);
      ASSERT_TRUE(conn.execute_batch("CREATE TABLE kept (v TEXT); INSERT INTO kept VALUES ('theirs');"));
    }
    const std::string before = bytes_of(other);
    fs::remove(dir / linked);
    fs::create_symlink(other, dir / linked);
    {
      auto db = open_all(dir.path());
      test::insert_text_row(*db.write->lock(), "b", "walrus copied", 2);
      EXPECT_EQ(found(db, "walrus"), (Ids{"a", "b"}));
      EXPECT_TRUE(usable(*db.reader1->lock()));
      EXPECT_FALSE(fs::is_symlink(dir / linked));
    }
    EXPECT_EQ(bytes_of(other), before);
    EXPECT_FALSE(fs::exists(outside / "other.db-wal"));
  }
}

// The start reads the index's own record and nothing of the items table;
// checking and rebuilding come later, in the background.
TEST(SearchIndex, TheStartReadsNoWholeItemsTable) {
  TempDir dir;
  const std::string filler(1000, 'q');
  {
    auto db = open_all(dir.path());
    auto conn = db.write->lock();
    ASSERT_TRUE(conn->execute_batch("BEGIN"));
    for (int i = 0; i < 3000; ++i) test::insert_text_row(*conn, fmt::format("i{}", i), filler + std::to_string(i), i);
    ASSERT_TRUE(conn->execute_batch("COMMIT"));
  }
  const auto pages = std::filesystem::file_size(dir / "tervo.db") / 4096;
  ASSERT_GT(pages, 700u);
  for (const bool index_present : {true, false}) {
    SCOPED_TRACE(index_present ? "complete index" : "no index");
    if (!index_present) fs::remove(dir / std::string(FILE_NAME));
    auto writer = db::open_write(dir.path(), search_fold::register_functions);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(migrations::run(writer->conn));
    int misses = 0, high = 0;
    sqlite3_db_status(writer->conn.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 1);
    ASSERT_TRUE(clean_main(writer->conn));
    EXPECT_EQ(open_write(writer->conn, dir.path()), index_present ? Status::NeedsCheck : Status::NeedsBuild);
    sqlite3_db_status(writer->conn.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 0);
    EXPECT_LT(static_cast<std::size_t>(misses), pages / 20) << "pages read before going live";
    // The background pass then makes the index usable.
    auto r1 = db::open_reader(writer->path, search_fold::register_functions);
    auto r2 = db::open_reader(writer->path, search_fold::register_functions);
    auto db = db::Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2));
    ASSERT_TRUE(attach_reader(*db.reader1->lock(), dir.path()));
    EXPECT_FALSE(usable(*db.reader1->lock()));
    rebuild(db.write);
    EXPECT_TRUE(usable(*db.reader1->lock()));
    EXPECT_EQ(found(db, "q2999"), Ids{"i2999"});
  }
}

}  // namespace
}  // namespace tervo::search_index
