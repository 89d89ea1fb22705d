/*
 * Tests the SQLite wrapper on real connections, in memory except where a damaged file is needed. A
 * call that can fail gives back either its result or an error with a code and a message.
 * Statements taken from the cache go back to it when dropped, and a transaction dropped without a
 * commit is rolled back. The last tests install callbacks: a fault handler that can have a failed
 * write tried again and learns the outcome, and a listener for damaged files.
 */
#include "core/src/database/sqlite.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "core/src/database/damage.h"
#include "core/src/database/fault_trial.h"
#include "core/tests/support/database_fixtures.h"

namespace tervo::sqlite {
namespace {

// Each call opens a separate, empty database that lasts as long as its connection. With
// SQLITE_OPEN_NOMUTEX SQLite does not serialize calls on the connection, so only one thread at a
// time may use it.
Connection memory() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  EXPECT_TRUE(conn.has_value());
  return std::move(*conn);
}

TEST(Sqlite, BindsAndReadsEveryValueType) {
  auto conn = memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (a, b, c, d, e)").has_value());
  auto insert = conn.prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert.has_value());
  const Blob bytes{0, 1, 255};
  // The explicit length of 7 carries the text past its zero byte: t, two bytes for the accented
  // letter, x, t, zero, x. A length found by strlen would stop at 5.
  ASSERT_TRUE(insert->bind_values(std::int64_t{-7}, 2.5, std::string_view("t\xC3\xA9xt\0x", 7), bytes, nullptr));
  ASSERT_EQ(insert->execute().value(), 1);

  auto select = conn.prepare("SELECT a, b, c, d, e FROM t");
  ASSERT_TRUE(select.has_value());
  ASSERT_TRUE(select->step().value());
  EXPECT_EQ(select->get_int(0).value(), -7);
  EXPECT_EQ(select->get_double(1).value(), 2.5);
  EXPECT_EQ(select->get_double(0).value(), -7.0);  // an integer reads as a double too
  EXPECT_EQ(select->get_text(2).value(), std::string("t\xC3\xA9xt\0x", 7));
  EXPECT_EQ(select->get_blob(3).value(), bytes);
  EXPECT_EQ(select->get_optional_text(4).value(), std::nullopt);
  EXPECT_EQ(select->get_optional_int(4).value(), std::nullopt);
  EXPECT_EQ(select->get_optional_int(0).value(), -7);
  EXPECT_FALSE(select->step().value());
}

TEST(Sqlite, AColumnOfAnotherTypeIsAnError) {
  auto conn = memory();
  auto stmt = conn.prepare("SELECT 'x' AS value, NULL AS n");
  ASSERT_TRUE(stmt->step().value());
  // SQLite itself would convert 'x' to 0 here; the wrapper reports the mismatch so that wrong data
  // does not pass as a number.
  auto as_int = stmt->get_int(0);
  ASSERT_FALSE(as_int.has_value());
  EXPECT_EQ(as_int.error().message, "Invalid column type Text at index: 0, name: value");
  EXPECT_FALSE(stmt->get_text(1).has_value());  // NULL is no text
  EXPECT_FALSE(stmt->get_text(5).has_value());  // out of range
}

TEST(Sqlite, ErrorsCarrySqlitesOwnText) {
  auto conn = memory();
  auto bad = conn.prepare("SELEC 1");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "near \"SELEC\": syntax error");
  EXPECT_EQ(bad.error().code, SQLITE_ERROR);

  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x INTEGER NOT NULL)").has_value());
  auto failed = conn.execute("INSERT INTO t VALUES (?)", nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "NOT NULL constraint failed: t.x");
  EXPECT_EQ(failed.error().code, SQLITE_CONSTRAINT);

  // The failed insert left the table empty. No row is an error for query_value, with a message
  // that is not SQLite's own.
  auto none = conn.query_value<std::int64_t>("SELECT x FROM t");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "Query returned no rows");
}

