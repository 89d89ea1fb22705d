#include "core/src/services/update_install.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/src/services/installed_tree.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/release_server.h"

namespace tervo::update_install {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;
using Type = TarEntry::Type;

// The archive as the download leaves it: a private temporary file.
updater::ArchiveFile bytes_of(const std::string& s) {
  auto file = updater::ArchiveFile::from_bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  EXPECT_TRUE(file) << file.error();
  return std::move(*file);
}

std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UpdateExtract, KeepsFoldersAndRegularFilesWithSafeModes) {
  test::TempDir dir;
  const std::string archive = test::make_tar_gz({
      {"./", "", Type::Dir, 0755},
      {"./tervo", "#!/bin/sh\n", Type::File, 04755},
      {"lib/", "", Type::Dir, 0777},
      {"lib/data.txt", "data", Type::File, 0666},
      {"share/icons/a.png", "png", Type::File, 0600},
  });
  ASSERT_TRUE(extract(bytes_of(archive), dir.path()));
  EXPECT_EQ(listing(dir.path()),
            (std::vector<std::string>{"lib/", "lib/data.txt", "share/", "share/icons/", "share/icons/a.png", "tervo"}));
  EXPECT_EQ(test::mode_of(dir / "tervo"), 0755u);
  EXPECT_EQ(test::mode_of(dir / "lib/data.txt"), 0644u);
  EXPECT_EQ(test::mode_of(dir / "lib"), 0755u);
  EXPECT_EQ(test::read_bytes(dir / "lib/data.txt"), "data");
}

TEST(UpdateExtract, RefusesEntriesThatCouldLeaveTheTreeOrAreNotPlain) {
  struct Case {
    std::vector<TarEntry> entries;
    std::string error_start;
  };
  const Case cases[] = {
      {{{"/etc/evil", "x"}}, "refused entry name"},
      {{{"../evil", "x"}}, "refused entry name"},
      {{{"lib/../../evil", "x"}}, "refused entry name"},
      {{{"link", "/etc/passwd", Type::Symlink}}, "refused link"},
      {{{"a", "x"}, {"b", "a", Type::Hardlink}}, "refused link"},
      {{{"fifo", "", Type::Fifo}}, "refused entry type"},
      {{{"same", "1"}, {"same", "2"}}, "same: "},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    fs::create_directories(dir / "tree");
    const auto extracted = extract(bytes_of(test::make_tar_gz(c.entries)), dir / "tree");
    ASSERT_FALSE(extracted) << c.entries.front().name;
    EXPECT_TRUE(extracted.error().starts_with(c.error_start)) << extracted.error();
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil"));
  }
}

TEST(UpdateExtract, RefusesTruncatedAndOversizedArchives) {
  test::TempDir dir;
  const std::string archive = test::make_tar_gz({{"tervo", std::string(100000, 'x')}});
  EXPECT_FALSE(extract(bytes_of(archive.substr(0, archive.size() / 2)), dir.path()));
  EXPECT_FALSE(extract(bytes_of("not an archive at all"), dir.path()));
  test::TempDir small;
  EXPECT_FALSE(extract(bytes_of(archive), small.path(), Limits{1000, 10}));
  test::TempDir many;
  EXPECT_FALSE(extract(bytes_of(test::make_tar_gz({{"a", "1"}, {"b", "2"}, {"c", "3"}})), many.path(), Limits{100, 2}));
}

TEST(UpdateExtract, ApparentSizesCountAndNothingIsWrittenPastTheBudget) {
  struct Case {
    std::vector<TarEntry> entries;
    bool fits;
    std::vector<std::string> written;  // what lies in the tree afterwards
  };
  TarEntry sparse{"holes.bin", "data", Type::File, 0644};
  sparse.sparse_size = 100ull << 30;  // 100 GiB, nearly all hole
  TarEntry small_sparse{"holes.bin", "data", Type::File, 0644};
  small_sparse.sparse_size = 8000;
  const Case cases[] = {
      // A hole counts like data: refused before the file is made.
      {{sparse}, false, {}},
      {{small_sparse}, true, {"holes.bin"}},
      // A bomb of compressible files: the first that passes the budget is
      // refused before any of it is written.
      {{{"a", std::string(6000, '\0')}, {"b", std::string(6000, '\0')}}, false, {"a"}},
      {{{"a", std::string(5000, '\0')}, {"b", std::string(5000, '\0')}}, true, {"a", "b"}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto extracted = extract(bytes_of(test::make_tar_gz(c.entries)), dir.path(), Limits{10000, 10});
    EXPECT_EQ(extracted.has_value(), c.fits) << c.entries.front().name << (extracted ? "" : ": " + extracted.error());
    EXPECT_EQ(listing(dir.path()), c.written);
  }
  // A small sparse file keeps its apparent size.
  test::TempDir dir;
  ASSERT_TRUE(extract(bytes_of(test::make_tar_gz({small_sparse})), dir.path()));
  EXPECT_EQ(fs::file_size(dir / "holes.bin"), 8000u);
  EXPECT_EQ(test::read_bytes(dir / "holes.bin").substr(0, 4), "data");
}

// An installed tree "<dir>/<name>" holding the product file, the
// executable and a data file.
struct Installed {
  test::TempDir dir;
  fs::path root;
  explicit Installed(const std::string& name = "tervo") : root(dir / name) {
    fs::create_directories(root / "lib");
    test::write_bytes(root / "product.json", test::product_json("1.10.0"));
    test::write_bytes(root / "tervo", "old program", 0755);
    test::write_bytes(root / "lib/old.txt", "old");
  }
  // What lies beside the tree besides the tree itself.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root.parent_path())) {
      if (e.path() != root) out.push_back(e.path().filename().string());
    }
    return out;
  }
};

