#include "core/src/database/memory_relief.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"

namespace tervo::db {
namespace {

using test::TempDir;

// Whether this process maps `file` (readers map the database to read it).
bool mapped(const std::filesystem::path& file) {
  std::ifstream maps("/proc/self/maps");
  const std::string name = std::filesystem::canonical(file).string();
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) return true;
  }
  return false;
}

// A database of a few hundred pages, all in the file, with the two readers
// attached.
Db filled(const TempDir& dir) {
  auto writer = open_write(dir.path(), {});
  EXPECT_TRUE(writer.has_value());
  EXPECT_TRUE(
      writer->conn.execute_batch("CREATE TABLE t (x);"
                                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
                                 "INSERT INTO t SELECT hex(randomblob(300)) FROM n;"
                                 // Pages still in the log are read from it; the file's own are mapped.
                                 "PRAGMA wal_checkpoint(TRUNCATE);"));
  auto r1 = open_reader(writer->path, {});
  auto r2 = open_reader(writer->path, {});
  EXPECT_TRUE(r1.has_value() && r2.has_value());
  return Db::with_readers(std::move(writer->conn), std::move(*r1), std::move(*r2));
}

std::int64_t total_length(const ConnectionRef& conn) {
  auto guard = conn->lock();
  return guard->query_value<std::int64_t>("SELECT sum(length(x)) FROM t").value_or(-1);
}

TEST(MemoryRelief, AReaderThatRestedAWholePeriodDropsItsMappingAndReadsTheSameAfterwards) {
  TempDir dir;
  Db db = filled(dir);
  MemoryRelief relief(db);
  const std::int64_t before = total_length(db.reader1);
  ASSERT_EQ(before, 3000 * 600);
  ASSERT_TRUE(mapped(dir / "tervo.db"));

  // The look right after the read only notes it; the next one, with no read
  // between, gives the mapping back; after that nothing is held.
  EXPECT_FALSE(relief.tick());
  EXPECT_TRUE(mapped(dir / "tervo.db"));
  EXPECT_TRUE(relief.tick());
  EXPECT_FALSE(mapped(dir / "tervo.db"));
  EXPECT_FALSE(relief.tick());

  // The limit is the readers' own again: the next read maps the file anew.
  EXPECT_EQ(total_length(db.reader1), before);
  EXPECT_TRUE(mapped(dir / "tervo.db"));
  auto guard = db.reader1->lock();
  EXPECT_GT(guard->query_value<std::int64_t>("PRAGMA mmap_size").value_or(0), 0);
}

TEST(MemoryRelief, AConnectionInUseIsNeitherWaitedForNorReleasedUntilItRests) {
  TempDir dir;
  Db db = filled(dir);
  MemoryRelief relief(db);
  (void)total_length(db.reader2);
  EXPECT_FALSE(relief.tick());
  {
    // Busy at the moment of the look: skipped, not waited for.
    std::lock_guard busy(db.reader2->mutex());
    EXPECT_FALSE(relief.tick());
  }
  EXPECT_TRUE(mapped(dir / "tervo.db"));
  EXPECT_TRUE(relief.tick());
  EXPECT_FALSE(mapped(dir / "tervo.db"));

  // Read at every period: never released.
  for (int i = 0; i < 3; ++i) {
    (void)total_length(db.reader2);
    EXPECT_FALSE(relief.tick());
  }
  EXPECT_TRUE(mapped(dir / "tervo.db"));
}

TEST(MemoryRelief, TheWriteConnectionOnlyEmptiesItsPageCache) {
  TempDir dir;
  Db db = filled(dir);
  MemoryRelief relief(db);
  (void)total_length(db.write);
  EXPECT_FALSE(relief.tick());
  EXPECT_TRUE(relief.tick());
  auto guard = db.write->lock();
  EXPECT_EQ(guard->query_value<std::int64_t>("PRAGMA mmap_size").value_or(-1), 0);
  EXPECT_EQ(guard->query_value<std::int64_t>("SELECT count(*) FROM t").value_or(-1), 3000);
}

}  // namespace
}  // namespace tervo::db