TEST(Sqlite, BatchRunsEveryStatementAndStopsAtTheFirstFailure) {
  auto conn = memory();
  auto r = conn.execute_batch(
      "CREATE TABLE t (x); INSERT INTO t VALUES (1); PRAGMA user_version = 3; -- trailing comment\n");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(test::user_version(conn), 3);
  // No transaction surrounds the batch, so the insert of 2 before the failure stays and the insert
  // of 4 is not reached.
  auto failed = conn.execute_batch("INSERT INTO t VALUES (2); INSERT INTO nope VALUES (3); INSERT INTO t VALUES (4);");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "no such table: nope");
  EXPECT_EQ(test::rows(conn, "SELECT x FROM t ORDER BY x"), (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
}

TEST(Sqlite, CachedStatementsAreReusedAndTheLeastRecentlyUsedGoesFirst) {
  auto conn = memory();
  conn.set_cache_capacity(2);
  sqlite3_stmt* first = nullptr;
  {
    auto a = conn.prepare_cached("SELECT ?");
    ASSERT_TRUE(a->bind(1, 5));
    ASSERT_TRUE(a->step().value());
    first = a->handle();
  }
  EXPECT_EQ(conn.cached_statements(), 1u);
  {
    auto again = conn.prepare_cached("SELECT ?");
    EXPECT_EQ(again->handle(), first);
    EXPECT_EQ(conn.cached_statements(), 0u);  // in use, out of the cache
    // Returned reset, with its bindings cleared.
    ASSERT_TRUE(again->step().value());
    EXPECT_EQ(again->get_optional_int(0).value(), std::nullopt);
  }
  { auto b = conn.prepare_cached("SELECT 2"); }
  { auto c = conn.prepare_cached("SELECT 3"); }  // pushes "SELECT ?" out
  // The cache held "SELECT ?" and then "SELECT 2"; adding "SELECT 3" passed the limit of 2 and
  // dropped the oldest.
  EXPECT_EQ(conn.cached_statements(), 2u);
  auto again = conn.prepare_cached("SELECT ?");
  EXPECT_EQ(conn.cached_statements(), 2u);  // a new one was compiled

  conn.set_cache_capacity(0);
  EXPECT_EQ(conn.cached_statements(), 0u);
}

TEST(Sqlite, ConnectionsMoveWithTheirStatements) {
  auto conn = memory();
  auto stmt = conn.prepare_cached("SELECT 1");
  // The statement was handed out before the move, so its way back to the cache must not rest on
  // the address of conn.
  Connection moved = std::move(conn);
  ASSERT_TRUE(stmt->step().value());
  stmt = Statement();  // goes back to the moved connection's cache
  EXPECT_EQ(moved.cached_statements(), 1u);
}

TEST(Sqlite, TransactionsCommitOrRollBack) {
  auto conn = memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x)"));
  {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx.has_value());
    EXPECT_FALSE(conn.is_autocommit());
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (1)"));
  }  // dropped uncommitted
  EXPECT_TRUE(conn.is_autocommit());
  {
    auto tx = Transaction::begin(conn, Behavior::Immediate);
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(test::rows(conn, "SELECT x FROM t"), (std::vector<std::vector<std::string>>{{"2"}}));
}

