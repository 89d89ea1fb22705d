#include "core/src/database/db.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"

namespace tervo::db {
namespace {

using test::LogRecorder;
using test::mode_of;
using test::TempDir;

std::string pragma(sqlite::Connection& conn, const std::string& name) {
  auto rows = test::rows(conn, "PRAGMA " + name);
  return rows.empty() ? "" : rows[0][0];
}

TEST(DbOpen, CreatesAMissingFileOwnerOnlyWithTheWritePragmas) {
  TempDir dir;
  auto writer = open_write(dir.path(), {});
  ASSERT_TRUE(writer.has_value()) << writer.error().message();
  EXPECT_TRUE(writer->fresh);
  EXPECT_EQ(writer->path, dir / "tervo.db");
  auto& conn = writer->conn;
  EXPECT_EQ(pragma(conn, "journal_mode"), "wal");
  EXPECT_EQ(pragma(conn, "synchronous"), "1");  // NORMAL
  EXPECT_EQ(pragma(conn, "foreign_keys"), "1");
  EXPECT_EQ(pragma(conn, "busy_timeout"), "5000");
  EXPECT_EQ(pragma(conn, "temp_store"), "2");  // MEMORY
  EXPECT_EQ(pragma(conn, "secure_delete"), "1");
  EXPECT_EQ(conn.cache_capacity(), STATEMENT_CACHE);
  // The log and its index appear with the first write, owner-only like the file.
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x)"));
  for (const char* name : {"tervo.db", "tervo.db-wal", "tervo.db-shm"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_EQ(mode_of(dir / name), 0600u) << name;
  }
}

TEST(DbOpen, AnExistingFileIsNotFreshAndItsModeIsRestricted) {
  TempDir dir;
  test::write_bytes(dir / "tervo.db", "", 0644);  // an empty file is an empty database
  auto writer = open_write(dir.path(), {});
  ASSERT_TRUE(writer.has_value());
  EXPECT_FALSE(writer->fresh);
  EXPECT_EQ(mode_of(dir / "tervo.db"), 0600u);
}

// Whether this process holds a POSIX lock on `file` that covers `byte`, as
// the kernel lists it in /proc/locks ("1: POSIX ADVISORY READ <pid>
// <maj>:<min>:<inode> <start> <end>").
bool process_locks_byte_of(const std::filesystem::path& file, long byte) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string id, kind, advisory, access, device, end;
    long pid = 0, start = 0;
    if (!(fields >> id >> kind >> advisory >> access >> pid >> device >> start >> end)) continue;
    const auto inode = device.substr(device.rfind(':') + 1);
    const bool covers = start <= byte && (end == "EOF" || std::stol(end) >= byte);
    if (kind == "POSIX" && pid == ::getpid() && inode == std::to_string(st.st_ino) && covers) return true;
  }
  return false;
}

// Restricting the modes of a database that another connection of this
// process has open must not drop that connection's locks: without its lock
// on the shared-memory file, an outside reader takes the file for its own,
// resets it under this process and makes its reads and writes fail.
TEST(DbOpen, RestrictingTheModesKeepsTheLocksOfOpenConnections) {
  TempDir dir;
  const auto shm = dir / "tervo.db-shm";
  auto first = sqlite::Connection::open((dir / "tervo.db").string(), WRITE_FLAGS);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  ::chmod(shm.c_str(), 0644);
  // SQLite's lock that tells other processes the shared memory is in use.
  constexpr long kSharedMemoryInUseByte = 128;
  ASSERT_TRUE(process_locks_byte_of(shm, kSharedMemoryInUseByte));

  auto writer = open_write(dir.path(), {});
  ASSERT_TRUE(writer.has_value()) << writer.error().message();
  EXPECT_EQ(mode_of(shm), 0600u);
  EXPECT_TRUE(process_locks_byte_of(shm, kSharedMemoryInUseByte));
  EXPECT_TRUE(writer->conn.execute_batch("INSERT INTO t VALUES (2)"));
  EXPECT_TRUE(process_locks_byte_of(shm, kSharedMemoryInUseByte));
}

TEST(DbOpen, AFileThatIsNotADatabaseFailsAndStaysAsItWas) {
  TempDir dir;
  const std::string junk(4096, 'x');
  test::write_bytes(dir / "tervo.db", junk, 0600);
  auto writer = open_write(dir.path(), {});
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().code(), "storage-error");
  EXPECT_EQ(writer.error().message(), "file is not a database");
  EXPECT_EQ(test::read_bytes(dir / "tervo.db"), junk);

  auto reader = open_reader(dir / "tervo.db", {});
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().message(), "file is not a database");
}

