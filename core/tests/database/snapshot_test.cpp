/*
 * Tests how the start-up copy of the database is decided on, made and removed. The first tests
 * call the parts alone: reading the JSON record of the last run, choosing a reason from it and the
 * schema state, shifting the copies and deleting them. The fixture tests then run startup_step
 * over a real connection and check the files it leaves and the lines it logs. Together they pin an
 * order: secrets are purged and the database checkpointed before the copy, and the record is
 * written last, so a failure on the way leaves the earlier record as it was.
 */
#include "core/src/database/snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/src/database/db.h"
#include "core/tests/support/database_fixtures.h"

namespace tervo::snapshot {
namespace {

using migrations::State;
using test::LogRecorder;
using test::mode_of;
using test::read_bytes;
using test::rows;
using test::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// Space around the object, member order and unknown members do not matter, and the count may be
// null or absent. A wrong type, a missing or repeated version, or text after the object makes the
// whole record unusable.
TEST(LastRunRecord, IsReadLenientlyAndWrittenCompact) {
  struct Case {
    const char* text;
    std::optional<LastRun> record;
  };
  // The count must be a JSON integer: 10 is taken, while "10" and 10.0 refuse the record even
  // though its version is good.
  const Case cases[] = {
      {R"({"version":"1.10.0","max_migration":10})", LastRun{"1.10.0", 10}},
      {R"( {"max_migration":7, "version":"1.9.0", "extra":[1]} )", LastRun{"1.9.0", 7}},
      {R"({"version":"1.10.0","max_migration":null})", LastRun{"1.10.0", std::nullopt}},
      {R"({"version":"1.10.0"})", LastRun{"1.10.0", std::nullopt}},
      {R"({"version":"1.10.0","max_migration":"10"})", std::nullopt},
      {R"({"version":"1.10.0","max_migration":10.0})", std::nullopt},
      {R"({"version":1})", std::nullopt},
      {R"({"max_migration":10})", std::nullopt},
      {R"({"version":"a","version":"b"})", std::nullopt},
      {R"({"version":"1.10.0"} x)", std::nullopt},
      {R"(["1.10.0",10])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_last_run(c.text), c.record) << c.text;
  EXPECT_EQ(last_run_json("1.10.0"), test::kStartRecord);
}

// The checks have a rank: a fresh database gives no reason whatever the record says, then a
// missing record gives one, then another version, and only for the same version do the schema
// state and the count matter.
TEST(SnapshotDecision, FollowsTheRecordAndTheSchemaState) {
  const LastRun same10{"1.10.0", 10}, same9{"1.10.0", 9}, same_none{"1.10.0", std::nullopt}, older{"1.9.0", 10};
  struct Case {
    bool fresh;
    std::optional<LastRun> record;
    State state;
    std::optional<Reason> reason;
  };
  // Versions are compared as exact text, so "1.10.0 " with a trailing space is a change. With
  // migrations pending, a recorded count of 9 or none gives a reason but 10 does not; with the
  // schema current, even 9 gives none.
  const Case cases[] = {
      {true, std::nullopt, State::Pending, std::nullopt},
      {true, older, State::Pending, std::nullopt},
      {false, std::nullopt, State::Current, Reason::NoRecord},
      {false, older, State::Current, Reason::VersionChange},
      {false, LastRun{"1.10.0 ", 10}, State::Current, Reason::VersionChange},
      {false, same9, State::Pending, Reason::PendingMigration},
      {false, same_none, State::Pending, Reason::PendingMigration},
      {false, same10, State::Pending, std::nullopt},
      {false, same10, State::Current, std::nullopt},
      {false, same9, State::Current, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(c.fresh, c.record, "1.10.0", c.state), c.reason)
        << c.fresh << " " << (c.record ? c.record->version : "none");
  }
  EXPECT_EQ(reason_text(Reason::NoRecord), "no-record");
  EXPECT_EQ(reason_text(Reason::VersionChange), "version-change");
  EXPECT_EQ(reason_text(Reason::PendingMigration), "pending-migration");
}

TEST(SnapshotRotate, KeepsTwoGenerationsOwnerOnly) {
  TempDir dir;
  const auto db = dir / "tervo.db";
  test::write_bytes(db, "first", 0600);
  ASSERT_TRUE(rotate(dir.path(), db).has_value());
  EXPECT_EQ(read_bytes(dir / "tervo.db.bak"), "first");
  EXPECT_FALSE(std::filesystem::exists(dir / "tervo.db.bak.1"));

  test::write_bytes(db, "second", 0600);
  ASSERT_TRUE(rotate(dir.path(), db).has_value());
  test::write_bytes(db, "third", 0600);
  ASSERT_TRUE(rotate(dir.path(), db).has_value());
  // Three rotations have run: "second" moved from tervo.db.bak to tervo.db.bak.1 when "third" came
  // in, and "first" was overwritten there.
  EXPECT_EQ(read_bytes(dir / "tervo.db.bak"), "third");
  EXPECT_EQ(read_bytes(dir / "tervo.db.bak.1"), "second");
  EXPECT_FALSE(std::filesystem::exists(dir / "tervo.db.bak.tmp"));
  EXPECT_EQ(mode_of(dir / "tervo.db.bak"), 0600u);
  EXPECT_EQ(mode_of(dir / "tervo.db.bak.1"), 0600u);
}

TEST(SnapshotRotate, ALeftoverCopyIsReplacedNotFollowed) {
  TempDir dir;
  const auto db = dir / "tervo.db";
  test::write_bytes(db, "data", 0600);
  // A crash left a world-readable copy; elsewhere a symbolic link would lead outside.
  test::write_bytes(dir / "outside", "keep", 0644);
  // Opening the temporary name as it stands would write through the link into "outside", so the
  // leftover has to go before the copy is created.
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "tervo.db.bak.tmp").c_str()), 0);
  ASSERT_TRUE(rotate(dir.path(), db).has_value());
  EXPECT_EQ(read_bytes(dir / "outside"), "keep");
  EXPECT_EQ(read_bytes(dir / "tervo.db.bak"), "data");
  EXPECT_EQ(mode_of(dir / "tervo.db.bak"), 0600u);

