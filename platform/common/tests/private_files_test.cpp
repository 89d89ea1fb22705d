/*
 * Runs the file helpers against a real folder and checks content, permission bits and leftover
 * names. Each test makes its own TempDir, which itself comes from make_private_folder, so a
 * failure there shows up in the other tests as well. Listing the folder after an operation is how
 * the tests prove that a temporary file was renamed or removed.
 */
#include "platform/common/private_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace tervo::platform {
namespace {

// A private folder of the test's own, removed with what it holds.
class TempDir {
 public:
  // value() throws when the folder cannot be made, so a test does not go on without one.
  TempDir() : path_(make_private_folder(std::filesystem::temp_directory_path(), "tervo-files-test-").value()) {}
  ~TempDir() {
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  // The mask drops the file type: 0100600 for a regular file becomes 0600. lstat() reports a link
  // itself and not its target, and 0 for a failed call matches none of the modes expected here.
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file that is not private, in place of any there.
void write_public(const std::filesystem::path& path, std::string_view bytes) {
  // write_new refuses an existing file, so the old one has to go first; removing a missing file is
  // no error.
  std::filesystem::remove(path);
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_TRUE(write_new(path, bytes, 0644).has_value());
}

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // Names with a leading dot are listed too, so a leftover ".tmp" file would show. The order of
  // iteration is unspecified, hence the sort.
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

  write_public(target, "old");
  // The trailing zero proves that the length is taken from the span and not from a terminator.
  const std::vector<std::uint8_t> bytes{'t', 'w', 'o', 0};
  ASSERT_TRUE(write_private(target, std::span<const std::uint8_t>(bytes)).has_value());
  EXPECT_EQ(read_bytes(target), std::string("two\0", 4));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"last-run.json"});  // no temporary file left
}

TEST(WritePrivate, FailsWithoutAParentOrAFolder) {
  // "//" loses both slashes and ends up empty, just like "/".
  for (const char* path : {"", "/", "//"}) {
    auto r = write_private(path, std::string_view("x"));
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().message, "write_private: path has no parent");
  }
  TempDir dir;
  // The parent is derived from the path's text alone, so the missing folder is noticed only when
  // the temporary file is opened.
  auto missing = write_private(dir / "missing" / "file", std::string_view("x"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(WritePrivate, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  // A file cannot be renamed over a directory, so the failure comes after the temporary file was
  // written and synced, which puts its cleanup to the test.
  std::filesystem::create_directories(dir / "target" / "inside");
  auto r = write_private(dir / "target", std::string_view("x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
  EXPECT_TRUE(std::filesystem::is_directory(dir / "target" / "inside"));
}

TEST(PrivateTempFile, StreamsPiecesIntoAnOwnerOnlyFileUnderItsOwnName) {
  TempDir dir;
  const auto target = dir / "export.json";
  write_public(target, "old");
  const mode_t umask_before = ::umask(0);  // a permissive umask must not widen the file
  // The umask belongs to the whole process, so it is put back before the first ASSERT could leave
  // the test.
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
    // moved is destroyed first and deletes the file; file then has nothing left to close or
    // unlink. Until that point the one entry must still be there.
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

  // The exclusive open fails before fchmod() or a write is reached, so neither the content nor the
  // mode 0640 may change.
  auto again = write_new(target, std::string_view("other"), 0600);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, std::errc::file_exists);
  EXPECT_EQ(read_bytes(target), "content");
  EXPECT_EQ(mode_of(target), 0640u);
}

TEST(MakePrivateFolder, MakesANewOwnerOnlyFolderEachTime) {
  TempDir dir;
  const mode_t umask_before = ::umask(0);  // a permissive umask must not widen the folder
  auto first = make_private_folder(dir.path(), "tervo-report-");
  // The same prefix in the same parent must still give another folder, as only the six random
  // characters differ.
  auto second = make_private_folder(dir.path(), "tervo-report-");
  ::umask(umask_before);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(*first, *second);
  for (const auto& made : {*first, *second}) {
    EXPECT_EQ(made.parent_path(), dir.path());
    const std::string name = made.filename().string();
    EXPECT_TRUE(name.starts_with("tervo-report-") && name.size() == std::string("tervo-report-XXXXXX").size()) << name;
    EXPECT_TRUE(std::filesystem::is_empty(made));
    EXPECT_EQ(mode_of(made), 0700u);
  }

  // mkdtemp() makes just the last folder of the path, so a missing parent is an error and is not
  // created.
  auto missing = make_private_folder(dir / "missing", "x-");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(missing.error().message.empty());
}

}  // namespace
}  // namespace tervo::platform