TEST(DbOpen, TheFunctionHookRunsOnEveryConnectionAndItsFailureFailsTheOpen) {
  TempDir dir;
  int calls = 0;
  SqlFunctions count = [&](sqlite::Connection& conn) -> sqlite::Result<void> {
    ++calls;
    EXPECT_NE(conn.handle(), nullptr);
    return {};
  };
  auto writer = open_write(dir.path(), count);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(open_reader(dir / "tervo.db", count).has_value());
  EXPECT_EQ(calls, 2);

  SqlFunctions failing = [](sqlite::Connection&) -> sqlite::Result<void> {
    return std::unexpected(sqlite::Error{SQLITE_ERROR, SQLITE_ERROR, "function registration failed"});
  };
  auto refused = open_reader(dir / "tervo.db", failing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "function registration failed");
  EXPECT_FALSE(open_write(dir.path(), failing).has_value());
}

TEST(DbOpen, ReadersTakeTheirPragmasAndRefuseWrites) {
  TempDir dir;
  auto writer = open_write(dir.path(), {});
  ASSERT_TRUE(writer->conn.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  auto reader = open_reader(dir / "tervo.db", {});
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  EXPECT_EQ(pragma(*reader, "busy_timeout"), "5000");
  EXPECT_EQ(pragma(*reader, "temp_store"), "2");
  EXPECT_EQ(pragma(*reader, "query_only"), "1");
  EXPECT_EQ(pragma(*reader, "foreign_keys"), "0");
  EXPECT_EQ(reader->cache_capacity(), STATEMENT_CACHE);
  EXPECT_EQ(test::rows(*reader, "SELECT x FROM t"), (std::vector<std::vector<std::string>>{{"1"}}));
  auto write = reader->execute("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().message, "attempt to write a readonly database");
}

TEST(DbOpen, AReaderOfAMissingFileFails) {
  TempDir dir;
  auto reader = open_reader(dir / "tervo.db", {});
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().message(), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir / "tervo.db"));
}

TEST(DbCheckpoint, CompletesAndEmptiesTheLog) {
  TempDir dir;
  LogRecorder logs;
  auto writer = open_write(dir.path(), {});
  ASSERT_TRUE(writer->conn.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  EXPECT_GT(std::filesystem::file_size(dir / "tervo.db-wal"), 0u);
  EXPECT_TRUE(checkpoint(writer->conn));
  EXPECT_EQ(std::filesystem::file_size(dir / "tervo.db-wal"), 0u);
  EXPECT_TRUE(logs.has("INFO tervo_lib::db storage.wal-checkpointed"));
}

TEST(DbCheckpoint, AnOpenReadTransactionMakesItBusy) {
  TempDir dir;
  LogRecorder logs;
  auto writer = open_write(dir.path(), {});
  ASSERT_TRUE(writer->conn.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  auto reader = open_reader(dir / "tervo.db", {});
  ASSERT_TRUE(reader->execute_batch("BEGIN; SELECT * FROM t;"));
  ASSERT_TRUE(writer->conn.execute_batch("PRAGMA busy_timeout = 10;"));  // keeps the test quick
  EXPECT_FALSE(checkpoint(writer->conn));
  EXPECT_TRUE(logs.has("WARN tervo_lib::db storage.wal-checkpoint-busy"));
}

TEST(DbCheckpoint, AFailureIsLoggedAndReportedIncomplete) {
  TempDir dir;
  LogRecorder logs;
  test::write_bytes(dir / "tervo.db", std::string(4096, 'x'), 0600);
  auto conn = test::plain_connection(dir / "tervo.db");
  EXPECT_FALSE(checkpoint(conn));
  EXPECT_TRUE(logs.has("WARN tervo_lib::db storage.wal-checkpoint-failed err=\"file is not a database\""));
}

// The checkpoint ahead copies the log of tervo.db back into it while every
// connection of ours stays locked by someone else, and leaves that log to a
// TRUNCATE checkpoint with nothing to copy; an attached file (the search
// index, which can be replaced meanwhile) is left to that checkpoint.
TEST(DbCheckpoint, AheadCopiesTheLogsBackWithoutOurLocks) {
  TempDir dir;
  auto writer = open_write(dir.path(), {});
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->conn.execute("ATTACH DATABASE ? AS search", (dir / "other.db").string()));
  ASSERT_TRUE(writer->conn.execute_batch("PRAGMA search.journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"));
  ASSERT_TRUE(writer->conn.execute_batch("CREATE TABLE t (x); CREATE TABLE search.u (y);"));
  ASSERT_TRUE(checkpoint(writer->conn));
  auto r1 = open_reader(dir / "tervo.db", {});
  auto r2 = open_reader(dir / "tervo.db", {});
  Db db = Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2));
  const std::string main_mark = "MainMarkQ7v" + std::string(3000, 'm');
  const std::string other_mark = "OtherMarkZ4k" + std::string(3000, 'o');
  ASSERT_TRUE(db.write->lock()->execute("INSERT INTO t VALUES (?)", main_mark));
  ASSERT_TRUE(db.write->lock()->execute("INSERT INTO search.u VALUES (?)", other_mark));
  const auto holds = [](const std::filesystem::path& path, const std::string& mark) {
    return test::read_bytes(path).find(mark) != std::string::npos;
  };
  ASSERT_FALSE(holds(dir / "tervo.db", main_mark));
  ASSERT_FALSE(holds(dir / "other.db", other_mark));
  AheadCheckpointer ahead(db.write);
  {
    std::scoped_lock all(db.write->mutex(), db.reader1->mutex(), db.reader2->mutex());
    ahead.run();
  }
  EXPECT_TRUE(holds(dir / "tervo.db", main_mark));
  EXPECT_FALSE(holds(dir / "other.db", other_mark));
  auto frames = db.write->lock()->query_value<std::int64_t>("PRAGMA main.wal_checkpoint(PASSIVE)");
  ASSERT_TRUE(frames.has_value());
  EXPECT_EQ(*frames, 0);  // not busy
  checkpoint_quiesced_arcs(db.write, db.reader1, db.reader2);
  EXPECT_EQ(std::filesystem::file_size(dir / "tervo.db-wal"), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir / "other.db-wal"), 0u);
  EXPECT_TRUE(holds(dir / "other.db", other_mark));
}