  // Reusing an existing file would keep its 0644 mode, which a rename would carry over to
  // tervo.db.bak.
  test::write_bytes(dir / "tervo.db.bak.tmp", "old partial copy", 0644);
  ASSERT_TRUE(rotate(dir.path(), db).has_value());
  EXPECT_EQ(read_bytes(dir / "tervo.db.bak"), "data");
  EXPECT_EQ(mode_of(dir / "tervo.db.bak"), 0600u);
}

TEST(SnapshotRotate, GivesTheFirstFailure) {
  TempDir dir;
  auto missing = rotate(dir.path(), dir / "tervo.db");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);

  // A folder in the place of tervo.db.bak.1 stops the shift; the copy is done.
  test::write_bytes(dir / "tervo.db", "data", 0600);
  test::write_bytes(dir / "tervo.db.bak", "older", 0600);
  std::filesystem::create_directories(dir / "tervo.db.bak.1" / "x");
  ASSERT_FALSE(rotate(dir.path(), dir / "tervo.db").has_value());
  // The shift comes after the copy: the older snapshot keeps its name, and the finished copy waits
  // under the temporary one. Shifting first would leave no tervo.db.bak if the copy then failed.
  EXPECT_EQ(read_bytes(dir / "tervo.db.bak"), "older");
  EXPECT_EQ(read_bytes(dir / "tervo.db.bak.tmp"), "data");
}

// Missing files are passed over silently, and a file that cannot be removed does not stop the ones
// after it.
TEST(SnapshotDeleteAll, RemovesTheThreeFilesAndLogsEach) {
  TempDir dir;
  {
    LogRecorder logs;
    delete_all(dir.path());
    EXPECT_TRUE(logs.lines().empty());
  }
  for (const char* name : {"tervo.db.bak", "tervo.db.bak.1", "tervo.db.bak.tmp", "tervo.db"}) {
    test::write_bytes(dir / name, "x", 0600);
  }
  std::filesystem::remove(dir / "tervo.db.bak.1");
  std::filesystem::create_directories(dir / "tervo.db.bak.1" / "inner");  // cannot be unlinked
  LogRecorder logs;
  delete_all(dir.path());
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "INFO tervo_lib::snapshot snapshot.deleted name=tervo.db.bak",
                              "WARN tervo_lib::snapshot snapshot.delete-failed name=tervo.db.bak.1 err=\"Is a "
                              "directory\"",
                              "INFO tervo_lib::snapshot snapshot.deleted name=tervo.db.bak.tmp",
                          }));
  EXPECT_TRUE(std::filesystem::exists(dir / "tervo.db"));
  EXPECT_FALSE(std::filesystem::exists(dir / "tervo.db.bak"));
}

