/*
 * Checks that modes are set exactly, that a failed change is logged instead of returned, and that
 * making a private folder also closes one that already exists.
 */
#include "core/src/files/perms.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"

namespace tervo::perms {
namespace {

using test::LogRecorder;
using test::mode_of;
using test::TempDir;

TEST(SetMode, SetsBitsAndLogsOnlyTheLastComponentOfAFailure) {
  TempDir dir;
  test::write_bytes(dir / "a.png", "x", 0644);
  set_mode(dir / "a.png", FILE_MODE);
  EXPECT_EQ(mode_of(dir / "a.png"), 0600u);

  LogRecorder logs;
  // The log must name the file but not "private folder", so no parent folder shows up in it.
  set_mode(dir / "private folder" / "missing file.png", FILE_MODE);
  // The byte 0xFF is not valid UTF-8; the log shows U+FFFD, bytes EF BF BD, in its place.
  set_mode(std::string(dir / "bad\xFFname"), FILE_MODE);
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{
                "WARN tervo_lib::perms perms: restrict failed for \"missing file.png\": \"No such file or directory\"",
                "WARN tervo_lib::perms perms: restrict failed for \"bad\xEF\xBF\xBDname\": \"No such file or "
                "directory\"",
            }));
}

TEST(CreatePrivateDir, MakesTheFolderOwnerOnlyWithItsParents) {
  TempDir dir;
  const auto target = dir / "share" / "app";
  ASSERT_TRUE(create_private_dir(target).has_value());
  EXPECT_EQ(mode_of(target), 0700u);
  ::chmod(target.c_str(), 0755);
  // An existing folder is a success, and its 0755 goes back to 0700.
  ASSERT_TRUE(create_private_dir(target).has_value());
  EXPECT_EQ(mode_of(target), 0700u);

  test::write_bytes(dir / "file", "x");
  auto onto_file = create_private_dir(dir / "file");
  ASSERT_FALSE(onto_file.has_value());
  EXPECT_EQ(onto_file.error().code, std::errc::not_a_directory);
  EXPECT_FALSE(create_private_dir(dir / "file" / "below").has_value());
}

}  // namespace
}  // namespace tervo::perms