// In memory there is no file to copy into: nothing happens.
TEST(DbCheckpoint, AheadDoesNothingInMemory) {
  auto conn = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(conn.has_value());
  auto shared = std::make_shared<SharedConnection>(std::move(*conn));
  AheadCheckpointer ahead(shared);
  ahead.run();
  EXPECT_TRUE(shared->lock()->execute_batch("SELECT 1"));
}

TEST(DbCheckpoint, QuiescedLocksEachConnectionOnceAndReleasesThem) {
  TempDir dir;
  auto writer = open_write(dir.path(), {});
  auto r1 = open_reader(dir / "tervo.db", {});
  auto r2 = open_reader(dir / "tervo.db", {});
  Db db = Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2));
  checkpoint_quiesced_arcs(db.write, db.reader1, db.reader2);
  // The same object in several slots is locked once (a second lock would hang).
  checkpoint_quiesced_arcs(db.write, db.write, db.reader1);
  checkpoint_quiesced_arcs(db.write, db.reader1, db.reader1);
  // Every mutex is free again.
  for (const auto& c : {db.write, db.reader1, db.reader2}) {
    std::thread other([&] { auto guard = c->lock(); });
    other.join();
  }
}

// At exit a reader outside the program is waited for briefly: the
// checkpoint is left undone, and the connection keeps its busy timeout for
// any later use.
TEST(DbCheckpoint, AtExitAnOutsideReaderIsWaitedForBriefly) {
  TempDir dir;
  LogRecorder logs;
  auto writer = open_write(dir.path(), {});
  ASSERT_TRUE(writer->conn.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  auto r1 = open_reader(dir / "tervo.db", {});
  auto r2 = open_reader(dir / "tervo.db", {});
  Db db = Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2));
  auto outside = open_reader(dir / "tervo.db", {});
  ASSERT_TRUE(outside->execute_batch("BEGIN; SELECT * FROM t;"));
  checkpoint_at_exit(db.write, db.reader1, db.reader2, std::chrono::milliseconds(10));
  EXPECT_TRUE(logs.has("WARN tervo_lib::db storage.wal-checkpoint-busy"));
  EXPECT_EQ(db.write->lock()->query_value<std::int64_t>("PRAGMA busy_timeout"), 5000);
  ASSERT_TRUE(outside->execute_batch("COMMIT"));
  checkpoint_at_exit(db.write, db.reader1, db.reader2, std::chrono::milliseconds(10));
  EXPECT_TRUE(logs.has("INFO tervo_lib::db storage.wal-checkpointed"));
}

}  // namespace
}  // namespace tervo::db
