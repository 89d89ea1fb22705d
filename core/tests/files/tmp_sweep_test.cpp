/*
 * Checks that the sweep of the temporary folders removes what lies in them, leaves everything
 * outside alone, and logs only when it removed something. sweep_dir is tried alone for its count,
 * then sweep is given the parent folder and handles tmp.noindex and tmp together.
 */
#include "core/src/files/tmp_sweep.h"

#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"

namespace tervo {
namespace {

namespace fs = std::filesystem;

TEST(TmpSweep, RemovesEveryEntryWhateverItsKind) {
  test::TempDir dir;
  const auto tmp = dir / "tmp.noindex";
  fs::create_directories(tmp / "preview-1-1" / "deeper");
  test::write_bytes(tmp / "preview-1-1" / "deeper" / "a.png", "a");
  test::write_bytes(tmp / "loose.txt", "b");
  test::write_bytes(dir / "outside.txt", "keep");
  fs::create_symlink(dir / "outside.txt", tmp / "link");
  // The count covers direct children only: preview-1-1, loose.txt and link make 3, while deeper
  // and a.png go with their folder uncounted.
  EXPECT_EQ(tmp_sweep::sweep_dir(tmp), 3u);
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(test::read_bytes(dir / "outside.txt"), "keep");  // a link is never followed
}

TEST(TmpSweep, SweepsBothFoldersAndRemovesTheOlderOne) {
  test::LogRecorder log;
  test::TempDir dir;
  fs::create_directories(dir / "tmp.noindex");
  fs::create_directories(dir / "tmp" / "x");
  test::write_bytes(dir / "tmp.noindex" / "a", "a");
  test::write_bytes(dir / "tmp" / "b", "b");
  tmp_sweep::sweep(dir.path());
  EXPECT_TRUE(fs::is_empty(dir / "tmp.noindex"));
  EXPECT_FALSE(fs::exists(dir / "tmp"));
  // One line sums both folders: a, then x and b, give 3. The tmp folder itself is not counted.
  EXPECT_EQ(log.messages_starting("privacy.tmp-swept"),
            std::vector<std::string>{"INFO tervo_lib::tmp_sweep privacy.tmp-swept entries=3"});
}

TEST(TmpSweep, MissingOrEmptyFoldersLogNothing) {
  test::LogRecorder log;
  test::TempDir dir;
  EXPECT_EQ(tmp_sweep::sweep_dir(dir / "tmp.noindex"), 0u);
  tmp_sweep::sweep(dir.path());
  fs::create_directories(dir / "tmp.noindex");
  tmp_sweep::sweep(dir.path());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tervo
