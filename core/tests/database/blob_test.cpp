/*
 * Exercises the image files kept beside the history database, using real temporary folders and a
 * real SQLite connection. A write creates the folder and a file named after the item. A sweep
 * gathers the file names that rows mention in either path column, then deletes the regular files
 * in the folder that no row mentions. The tests fix what must survive: named files, entries that
 * are not regular files, files newer than a cutoff, and everything when the query fails or a stop
 * is requested.
 */
#include "core/src/database/blob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <stop_token>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/history/storage.h"
#include "core/tests/support/database_fixtures.h"

namespace tervo::blob {
namespace {

using test::LogRecorder;
using test::mode_of;
using test::TempDir;

// The write connection behind its mutex, over a database at version 10.
std::shared_ptr<db::SharedConnection> write_connection(const TempDir& dir) {
  { auto fixture = test::fixture_at(dir.path(), 10); }
  // The fixture is destroyed at the end of its own block, before the database it prepared is
  // opened again here.
  auto opened = db::open_write(dir.path(), {});
  EXPECT_TRUE(opened.has_value());
  return std::make_shared<db::SharedConnection>(std::move(opened->conn));
}

// Inserts one row, with a null pointer stored as SQL NULL. It takes the connection's lock itself,
// so the tests call it while holding no guard of their own.
void add_item(db::SharedConnection& conn, const char* id, const char* image_path, const char* pboard_path) {
  auto guard = conn.lock();
  test::exec(*guard,
             "INSERT INTO items (id, kind, captured_at, updated_at, image_path, pboard_path) "
             "VALUES (?, 'object', 1, 1, ?, ?)",
             {sqlite::Value(id), image_path ? sqlite::Value(image_path) : sqlite::Value(nullptr),
              pboard_path ? sqlite::Value(pboard_path) : sqlite::Value(nullptr)});
}

TEST(WriteImageBlob, CreatesTheFolderAndAPrivateFile) {
  TempDir dir;
  const auto blobs = dir / "blobs.noindex";
  const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G'};
  auto name = write_image_blob(blobs, "01HZX", "png", png);
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "01HZX.png");
  EXPECT_EQ(test::read_bytes(blobs / "01HZX.png"), "\x89PNG");
  // Folder and file are open to their owner alone: 0700 and 0600.
  EXPECT_EQ(mode_of(blobs), 0700u);
  EXPECT_EQ(mode_of(blobs / "01HZX.png"), 0600u);

  // A regular file stands where a parent folder is needed, so the folder cannot be created and the
  // write must report an error.
  test::write_bytes(dir / "file", "x");
  EXPECT_FALSE(write_image_blob(dir / "file" / "blobs.noindex", "id", "png", png).has_value());
}

TEST(SweepOrphans, DeletesOnlyRegularFilesThatNoRowNames) {
  TempDir dir;
  auto conn = write_connection(dir);
  const auto blobs = dir / "blobs.noindex";
  std::filesystem::create_directories(blobs / "subfolder");
  for (const char* name : {"kept.png", "elsewhere.png", "bundle.pboard", "orphan.png", "orphan.pboard"}) {
    test::write_bytes(blobs / name, "x");
  }
  test::write_bytes(dir / "outside.png", "x");
  // The link has a name no row mentions, yet it stays because it is not a regular file; its target
  // outside the folder must stay as well.
  ASSERT_EQ(::symlink((dir / "outside.png").c_str(), (blobs / "link.png").c_str()), 0);
  // The byte 0xFF is never valid in UTF-8. Such a file is left alone although no row names it, and
  // it does not add to the removed count.
  test::write_bytes(blobs / "bad\xFFname", "x");
  add_item(*conn, "a", "kept.png", nullptr);
  // Only the last part of a stored path is compared, so a row that still holds an old absolute
  // folder protects the file of that name here.
  add_item(*conn, "b", "/Users/old/Library/blobs/elsewhere.png", "bundle.pboard");

  LogRecorder logs;
  sweep_orphans(*conn, dir.path());
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(blobs)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"kept.png", "elsewhere.png", "bundle.pboard", "subfolder", "link.png",
                                         "bad\xFFname"}));
  EXPECT_TRUE(std::filesystem::exists(dir / "outside.png"));
  // The count covers orphan.png and orphan.pboard, the only two files deleted.
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"INFO tervo_lib::blob privacy.blobs-swept removed=2"});
}

// Sharing an item's id is not enough to keep a file; the whole file name must match. Item "b"
// names b.jpg, so b.png goes, and a.png.old goes although a.png is named. The odd name ".png"
// stays because item "d" stores exactly that.
TEST(SweepOrphans, AFileNamedAfterAnItemStaysOnlyWhenThatItemNamesIt) {
  TempDir dir;
  auto conn = write_connection(dir);
  const auto blobs = dir / "blobs.noindex";
  std::filesystem::create_directories(blobs);
  for (const char* name : {"a.png", "a.pboard", "b.png", "b.jpg", "c.png", "a.png.old", ".png"}) {
    test::write_bytes(blobs / name, "x");
  }
  add_item(*conn, "a", "/old/blobs/a.png", "a.pboard");
  add_item(*conn, "b", "b.jpg", nullptr);
  add_item(*conn, "d", ".png", nullptr);
  sweep_orphans(*conn, dir.path());
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(blobs)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"a.png", "a.pboard", "b.jpg", ".png"}));
}

