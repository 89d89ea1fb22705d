// A link in place of a sub-folder of the data folder (or of a log file) never
// sends a sweep, a removal or a mode change to its target.
#include "core/src/files/no_follow.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/src/database/blob.h"
#include "core/src/files/paths.h"
#include "core/src/files/perms.h"
#include "core/src/files/tmp_sweep.h"
#include "core/src/history/backend.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"

namespace tervo {
namespace {

namespace fs = std::filesystem;
using test::LogRecorder;
using test::mode_of;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// A folder outside the data folder with two files, 0755 and 0644.
struct Outside {
  Outside() {
    fs::create_directories(dir / "target");
    write_bytes(dir / "target" / "a.png", "a");
    write_bytes(dir / "target" / "b.txt", "b");
    ::chmod((dir / "target").c_str(), 0755);
    ::chmod((dir / "target" / "a.png").c_str(), 0644);
  }
  fs::path target() const { return dir / "target"; }
  bool untouched() const {
    return read_bytes(dir / "target" / "a.png") == "a" && read_bytes(dir / "target" / "b.txt") == "b" &&
           mode_of(dir / "target") == 0755u && mode_of(dir / "target" / "a.png") == 0644u;
  }
  TempDir dir;
};

TEST(NoFollow, LinkedTemporaryFoldersAreRemovedNotSwept) {
  for (const char* name : {"tmp.noindex", "tmp"}) {
    LogRecorder log;
    TempDir data;
    Outside outside;
    fs::create_directory_symlink(outside.target(), data / name);
    tmp_sweep::sweep(data.path());
    EXPECT_TRUE(outside.untouched()) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / name))) << name;
    EXPECT_EQ(log.messages_starting("files.linked-folder-removed").size(), 1u) << name;
  }
}

TEST(NoFollow, LinkedSubfoldersAreReplacedAtStartAndNeverChmodded) {
  for (const char* name : {"blobs.noindex", "blobs", "icons.noindex", "icons", "tmp.noindex", "tmp"}) {
    LogRecorder log;
    TempDir data;
    Outside outside;
    fs::create_directory_symlink(outside.target(), data / name);
    ASSERT_TRUE(paths::prepare_data_dirs(data.path()).has_value()) << name;
    EXPECT_TRUE(outside.untouched()) << name;
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(data / name))) << name;
    EXPECT_EQ(log.messages_starting("files.linked-folder-removed").size(), 1u) << name;
  }
}

TEST(NoFollow, ALinkedFolderIsRefusedWhenMadeAndItsModeLeftAlone) {
  LogRecorder log;
  TempDir data;
  Outside outside;
  fs::create_directory_symlink(outside.target(), data / "blobs.noindex");
  const auto made = perms::create_private_dir(data / "blobs.noindex");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().code.value(), ELOOP);
  perms::set_mode(data / "blobs.noindex", 0700);
  fs::create_symlink(outside.target() / "a.png", data / "file-link");
  perms::set_mode(data / "file-link", 0600);
  EXPECT_TRUE(outside.untouched());
  EXPECT_EQ(log.messages_starting("files.linked-folder-refused").size(), 1u);
  // The data folder itself may be a link the user made.
  fs::create_directory_symlink(outside.target(), data / "moved-data");
  EXPECT_TRUE(perms::create_private_dir(data / "moved-data", perms::Links::Follow).has_value());
}

TEST(NoFollow, TheOrphanSweepAndBlobRemovalLeaveALinkedTargetAlone) {
  test::ItemsDb items;
  Outside outside;
  fs::create_directory_symlink(outside.target(), items.dir / "blobs.noindex");
  // Removing an item's blob through a linked folder removes nothing.
  const auto remove = backend::blob_remover(items.dir.path());
  remove("blobs.noindex/a.png");
  EXPECT_TRUE(outside.untouched());
  LogRecorder log;
  blob::sweep_orphans(*items.db.write, items.dir.path());
  EXPECT_TRUE(outside.untouched());
  EXPECT_FALSE(fs::exists(fs::symlink_status(items.dir / "blobs.noindex")));
}

TEST(NoFollow, RemoveAtDescendsByDescriptorAndUnlinksLinksThemselves) {
  TempDir data;
  Outside outside;
  fs::create_directories(data / "box" / "inner");
  write_bytes(data / "box" / "inner" / "x", "x");
  fs::create_directory_symlink(outside.target(), data / "box" / "inner" / "away");
  auto dir = no_follow::open_dir(data.path());
  ASSERT_TRUE(dir.has_value());
  ASSERT_TRUE(no_follow::remove_at(*dir, "box").has_value());
  EXPECT_FALSE(fs::exists(data / "box"));
  EXPECT_TRUE(outside.untouched());
  EXPECT_EQ(no_follow::open_dir(outside.dir / "nope").error().code.value(), ENOENT);
  fs::create_directory_symlink(outside.target(), data / "l");
  const int refused = no_follow::open_dir(data / "l").error().code.value();
  EXPECT_TRUE(refused == ELOOP || refused == ENOTDIR) << refused;
}

}  // namespace
}  // namespace tervo