std::string release(const std::string& version = "1.11.0") {
  return test::make_tar_gz({test::product_entry(version),
                            {"tervo", "new program", Type::File, 0755},
                            {"lib/new.txt", "new", Type::File, 0644}});
}

TEST(UpdateInstall, SwapsTheWholeTreeWhateverItsFolderIsCalledAndKeepsTheOldOneUntilTheNewStarts) {
  for (const std::string name : {"tervo", "lib/tervo-app", "Tervo Copy"}) {
    Installed in(name);
    auto installed = install_tree(bytes_of(release()), in.root, "tervo", "1.11.0");
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(test::read_bytes(in.root / "tervo"), "new program");
    EXPECT_EQ(listing(in.root), (std::vector<std::string>{"lib/", "lib/new.txt", "product.json", "tervo"}));
    EXPECT_EQ(test::mode_of(in.root / "tervo"), 0755u);
    const fs::path previous = installed_tree::previous_tree(in.root);
    EXPECT_EQ(in.leftovers(), (std::vector<std::string>{previous.filename().string()}));
    EXPECT_EQ(test::read_bytes(previous / "tervo"), "old program");
    // The new version, once it runs, removes the old tree.
    EXPECT_TRUE(installed_tree::remove_previous(in.root));
    EXPECT_TRUE(in.leftovers().empty());
    EXPECT_FALSE(installed_tree::remove_previous(in.root));
  }
}

TEST(UpdateInstall, BadArchivesAndForeignFoldersLeaveEverythingAsItWas) {
  struct Case {
    std::string archive;
    updater::UpdaterError::Kind kind;
  };
  const std::string good = release();
  const auto product = test::product_entry("1.11.0");
  const Case cases[] = {
      {good.substr(0, good.size() - 10), updater::UpdaterError::Kind::Archive},
      {test::make_tar_gz({product, {"tervo", "new", Type::File, 0755}, {"../escape", "x"}}),
       updater::UpdaterError::Kind::Archive},
      {test::make_tar_gz({product, {"other", "new", Type::File, 0755}}), updater::UpdaterError::Kind::Archive},
      {test::make_tar_gz({product, {"tervo", "/bin/sh", Type::Symlink}}), updater::UpdaterError::Kind::Archive},
      // No product file, or one of another version than the release's.
      {test::make_tar_gz({{"tervo", "new", Type::File, 0755}}), updater::UpdaterError::Kind::Archive},
      {release("1.9.0"), updater::UpdaterError::Kind::Archive},
  };
  for (const auto& c : cases) {
    Installed in;
    auto installed = install_tree(bytes_of(c.archive), in.root, "tervo", "1.11.0");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, c.kind) << installed.error().text;
    EXPECT_EQ(test::read_bytes(in.root / "tervo"), "old program");
    EXPECT_EQ(listing(in.root), (std::vector<std::string>{"lib/", "lib/old.txt", "product.json", "tervo"}));
    EXPECT_TRUE(in.leftovers().empty());
    EXPECT_FALSE(fs::exists(in.dir / "escape"));
  }
  // A folder without a product file of ours (a build folder, a system
  // folder) is never replaced.
  for (const std::string product_text : {"", R"({"name":"other","version":"1.0.0"})", "not json"}) {
    test::TempDir shared;
    test::write_bytes(shared / "tervo", "program", 0755);
    test::write_bytes(shared / "unrelated", "keep");
    if (!product_text.empty()) test::write_bytes(shared / "product.json", product_text);
    auto refused = install_tree(bytes_of(good), shared.path(), "tervo", "1.11.0");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, updater::UpdaterError::Kind::Install);
    EXPECT_EQ(test::read_bytes(shared / "unrelated"), "keep");
  }
}

}  // namespace
}  // namespace tervo::update_install