// The start-up step on a configured write connection over a database at
// version 10.
class SnapshotStartup : public ::testing::Test {
 protected:
  // The connection is moved into the member because the opened result ends with SetUp. A failed
  // open stops here, and gtest then skips the test body.
  void SetUp() override {
    auto fixture = test::fixture_at(dir.path(), 10);
    auto opened = db::open_write(dir.path(), {});
    ASSERT_TRUE(opened.has_value());
    conn = std::move(opened->conn);
  }

  void step(bool fresh = false, State state = State::Current) {
    startup_step(conn, {dir.path(), dir / "tervo.db", fresh, state, "1.10.0"});
  }

  // The database file as a copy holds it: everything checkpointed into it.
  std::string checkpointed_db() {
    EXPECT_TRUE(db::checkpoint(conn));
    return read_bytes(dir / "tervo.db");
  }

  // pinned and manual_secret are 0 or 1 flags. An entity adds a facet row for the item; "secret"
  // there marks it for the purge just as manual_secret does.
  void add_item(const std::string& id, int pinned, int manual_secret, const char* entity = nullptr) {
    test::exec(conn,
               "INSERT INTO items (id, kind, captured_at, updated_at, pinned, manual_secret, text_content) "
               "VALUES (?, 'text', 1, 1, ?, ?, 'hunter2')",
               {sqlite::Value(id), sqlite::Value(std::int64_t{pinned}), sqlite::Value(std::int64_t{manual_secret})});
    if (entity) {
      test::exec(conn, "INSERT INTO item_facets VALUES (?, 'entity', ?)", {sqlite::Value(id), sqlite::Value(entity)});
    }
  }

  // The setting is stored as JSON text, so a test can also store text that does not parse.
  // Replacing lets one test set it more than once.
  void set_purge(const char* json) {
    test::exec(conn, "INSERT OR REPLACE INTO settings VALUES ('privacy.purgeSensitiveOnQuit', ?)",
               {sqlite::Value(json)});
  }

  // Declared before conn and so destroyed after it: the connection closes while the folder object
  // still exists.
  TempDir dir;
  sqlite::Connection conn;
};

TEST_F(SnapshotStartup, AFreshDatabaseGetsARecordAndNoSnapshot) {
  LogRecorder logs;
  step(/*fresh=*/true, State::Pending);
  EXPECT_FALSE(std::filesystem::exists(dir / "tervo.db.bak"));
  EXPECT_EQ(read_bytes(dir / "last-run.json"), test::kStartRecord);
  EXPECT_EQ(mode_of(dir / "last-run.json"), 0600u);
  EXPECT_TRUE(logs.messages_starting("snapshot.").empty());
}

TEST_F(SnapshotStartup, NoRecordTakesASnapshotEqualToTheDatabase) {
  add_item("a", 0, 0);
  LogRecorder logs;
  step();
  // Equal only if the step itself checkpointed item "a" into the file before copying and changed
  // nothing in the database afterwards.
  EXPECT_EQ(read_bytes(dir / "tervo.db.bak"), checkpointed_db());
  EXPECT_EQ(mode_of(dir / "tervo.db.bak"), 0600u);
  EXPECT_EQ(read_bytes(dir / "last-run.json"), test::kStartRecord);
  EXPECT_TRUE(logs.has("INFO tervo_lib snapshot.rotated reason=no-record from=null to=1.10.0"));
}

TEST_F(SnapshotStartup, AnotherVersionTakesASnapshotAndRewritesTheRecord) {
  test::write_bytes(dir / "last-run.json", R"({"version":"1.9.2","max_migration":9})");
  LogRecorder logs;
  step();
  EXPECT_TRUE(std::filesystem::exists(dir / "tervo.db.bak"));
  EXPECT_EQ(read_bytes(dir / "last-run.json"), test::kStartRecord);
  EXPECT_TRUE(logs.has("INFO tervo_lib snapshot.rotated reason=version-change from=1.9.2 to=1.10.0"));
}

TEST_F(SnapshotStartup, TheSameVersionWritesNothingWhenTheRecordMatches) {
  // Extra members are ignored on reading, so a rewrite would show here.
  const std::string record = R"({"version":"1.10.0","max_migration":10,"note":"kept"})";
  test::write_bytes(dir / "last-run.json", record, 0600);
  step(false, State::Current);
  // The same version and a count of 10 give no reason even with migrations pending, so repeated
  // failed starts do not push the older copies out.
  step(false, State::Pending);  // an earlier start copied the file and failed to migrate
  EXPECT_EQ(read_bytes(dir / "last-run.json"), record);
  EXPECT_FALSE(std::filesystem::exists(dir / "tervo.db.bak"));
}