TEST(Sqlite, AFailedCommitIsRolledBack) {
  auto conn = memory();
  ASSERT_TRUE(
      conn.execute_batch("PRAGMA foreign_keys = ON;"
                         "CREATE TABLE p (id PRIMARY KEY);"
                         "CREATE TABLE c (p REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
  // The deferred key is checked only at COMMIT, so the insert succeeds and the failure comes from
  // commit().
  auto tx = Transaction::begin(conn);
  ASSERT_TRUE(conn.execute("INSERT INTO c VALUES ('missing')"));
  auto committed = tx->commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().message, "FOREIGN KEY constraint failed");
  // SQLite leaves a transaction open when its COMMIT fails on a deferred key, so the wrapper has
  // to roll back for this to hold.
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_TRUE(test::rows(conn, "SELECT * FROM c").empty());
}

// A handler that suspects a part of its own of a failed COMMIT can only learn
// whose the failure was from the whole write made again: its mend, made once
// the failed transaction ended, then decides.
TEST(Sqlite, AWriteWhoseCommitFailedRunsAgainWholeForATrial) {
  struct Case {
    const char* name;
    bool whole;   // written through write_whole
    bool mends;   // the mend before the second run helps
    bool stored;  // the write goes through in the end
    std::vector<TrialOutcome> told;
  };
  // In the first case the COMMIT fails, the mend adds the row to p, and the second run commits. In
  // the second case nothing has changed between the runs, so it fails again.
  const std::vector<Case> cases = {
      {"mended", true, true, true, {TrialOutcome::WentThrough}},
      {"not the handler's", true, false, false, {TrialOutcome::FailedAgain}},
      // The COMMIT alone is made again, without the mend.
      {"no whole write", false, true, false, {TrialOutcome::FailedAgain}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = memory();
    ASSERT_TRUE(
        conn.execute_batch("PRAGMA foreign_keys = ON;"
                           "CREATE TABLE p (id PRIMARY KEY);"
                           "CREATE TABLE c (p REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
    std::vector<TrialOutcome> told;
    // Set while a trial runs, so that a fault raised by the trial itself does not ask for another
    // one.
    bool trying = false;
    int runs = 0;
    conn.set_fault_handler([&](const Error&, std::string_view, sqlite3*, bool) {
      if (trying) return FaultVerdict::NotMine;
      trying = true;
      std::function<void(sqlite3*)> mend;
      if (c.mends) {
        mend = [](sqlite3* db) {
          // No transaction is open any more: the failed one ended.
          EXPECT_NE(sqlite3_get_autocommit(db), 0);
          EXPECT_EQ(sqlite3_exec(db, "INSERT INTO p VALUES ('missing')", nullptr, nullptr, nullptr), SQLITE_OK);
        };
      }
      // The request is left here and the Retry verdict then lets the trial go ahead. The callback
      // hears the outcome together with the first error, and claims the fault only if the write
      // went through.
      ask_trial({[&](const Error& first, TrialOutcome outcome) {
                   EXPECT_EQ(first.message, "FOREIGN KEY constraint failed");
                   told.push_back(outcome);
                   trying = false;
                   return outcome == TrialOutcome::WentThrough ? FaultVerdict::Claimed : FaultVerdict::NotMine;
                 },
                 mend});
      return FaultVerdict::Retry;
    });
    // Each run opens its own transaction and repeats the insert, since the rollback took the first
    // one away.
    const auto write = [&]() -> Result<void> {
      ++runs;
      auto tx = Transaction::begin(conn);
      if (!tx) return std::unexpected(tx.error());
      if (auto r = conn.execute("INSERT INTO c VALUES ('missing')"); !r) return std::unexpected(r.error());
      return tx->commit();
    };
    const auto done = c.whole ? write_whole(write) : write();
    EXPECT_EQ(done.has_value(), c.stored);
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(runs, c.whole ? 2 : 1);
    EXPECT_TRUE(conn.is_autocommit());
    EXPECT_EQ(test::rows(conn, "SELECT count(*) FROM c"),
              (std::vector<std::vector<std::string>>{{c.stored ? "1" : "0"}}));
  }
}

TEST(SqliteDamage, TheFirstDamagedFileErrorIsToldOnce) {
  test::TempDir dir;
  test::write_bytes(dir / "junk.db", std::string(4096, 'j'));
  std::vector<int> told;
  set_damage_listener([&](const Error& e) { told.push_back(e.code); });
  // SQLite reads the header only on first use, so opening the junk file succeeds and the first
  // query fails.
  auto conn = Connection::open((dir / "junk.db").string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn.has_value());
  for (int i = 0; i < 2; ++i) {
    auto read = conn->query_value<std::int64_t>("SELECT count(*) FROM sqlite_master");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, SQLITE_NOTADB);
  }
  EXPECT_EQ(told, std::vector<int>{SQLITE_NOTADB});
  // Setting a listener arms it for one more error, even on the same damaged file.
  set_damage_listener([&](const Error& e) { told.push_back(e.code); });  // armed again
  EXPECT_FALSE(conn->query_value<std::int64_t>("SELECT 1 FROM sqlite_master").has_value());
  EXPECT_EQ(told.size(), 2u);
  // The listener is not tied to a connection and refers to the local vector, so it must be cleared
  // before the test ends.
  set_damage_listener({});
}

}  // namespace
}  // namespace tervo::sqlite
