/*
 * Checks how a stored blob path is mapped into the current data folder, and what preparing that
 * folder does at each start. Preparation makes the folder, moves older "blobs" and "icons" folders
 * to their ".noindex" names, and closes modes to the owner. The tests build a folder in a given
 * state, run the preparation, then compare contents, modes and the exact log lines. Trouble with
 * one older sub-folder is logged without failing the call; a data folder that cannot be made fails
 * it.
 */
#include "core/src/files/paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"

namespace tervo::paths {
namespace {

using test::LogRecorder;
using test::mode_of;
using test::read_bytes;
using test::TempDir;

// Stored folders are dropped, so a path saved under another data folder still finds its file:
// "/Users/old/Library/blobs/abc.png" becomes "blobs.noindex/abc.png" in the present one. Trailing
// slashes and "." are skipped, but a final ".." gives no file, as it would lead out of the blob
// folder.
TEST(BlobFile, UsesTheLastPlainComponentOnly) {
  struct Case {
    const char* stored;
    const char* name;  // null: none
  };
  const Case cases[] = {
      {"/Users/old/Library/blobs/abc.png", "abc.png"},
      {"abc.png", "abc.png"},
      {"blobs/abc.png/", "abc.png"},
      {"blobs/./abc.png/.", "abc.png"},
      {"a..b", "a..b"},
      {"", nullptr},
      {"/", nullptr},
      {".", nullptr},
      {"..", nullptr},
      {"blobs/..", nullptr},
      {"/x/../", nullptr},
  };
  const std::filesystem::path data = "/data/app.tervo.desktop";
  for (const auto& c : cases) {
    auto file = blob_file(data, c.stored);
    if (c.name) {
      ASSERT_TRUE(file.has_value()) << c.stored;
      EXPECT_EQ(*file, data / "blobs.noindex" / c.name) << c.stored;
    } else {
      EXPECT_FALSE(file.has_value()) << c.stored;
    }
  }
}

TEST(PrepareDataDirs, CreatesTheDataFolderOwnerOnly) {
  TempDir dir;
  // The parent "share" does not exist either, so it has to be made on the way.
  const auto data = dir / "share" / "app.tervo.desktop";
  ASSERT_TRUE(prepare_data_dirs(data).has_value());
  EXPECT_EQ(mode_of(data), 0700u);
  // No blob or icon folder is created here.
  EXPECT_TRUE(std::filesystem::is_empty(data));

  ::chmod(data.c_str(), 0755);
  // The second start finds folders opened up since the first; the explicit chmod makes their modes
  // independent of the umask.
  std::filesystem::create_directories(data / "icons.noindex");
  std::filesystem::create_directories(data / "blobs.noindex");
  ::chmod((data / "icons.noindex").c_str(), 0755);
  ::chmod((data / "blobs.noindex").c_str(), 0777);
  test::write_bytes(data / "icons.noindex" / "com.app.png", "png", 0644);
  ASSERT_TRUE(prepare_data_dirs(data).has_value());
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "icons.noindex"), 0700u);
  EXPECT_EQ(mode_of(data / "blobs.noindex"), 0700u);
  // Files inside the icon folder are closed too, not just the folder.
  EXPECT_EQ(mode_of(data / "icons.noindex" / "com.app.png"), 0600u);
}

// Whatever opened them up since the last start: every file of ours 0600,
// every folder 0700, and a link is not followed.
TEST(PrepareDataDirs, EveryStartMakesOpenedUpFilesAndFoldersPrivateAgain) {
  TempDir dir;
  const auto data = dir / "app.tervo.desktop";
  std::filesystem::create_directories(data);
  struct Entry {
    const char* path;
    bool folder;
  };
  // "logs" is listed before "logs/main.log" so that the folder exists when its file is written.
  const std::vector<Entry> entries = {
      {"last-run.json", false}, {"tervo.db", false},      {"search-index.db-shm", false}, {"tervo.db.bak", false},
      {"logs", true},           {"logs/main.log", false}, {"tmp.noindex", true},          {"edits.noindex", true},
  };
  for (const auto& e : entries) {
    if (e.folder) {
      std::filesystem::create_directories(data / e.path);
      ::chmod((data / e.path).c_str(), 0755);
    } else {
      test::write_bytes(data / e.path, "x", 0644);
    }
  }
  // chmod follows links, so this outside file would end at 0600 if the link were treated like the
  // other entries.
  test::write_bytes(dir / "elsewhere.txt", "x", 0644);
  std::filesystem::create_symlink(dir / "elsewhere.txt", data / "link.txt");
  ASSERT_TRUE(prepare_data_dirs(data).has_value());
  for (const auto& e : entries) EXPECT_EQ(mode_of(data / e.path), e.folder ? 0700u : 0600u) << e.path;
  EXPECT_EQ(mode_of(dir / "elsewhere.txt"), 0644u);
}