// A query that succeeds with no rows means nothing is in use, so every regular file goes. The next
// test holds the contrasting case, where a failed query must not be taken for an empty table.
TEST(SweepOrphans, AnEmptyTableLeavesNoRegularFile) {
  TempDir dir;
  auto conn = write_connection(dir);
  std::filesystem::create_directories(dir / "blobs.noindex");
  test::write_bytes(dir / "blobs.noindex" / "a.png", "x");
  sweep_orphans(*conn, dir.path());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "blobs.noindex"));
}

TEST(SweepOrphans, AFailedQueryDeletesNothing) {
  TempDir dir;
  auto opened = db::open_write(dir.path(), {});  // no schema: the query fails
  db::SharedConnection conn(std::move(opened->conn));
  std::filesystem::create_directories(dir / "blobs.noindex");
  test::write_bytes(dir / "blobs.noindex" / "a.png", "x");
  LogRecorder logs;
  sweep_orphans(conn, dir.path());
  EXPECT_TRUE(std::filesystem::exists(dir / "blobs.noindex" / "a.png"));
  // The failure is logged as a warning with SQLite's own message, and no line about swept files
  // follows.
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"WARN tervo_lib::blob privacy.blobs-sweep.query-failed err=\"no such table: "
                                     "items\""});
}

// Beside a live program: a file written since the sweep began may belong to
// a capture whose row is not stored yet, and stays; a stop removes nothing.
TEST(SweepOrphans, BesideTheLiveProgramNewFilesStayAndAStopRemovesNothing) {
  TempDir dir;
  auto conn = write_connection(dir);
  const auto blobs = dir / "blobs.noindex";
  std::filesystem::create_directories(blobs);
  for (const char* name : {"old.png", "new.png"}) test::write_bytes(blobs / name, "x");
  // A second of margin, as the program keeps, for the file system's coarse
  // clock.
  const auto now = std::chrono::system_clock::now() - std::chrono::seconds(1);
  const std::filesystem::path old_file = blobs / "old.png";
  // UTIME_OMIT leaves the access time as it is, while the modification time is set an hour before
  // the cutoff. The file new.png keeps its fresh time, which lies after the cutoff.
  const timespec times[2] = {{0, UTIME_OMIT}, {std::chrono::system_clock::to_time_t(now) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old_file.c_str(), times, 0), 0);

  std::stop_source stopped;
  stopped.request_stop();
  // The stopped sweep runs first, while old.png is still there and old enough to delete, so its
  // survival can only come from the stop.
  sweep_orphans(*conn, dir.path(), {stopped.get_token(), now});
  EXPECT_TRUE(std::filesystem::exists(blobs / "old.png"));

  // A default stop token can never be stopped, so this sweep runs to its end and the cutoff alone
  // decides between the two files.
  sweep_orphans(*conn, dir.path(), {std::stop_token(), now});
  EXPECT_FALSE(std::filesystem::exists(blobs / "old.png"));
  EXPECT_TRUE(std::filesystem::exists(blobs / "new.png"));
}

// The names every row refers to are read slice by slice, so a file named by
// a row far from the first is kept.
TEST(SweepOrphans, NamesAreCollectedAcrossSlicesOfALongHistory) {
  TempDir dir;
  auto conn = write_connection(dir);
  const auto blobs = dir / "blobs.noindex";
  std::filesystem::create_directories(blobs);
  // One transaction around all 2501 inserts spares a commit for each row. The guard is a temporary
  // that is released at the end of this statement, so add_item can take the lock in turn.
  ASSERT_TRUE(conn->lock()->execute_batch("BEGIN"));
  for (int i = 0; i < 2500; ++i) add_item(*conn, fmt::format("r{:04}", i).c_str(), nullptr, nullptr);
  add_item(*conn, "last", "/elsewhere/far.png", nullptr);
  ASSERT_TRUE(conn->lock()->execute_batch("COMMIT"));
  for (const char* name : {"far.png", "stray.png"}) test::write_bytes(blobs / name, "x");
  sweep_orphans(*conn, dir.path());
  EXPECT_TRUE(std::filesystem::exists(blobs / "far.png"));
  EXPECT_FALSE(std::filesystem::exists(blobs / "stray.png"));
}

// A missing folder is a normal state: the sweep logs nothing, not even a count of zero, and does
// not create the folder.
TEST(SweepOrphans, NothingHappensWithoutTheFolder) {
  TempDir dir;
  auto conn = write_connection(dir);
  LogRecorder logs;
  sweep_orphans(*conn, dir.path());
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "blobs.noindex"));
}

// The result has two layers: an outer one for success or error, and an inner optional for the
// path. A row with a NULL path and an id with no row both succeed with an empty optional, so a
// caller cannot tell them apart.
TEST(ImagePathFor, GivesTheStoredPathOrNothing) {
  TempDir dir;
  auto conn = write_connection(dir);
  add_item(*conn, "with", "with.png", nullptr);
  add_item(*conn, "without", nullptr, nullptr);
  // Taken only after the rows are added, because add_item locks the same connection; it is then
  // held to the end of the test.
  auto guard = conn->lock();
  EXPECT_EQ(storage::image_path_for(*guard, "with").value(), "with.png");
  EXPECT_EQ(storage::image_path_for(*guard, "without").value(), std::nullopt);
  EXPECT_EQ(storage::image_path_for(*guard, "absent").value(), std::nullopt);
  ASSERT_TRUE(
      guard->execute_batch("DROP TABLE item_collections; DROP TABLE item_source_files;"
                           "DROP TABLE item_facets; DROP TABLE items;"));
  // The same id that was found above now gives an error rather than an empty path, carrying a
  // fixed code and SQLite's message.
  auto failed = storage::image_path_for(*guard, "with");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "storage-error");
  EXPECT_EQ(failed.error().message(), "no such table: items");
}

}  // namespace
}  // namespace tervo::blob