TEST_F(SnapshotStartup, TheSameVersionRewritesARecordWithoutTheMigrationCount) {
  // The missing count gives no reason for a copy while the schema is current, yet the record is
  // completed. The loose 0644 mode is tightened along with it.
  test::write_bytes(dir / "last-run.json", R"({"version":"1.10.0"})", 0644);
  step(false, State::Current);
  EXPECT_FALSE(std::filesystem::exists(dir / "tervo.db.bak"));
  EXPECT_EQ(read_bytes(dir / "last-run.json"), test::kStartRecord);
  EXPECT_EQ(mode_of(dir / "last-run.json"), 0600u);
}

TEST_F(SnapshotStartup, SecretItemsArePurgedBeforeTheCopy) {
  // Of the five items, "flagged" and "detected" are removed, by the flag and by the facet. An
  // email facet is no secret, and being pinned or in a collection keeps an item whatever its
  // marks, hence removed=2.
  add_item("flagged", 0, 1);
  add_item("detected", 0, 0, "secret");
  add_item("email", 0, 0, "email");
  add_item("pinned", 1, 1, "secret");
  add_item("filed", 0, 1);
  test::exec(conn, "INSERT INTO collections VALUES ('c', 'Keep', 1, 0)");
  test::exec(conn, "INSERT INTO item_collections VALUES ('c', 0, 'filed', 1)");
  set_purge("true");
  LogRecorder logs;
  step();
  EXPECT_EQ(rows(conn, "SELECT id FROM items ORDER BY id"), (Rows{{"email"}, {"filed"}, {"pinned"}}));
  EXPECT_TRUE(logs.has("INFO tervo_lib::purge_on_quit privacy.purged-before-snapshot removed=2"));
  // The copy never held the purged rows.
  auto copy = test::plain_connection(dir / "tervo.db.bak");
  EXPECT_EQ(rows(copy, "SELECT id FROM items ORDER BY id"), (Rows{{"email"}, {"filed"}, {"pinned"}}));
  EXPECT_EQ(read_bytes(dir / "last-run.json"), test::kStartRecord);
}

TEST_F(SnapshotStartup, AnOldSchemaWithoutCollectionsIsPurgedToo) {
  TempDir old_dir;
  {
    auto fixture = test::fixture_at(old_dir.path(), 3);
    test::exec(fixture,
               "INSERT INTO items (id, kind, captured_at, updated_at, manual_secret) VALUES "
               "('s', 'text', 1, 1, 1), ('k', 'text', 1, 1, 0)");
    test::exec(fixture, "INSERT INTO settings VALUES ('privacy.purgeSensitiveOnQuit', 'true')");
  }
  auto opened = db::open_write(old_dir.path(), {});
  LogRecorder logs;
  // The step runs here on the old schema as it stands, with migrations still pending, so the purge
  // has to work without tables that later versions add. Item "s" goes and "k" stays.
  startup_step(opened->conn, {old_dir.path(), old_dir / "tervo.db", false, State::Pending, "1.10.0"});
  EXPECT_EQ(rows(opened->conn, "SELECT id FROM items"), (Rows{{"k"}}));
  EXPECT_TRUE(logs.has("INFO tervo_lib snapshot.rotated reason=no-record from=null to=1.10.0"));
}

TEST_F(SnapshotStartup, PurgeOffOrUnsetDeletesNothing) {
  add_item("flagged", 0, 1);
  for (const char* setting : {static_cast<const char*>(nullptr), "false"}) {
    if (setting) set_purge(setting);
    // The first pass wrote a record for 1.10.0, which would give the second no reason to copy. On
    // the first pass there is nothing to remove, which is no error.
    std::filesystem::remove(dir / "last-run.json");
    step();
    EXPECT_EQ(rows(conn, "SELECT id FROM items"), (Rows{{"flagged"}}));
    EXPECT_TRUE(std::filesystem::exists(dir / "tervo.db.bak"));
  }
}

