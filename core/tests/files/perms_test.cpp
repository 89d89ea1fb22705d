#include "core/src/files/perms.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"

namespace tervo::perms {
namespace {

using test::LogRecorder;
using test::mode_of;
using test::read_bytes;
using test::TempDir;

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WritePrivate, CreatesOrReplacesAFileOwnerOnly) {
  TempDir dir;
  const auto target = dir / "last-run.json";
  ASSERT_TRUE(write_private(target, std::string_view("one")).has_value());
  EXPECT_EQ(read_bytes(target), "one");
  EXPECT_EQ(mode_of(target), 0600u);

  test::write_bytes(target, "old", 0644);
  const std::vector<std::uint8_t> bytes{'t', 'w', 'o', 0};
  ASSERT_TRUE(write_private(target, std::span<const std::uint8_t>(bytes)).has_value());
  EXPECT_EQ(read_bytes(target), std::string("two\0", 4));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"last-run.json"});  // no temporary file left
}

TEST(WritePrivate, FailsWithoutAParentOrAFolder) {
  for (const char* path : {"", "/", "//"}) {
    auto r = write_private(path, std::string_view("x"));
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().message, "write_private: path has no parent");
  }
  TempDir dir;
  auto missing = write_private(dir / "missing" / "file", std::string_view("x"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(WritePrivate, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "target" / "inside");
  auto r = write_private(dir / "target", std::string_view("x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
  EXPECT_TRUE(std::filesystem::is_directory(dir / "target" / "inside"));
}

TEST(PrivateTempFile, StreamsPiecesIntoAnOwnerOnlyFileUnderItsOwnName) {
  TempDir dir;
  const auto target = dir / "export.json";
  test::write_bytes(target, "old", 0644);
  const mode_t umask_before = ::umask(0);  // a permissive umask must not widen the file
  auto file = PrivateTempFile::create(target, "tervo-history-", ".json.partial");
  ::umask(umask_before);
  ASSERT_TRUE(file.has_value());
  const std::string name = file->path().filename().string();
  EXPECT_TRUE(name.starts_with("tervo-history-") && name.ends_with(".json.partial")) << name;
  EXPECT_EQ(name.size(), std::string("tervo-history-XXXXXX.json.partial").size());
  EXPECT_EQ(mode_of(file->path()), 0600u);
  for (const char* piece : {"one ", "two ", "three"}) ASSERT_TRUE(file->write(piece).has_value());
  EXPECT_EQ(read_bytes(target), "old");  // untouched until the commit
  ASSERT_TRUE(file->commit().has_value());
  EXPECT_EQ(read_bytes(target), "one two three");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"export.json"});
}

TEST(PrivateTempFile, AFileDroppedUncommittedIsRemoved) {
  TempDir dir;
  {
    auto file = PrivateTempFile::create(dir / "t", ".tmp", "");
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write("partial").has_value());
    auto moved = std::move(*file);  // the moved-from file removes nothing
    EXPECT_EQ(entries(dir.path()).size(), 1U);
  }
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(WriteNew, CreatesOnlyANewFile) {
  TempDir dir;
  const auto target = dir / "saved.txt";
  ASSERT_TRUE(write_new(target, std::string_view("content"), 0640).has_value());
  EXPECT_EQ(read_bytes(target), "content");
  EXPECT_EQ(mode_of(target), 0640u);

  auto again = write_new(target, std::string_view("other"), 0600);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, std::errc::file_exists);
  EXPECT_EQ(read_bytes(target), "content");
  EXPECT_EQ(mode_of(target), 0640u);
}

TEST(SetMode, SetsBitsAndLogsOnlyTheLastComponentOfAFailure) {
  TempDir dir;
  test::write_bytes(dir / "a.png", "x", 0644);
  set_mode(dir / "a.png", FILE_MODE);
  EXPECT_EQ(mode_of(dir / "a.png"), 0600u);

  LogRecorder logs;
  set_mode(dir / "private folder" / "missing file.png", FILE_MODE);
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