TEST(PrepareDataDirs, FailsWhenTheDataFolderCannotBeMade) {
  TempDir dir;
  test::write_bytes(dir / "file", "x");
  // First a plain file stands where the parent should be, then at the data folder's own path;
  // neither can become a folder.
  EXPECT_FALSE(prepare_data_dirs(dir / "file" / "app.tervo.desktop").has_value());
  EXPECT_FALSE(prepare_data_dirs(dir / "file").has_value());
}

// With no "blobs.noindex" yet, the whole folder is renamed, which logs the rename line and no
// merge.
TEST(PrepareDataDirs, RenamesAnOlderFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "blobs");
  test::write_bytes(dir / "blobs" / "a.png", "a");
  LogRecorder logs;
  ASSERT_TRUE(prepare_data_dirs(dir.path()).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "blobs"));
  EXPECT_EQ(read_bytes(dir / "blobs.noindex" / "a.png"), "a");
  EXPECT_EQ(mode_of(dir / "blobs.noindex"), 0700u);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"INFO tervo_lib::paths privacy.noindex-renamed dir=blobs"});
}

// "same.png" exists on both sides and the newer content stays. It is still counted with
// "only-old.png", hence moved=2 in the log.
TEST(PrepareDataDirs, MergesIntoAnExistingFolderWhereItsOwnFilesWin) {
  TempDir dir;
  std::filesystem::create_directories(dir / "icons");
  std::filesystem::create_directories(dir / "icons.noindex");
  test::write_bytes(dir / "icons" / "same.png", "old");
  test::write_bytes(dir / "icons" / "only-old.png", "moved");
  test::write_bytes(dir / "icons.noindex" / "same.png", "new");
  LogRecorder logs;
  ASSERT_TRUE(prepare_data_dirs(dir.path()).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "icons"));
  EXPECT_EQ(read_bytes(dir / "icons.noindex" / "same.png"), "new");
  EXPECT_EQ(read_bytes(dir / "icons.noindex" / "only-old.png"), "moved");
  EXPECT_EQ(mode_of(dir / "icons.noindex" / "only-old.png"), 0600u);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"INFO tervo_lib::paths privacy.noindex-merged dir=icons moved=2"});
}

// "sub" exists on both sides and cannot be moved over the other, while "fresh-sub" can. The older
// folder is then not empty and stays, giving one warning for the entry and one error for the
// folder, and the call still succeeds.
TEST(PrepareDataDirs, ASubfolderThatCollidesKeepsTheOlderFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "blobs" / "sub");
  std::filesystem::create_directories(dir / "blobs" / "fresh-sub");
  std::filesystem::create_directories(dir / "blobs.noindex" / "sub");
  LogRecorder logs;
  ASSERT_TRUE(prepare_data_dirs(dir.path()).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "blobs" / "sub"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "blobs.noindex" / "fresh-sub"));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "WARN tervo_lib::paths privacy.noindex-merge-entry-failed dir=blobs err=\"Is a "
                              "directory\"",
                              "ERROR tervo_lib::paths privacy.noindex-merge-incomplete dir=blobs err=\"Directory not "
                              "empty\"",
                          }));
}

// Only a folder is migrated, so a file with that name is neither renamed nor logged.
TEST(PrepareDataDirs, APlainFileWithAnOlderNameIsLeftAlone) {
  TempDir dir;
  test::write_bytes(dir / "blobs", "not a folder");
  LogRecorder logs;
  ASSERT_TRUE(prepare_data_dirs(dir.path()).has_value());
  EXPECT_EQ(read_bytes(dir / "blobs"), "not a folder");
  EXPECT_FALSE(std::filesystem::exists(dir / "blobs.noindex"));
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace tervo::paths
