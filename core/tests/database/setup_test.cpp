/*
 * Runs setup_storage against real temporary folders and checks what it leaves behind: the schema,
 * the files with their bytes and modes, the log lines and the recorded fatal alerts. Each test
 * prepares a folder, passes it through setup_for, and then inspects either the open connections or
 * the returned error. The covered order is folder, version check, damage check, backup with its
 * record, and migrations, so a failure at one step must leave the later ones undone. Blocks in
 * braces matter, because they close connections or release locks before the files are looked at or
 * setup runs again.
 */
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/src/database/db.h"
#include "core/src/database/storage_setup.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"

namespace tervo {
namespace {

using test::FatalRecorder;
using test::LogRecorder;
using test::mode_of;
using test::read_bytes;
using test::rows;
using test::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// The version given here is the one the rotation log line later shows as to=1.10.0. Fatal failures
// go to the recorder, so a test can read the exit code instead of ending with the process.
StorageSetup setup_for(const std::filesystem::path& data_dir, FatalRecorder& fatal) {
  return StorageSetup{data_dir, "1.10.0", {}, fatal.outlet()};
}

// Every file of a folder (not below it) with its bytes.
std::map<std::string, std::string> snapshot_of(const std::filesystem::path& dir) {
  // The map is sorted by name, so two snapshots compare equal whatever order the directory
  // iterator used.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // A folder gets a fixed marker, so a change inside a subfolder would not show in the
    // comparison.
    files[e.path().filename().string()] = e.is_regular_file() ? read_bytes(e.path()) : "<folder>";
  }
  return files;
}

TEST(StorageSetup, AFreshFolderGetsTheWholeSchemaAndARecord) {
  TempDir dir;
  const auto data = dir / "share" / "app.tervo.desktop";
  FatalRecorder fatal;
  LogRecorder logs;
  auto db = setup_storage(setup_for(data, fatal));
  ASSERT_TRUE(db.has_value()) << db.error().message;
  EXPECT_TRUE(fatal.titles.empty());
  EXPECT_FALSE(fatal.exit_code.has_value());

  {
    // The lock must end with this block, because db is replaced further down while nothing may
    // still be using its connection.
    auto w = db->write->lock();
    EXPECT_EQ(test::user_version(*w), 10);
    EXPECT_EQ(rows(*w, "SELECT count(*) FROM pragma_table_info('items')"), (Rows{{"28"}}));
    // Names starting with sqlite_ belong to indexes SQLite makes itself for PRIMARY KEY and UNIQUE
    // constraints, so only explicitly created ones count.
    EXPECT_EQ(rows(*w, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"),
              (Rows{{"9"}}));
    EXPECT_EQ(rows(*w, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), (Rows{{"2"}}));
  }
  {
    auto r = db->reader2->lock();
    // With query_only on, SQLite refuses writes through this reader connection.
    EXPECT_EQ(rows(*r, "PRAGMA query_only"), (Rows{{"1"}}));
    EXPECT_EQ(test::user_version(*r), 10);
  }
  EXPECT_EQ(mode_of(data), 0700u);
  // This has to run while db is still open, since SQLite normally deletes the -wal and -shm files
  // when the last connection closes.
  for (const char* name : {"tervo.db", "tervo.db-wal", "tervo.db-shm", "last-run.json"}) {
    EXPECT_EQ(mode_of(data / name), 0600u) << name;
  }
  EXPECT_EQ(read_bytes(data / "last-run.json"), test::kStartRecord);
  EXPECT_FALSE(std::filesystem::exists(data / "tervo.db.bak"));
  EXPECT_TRUE(logs.has("INFO tervo_lib::db storage.wal-checkpointed"));

  // A second start of the same build changes nothing and copies nothing.
  db = std::unexpected(StorageSetupError{});
  // Comparing the write time catches a record that was rewritten with identical bytes, which
  // comparing contents would miss.
  const auto record_time = std::filesystem::last_write_time(data / "last-run.json");
  auto again = setup_storage(setup_for(data, fatal));
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(std::filesystem::exists(data / "tervo.db.bak"));
  EXPECT_EQ(std::filesystem::last_write_time(data / "last-run.json"), record_time);
}

TEST(StorageSetup, AnOlderDatabaseIsCopiedMigratedAndSwept) {
  TempDir dir;
  {
    auto fixture = test::fixture_at(dir.path(), 3);
    // The stored path points to /old/blobs, not to this folder, yet p.png must survive the sweep,
    // so the match cannot depend on the full path.
    test::exec(fixture,
               "INSERT INTO items (id, kind, captured_at, updated_at, image_path) VALUES "
               "('p', 'image', 1, 1, '/old/blobs/p.png'), ('c', 'text', 2, 2, NULL)");
    // The link from c to p is set so that the check after migration can show that parent_id was
    // carried through.
    test::exec(fixture, "UPDATE items SET parent_id = 'p' WHERE id = 'c'");
  }
  std::filesystem::create_directories(dir / "blobs");
  test::write_bytes(dir / "blobs" / "p.png", "png");
  test::write_bytes(dir / "blobs" / "orphan.png", "png");
  FatalRecorder fatal;
  LogRecorder logs;
  auto db = setup_storage(setup_for(dir.path(), fatal));
  ASSERT_TRUE(db.has_value());

  // The files were written to blobs but are looked for in blobs.noindex below, so the rename and
  // the sweep are checked together: of two files, one is removed.
  EXPECT_TRUE(logs.has("INFO tervo_lib::paths privacy.noindex-renamed dir=blobs"));
  // The folder has no last-run.json, which gives reason=no-record and from=null.
  EXPECT_TRUE(logs.has("INFO tervo_lib snapshot.rotated reason=no-record from=null to=1.10.0"));
  EXPECT_TRUE(logs.has("INFO tervo_lib::blob privacy.blobs-swept removed=1"));
  EXPECT_TRUE(std::filesystem::exists(dir / "blobs.noindex" / "p.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "blobs.noindex" / "orphan.png"));
  {
    auto w = db->write->lock();
    EXPECT_EQ(test::user_version(*w), 10);
    EXPECT_EQ(rows(*w, "SELECT id, parent_id FROM items ORDER BY id"), (Rows{{"c", "p"}, {"p", "NULL"}}));
  }
  // The copy is the database as it was before the migrations.
  auto copy = test::plain_connection(dir / "tervo.db.bak");
  EXPECT_EQ(test::user_version(copy), 3);
  EXPECT_EQ(read_bytes(dir / "last-run.json"), test::kStartRecord);
}

TEST(StorageSetup, ANewerDatabaseEndsTheStartAndChangesNothing) {
  // In WAL mode, and in the rollback-journal mode that reading the version
  // must not switch to WAL before the refusal.
  for (const char* mode : {"WAL", "DELETE"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    {
      // Closing this connection before the snapshot lets SQLite fold the WAL into the database and
      // remove its side files, so they don't blur the comparison. Version 11 is just one above the
      // known maximum of 10.
      auto plain = test::plain_connection(dir / "tervo.db");
      ASSERT_TRUE(plain.execute_batch(std::string("PRAGMA journal_mode = ") + mode +
                                      "; CREATE TABLE items (id); PRAGMA user_version = 11;"));
    }
    test::write_bytes(dir / "tervo.db.bak", "older copy", 0600);
    // This record differs from the running version, so a start that rotated backups before
    // refusing would replace "older copy" and fail the comparison.
    test::write_bytes(dir / "last-run.json", R"({"version":"2.0.0","max_migration":11})", 0600);
    const auto before = snapshot_of(dir.path());

    FatalRecorder fatal;
    LogRecorder logs;
    auto db = setup_storage(setup_for(dir.path(), fatal));
    ASSERT_FALSE(db.has_value());
    EXPECT_TRUE(db.error().fatal);
    EXPECT_EQ(fatal.exit_code, 1);
    EXPECT_EQ(fatal.titles, std::vector<std::string>{"Database is from a newer Tervo."});
    EXPECT_EQ(fatal.texts, std::vector<std::string>{
                               "Install the latest Tervo from https://tervo.app/download to open this database."});
    EXPECT_TRUE(logs.has("ERROR tervo_lib storage.schema-too-new current=11 known_max=10"));
    // The journal mode is stored in the database header, so a switch from DELETE to WAL would
    // change the bytes of tervo.db and be caught here.
    EXPECT_EQ(snapshot_of(dir.path()), before);
  }
}

TEST(StorageSetup, DatabaseFailuresEndTheStartWithTheirStage) {
  // The stage word appears both in the alert and in the log: "opened" gives "could not be opened."
  // and stage=opened.
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    const char* stage;
    const char* details;
  };
  const Case cases[] = {
      {"not a database", [](const TempDir& dir) { test::write_bytes(dir / "tervo.db", std::string(4096, 'x'), 0600); },
       "opened", "file is not a database"},
      {"a failing migration",
       [](const TempDir& dir) {
         // The fixture stops at version 6 and already has a collections table, so a later
         // migration that creates it fails.
         auto fixture = test::fixture_at(dir.path(), 6);
         test::exec(fixture, "CREATE TABLE collections (x)");
       },
       "upgraded", "table collections already exists"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.prepare(dir);
    FatalRecorder fatal;
    LogRecorder logs;
    auto db = setup_storage(setup_for(dir.path(), fatal));
    ASSERT_FALSE(db.has_value()) << c.name;
    EXPECT_TRUE(db.error().fatal);
    EXPECT_EQ(fatal.exit_code, 1);
    EXPECT_EQ(fatal.titles, std::vector<std::string>{"Tervo can't open its clipboard history."});
    // An assertion, not an expectation, because the next check reads texts[0].
    ASSERT_EQ(fatal.texts.size(), 1u);
    EXPECT_EQ(fatal.texts[0], "The history database could not be " + std::string(c.stage) + ".\n\n" +
                                  (dir / "tervo.db").string() +
                                  "\n\nMove the file aside to start with an empty history, or put back the backup "
                                  "Tervo keeps next to it (tervo.db.bak). Details: " +
                                  c.details);
    EXPECT_TRUE(
        logs.has("ERROR tervo_lib storage.open-failed stage=" + std::string(c.stage) + " err=\"" + c.details + "\""))
        << c.name;
  }
}

// The record is written before the migrations run, so the second start finds one for its own
// version and skips the backup. Otherwise each failed retry would push the earlier copies further
// down the rotation.
TEST(StorageSetup, AFailingMigrationKeepsTheRecordItWroteSoTheNextStartCopiesNothing) {
  TempDir dir;
  {
    auto fixture = test::fixture_at(dir.path(), 6);
    test::exec(fixture, "CREATE TABLE collections (x)");
  }
  FatalRecorder fatal;
  ASSERT_FALSE(setup_storage(setup_for(dir.path(), fatal)).has_value());
  EXPECT_EQ(read_bytes(dir / "last-run.json"), test::kStartRecord);
  const std::string first_copy = read_bytes(dir / "tervo.db.bak");
  ASSERT_FALSE(setup_storage(setup_for(dir.path(), fatal)).has_value());
  EXPECT_EQ(read_bytes(dir / "tervo.db.bak"), first_copy);
  EXPECT_FALSE(std::filesystem::exists(dir / "tervo.db.bak.1"));
}

TEST(StorageSetup, AnUnusableDataFolderIsASetupErrorWithoutAlert) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so creating the data folder fails with
  // "Not a directory".
  test::write_bytes(dir / "file", "x");
  FatalRecorder fatal;
  auto db = setup_storage(setup_for(dir / "file" / "app.tervo.desktop", fatal));
  ASSERT_FALSE(db.has_value());
  EXPECT_FALSE(db.error().fatal);
  EXPECT_EQ(db.error().message, "Not a directory");
  EXPECT_TRUE(fatal.titles.empty());
  EXPECT_FALSE(fatal.exit_code.has_value());
}

TEST(StorageSetup, APageDamagedInTheMiddleIsReportedBeforeAnyBackupIsTaken) {
  TempDir dir;
  {
    FatalRecorder fatal;
    auto db = setup_storage(setup_for(dir.path(), fatal));
    ASSERT_TRUE(db.has_value());
    auto w = db->write->lock();
    // 400 rows of 500 characters hold 200,000 bytes of text, about 48 pages of 4096, which is
    // enough to pass the 40-page check below.
    for (int i = 0; i < 400; ++i) {
      test::insert_text_row(*w, "id" + std::to_string(i), std::string(500, 'a'), i);
    }
    // The checkpoint moves the rows from the WAL into tervo.db, so the file has its full size and
    // the damage lands on pages that are really read.
    ASSERT_TRUE(db::checkpoint(*w));
  }
  const auto db_path = dir / "tervo.db";
  const auto size = std::filesystem::file_size(db_path);
  ASSERT_GT(size, 40u * 4096);
  // Only the .1 copy exists, so the alert has to name that one and not tervo.db.bak.
  test::write_bytes(dir / "tervo.db.bak.1", "an older copy");
  {
    // Garbage over the header of a page in the middle of the file.
    std::fstream f(db_path, std::ios::binary | std::ios::in | std::ios::out);
    // Integer division lands on a page start: a file of 49 pages gives 49 / 2 = 24 and offset
    // 98304. The first page stays intact, so the file still opens as a database and the damage
    // shows only when its pages are checked.
    f.seekp(static_cast<std::streamoff>((size / 4096 / 2) * 4096));
    f.write(std::string(64, '\xff').data(), 64);
  }
  std::filesystem::remove(dir / "last-run.json");  // a start that would take a backup
  FatalRecorder fatal;
  LogRecorder logs;
  auto db = setup_storage(setup_for(dir.path(), fatal));
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(fatal.exit_code, 1);
  ASSERT_EQ(fatal.texts.size(), 1u);
  // The stage here is "read", unlike "opened" for a file that is no database at all.
  EXPECT_NE(fatal.texts[0].find("could not be read"), std::string::npos) << fatal.texts[0];
  EXPECT_NE(fatal.texts[0].find("(tervo.db.bak.1)"), std::string::npos) << fatal.texts[0];
  EXPECT_FALSE(std::filesystem::exists(dir / "tervo.db.bak"));  // the damaged file was not copied
}

}  // namespace
}  // namespace tervo