TEST_F(SnapshotStartup, AnUnusablePurgeSettingRefusesTheCopy) {
  add_item("flagged", 0, 1);
  struct Case {
    const char* stored;
    const char* err;
  };
  // The first value is valid JSON of the wrong type, the second is not JSON at all. The error text
  // of the second is not pinned, so null skips that check.
  const Case cases[] = {
      {"\"yes\"", "\"privacy.purgeSensitiveOnQuit is not a bool: invalid type: string, expected a boolean\""},
      {"tru", nullptr},
  };
  for (const auto& c : cases) {
    set_purge(c.stored);
    LogRecorder logs;
    // A setting that cannot be read is not taken as off, because the copy could then preserve
    // secrets that were meant to be purged.
    step();
    const auto unusable = logs.messages_starting("privacy.purge-before-snapshot.setting-unusable err=");
    ASSERT_EQ(unusable.size(), 1u) << c.stored;
    EXPECT_EQ(unusable[0].rfind("WARN tervo_lib::purge_on_quit ", 0), 0u);
    if (c.err) {
      EXPECT_EQ(unusable[0], std::string("WARN tervo_lib::purge_on_quit privacy.purge-before-snapshot.setting-"
                                         "unusable err=") +
                                 c.err);
    }
    EXPECT_TRUE(logs.has("ERROR tervo_lib snapshot.skipped — purge failed, refusing to copy unpurged"));
    EXPECT_FALSE(std::filesystem::exists(dir / "tervo.db.bak"));
    // Without a record the next start finds the same reason again and retries, and the second case
    // begins from the same state as the first.
    EXPECT_FALSE(std::filesystem::exists(dir / "last-run.json"));
    EXPECT_EQ(rows(conn, "SELECT id FROM items"), (Rows{{"flagged"}}));
  }
}

TEST_F(SnapshotStartup, AFailedPurgeRefusesTheCopy) {
  set_purge("true");
  // A trigger that aborts every delete makes the purge statement fail.
  add_item("flagged", 0, 1);
  // RAISE(ABORT) fails the DELETE with its own message, which is the "kept" seen in the log line.
  test::exec(conn, "CREATE TRIGGER no_delete BEFORE DELETE ON items BEGIN SELECT RAISE(ABORT, 'kept'); END");
  LogRecorder logs;
  step();
  EXPECT_TRUE(logs.has("WARN tervo_lib::purge_on_quit privacy.purge-before-snapshot.failed err=kept"));
  EXPECT_TRUE(logs.has("ERROR tervo_lib snapshot.skipped — purge failed, refusing to copy unpurged"));
  EXPECT_FALSE(std::filesystem::exists(dir / "tervo.db.bak"));
  EXPECT_FALSE(std::filesystem::exists(dir / "last-run.json"));
}

TEST_F(SnapshotStartup, ABusyCheckpointRefusesTheCopy) {
  add_item("a", 0, 0);
  auto other = db::open_reader(dir / "tervo.db", {});
  // BEGIN alone takes no lock in SQLite; the SELECT starts the read that keeps the checkpoint from
  // finishing.
  ASSERT_TRUE(other->execute_batch("BEGIN; SELECT * FROM items;"));
  // The reader stays for the whole test, so waiting longer would not help; 10 ms replaces the busy
  // timeout the connection had.
  ASSERT_TRUE(conn.execute_batch("PRAGMA busy_timeout = 10;"));
  LogRecorder logs;
  step();
  EXPECT_TRUE(logs.has("ERROR tervo_lib snapshot.skipped — checkpoint incomplete, slot could hold deleted plaintext"));
  EXPECT_FALSE(std::filesystem::exists(dir / "tervo.db.bak"));
  EXPECT_FALSE(std::filesystem::exists(dir / "last-run.json"));
}

TEST_F(SnapshotStartup, AFailedRotationKeepsTheOldRecord) {
  test::write_bytes(dir / "last-run.json", R"({"version":"1.9.0","max_migration":10})", 0600);
  test::write_bytes(dir / "tervo.db.bak", "older", 0600);
  std::filesystem::create_directories(dir / "tervo.db.bak.1" / "x");
  LogRecorder logs;
  step();
  EXPECT_EQ(logs.messages_starting("snapshot.rotate-failed err=").size(), 1u);
  // Still 1.9.0, so the next start sees a version change again and makes another attempt.
  EXPECT_EQ(read_bytes(dir / "last-run.json"), R"({"version":"1.9.0","max_migration":10})");
  EXPECT_EQ(read_bytes(dir / "tervo.db.bak"), "older");
}

TEST_F(SnapshotStartup, AnUnwritableRecordIsLogged) {
  // A folder in the record's place: unreadable as a record, and nothing can be renamed over it.
  std::filesystem::create_directories(dir / "last-run.json" / "x");
  LogRecorder logs;
  step(/*fresh=*/true);
  EXPECT_TRUE(
      logs.has("ERROR tervo_lib::snapshot snapshot.last-run-not-written — next launch will rotate again "
               "err=\"Is a directory\""));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "last-run.json"));
  // The temporary file went with the failure.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".tmp", 0), 0u) << entry.path();
  }
}

}  // namespace
}  // namespace tervo::snapshot
