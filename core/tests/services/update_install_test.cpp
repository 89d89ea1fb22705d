#include "core/src/services/update_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
    EXPECT_EQ(listing(in.root), (std::vector<std::string>{".tervo-installation", ".tervo-lock", "lib/", "lib/new.txt",
                                                          "product.json", "tervo"}));
    EXPECT_EQ(test::mode_of(in.root / "tervo"), 0755u);
    // The old tree lies beside it, marked as an installation's.
    const auto beside = in.leftovers();
    ASSERT_EQ(beside.size(), 1u);
    const fs::path old = in.root.parent_path() / beside[0];
    EXPECT_TRUE(beside[0].starts_with(installed_tree::kStagingPrefix)) << beside[0];
    EXPECT_EQ(test::read_bytes(old / "tervo"), "old program");
    EXPECT_TRUE(installed_tree::is_marked(old));
    // The new version, once it runs, removes it.
    const auto later = std::chrono::system_clock::now() + std::chrono::minutes(1);
    EXPECT_EQ(installed_tree::remove_stale(in.root, std::nullopt, later), 1u);
    EXPECT_TRUE(in.leftovers().empty());
    EXPECT_EQ(installed_tree::remove_stale(in.root, std::nullopt, later), 0u);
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

// A prefix as `cmake --install` leaves it: the tree "lib/tervo" with the
// program, its product file and a data file, and "bin/tervo" a link to the
// program.
struct Prefix {
  test::TempDir dir;
  fs::path prefix = dir / "prefix";
  fs::path tree = prefix / "lib" / "tervo";
  fs::path link = prefix / "bin" / "tervo";
  Prefix() {
    write_tree(tree, "1.10.0", "old");
    fs::create_directories(link.parent_path());
    fs::create_symlink("../lib/tervo/tervo", link);
  }
  static void write_tree(const fs::path& root, const std::string& version, const std::string& data) {
    fs::create_directories(root / "lib");
    test::write_bytes(root / "product.json", test::product_json(version));
    test::write_bytes(root / "tervo", script(version), 0755);
    test::write_bytes(root / "lib" / (data + ".txt"), data);
  }
  static std::string script(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }
  // The tree the command link names, the one a start through it runs.
  fs::path live_tree() const { return fs::canonical(link).parent_path(); }
  // The version "bin/tervo" starts, when it starts a whole tree of one
  // version: its program runs and says its version, the product file beside
  // it names the same one, and the tree holds that version's files alone.
  std::string runnable() const {
    struct stat st {};
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return "no bin/tervo";
    std::error_code ec;
    const fs::path exe = fs::canonical(link, ec);
    if (ec) return "bin/tervo names nothing";
    FILE* out = ::popen(("'" + link.string() + "' 2>&1").c_str(), "r");
    if (out == nullptr) return "bin/tervo cannot be started";
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) said += buffer;
    if (::pclose(out) != 0 || said.empty()) return "bin/tervo failed: " + said;
    said.pop_back();
    const auto product = installed_tree::read_product(exe.parent_path());
    if (!product || product->version != said) return "the tree of " + said + " names another version";
    const bool old_files = fs::exists(exe.parent_path() / "lib/old.txt");
    const bool new_files = fs::exists(exe.parent_path() / "lib/new.txt");
    if (old_files == new_files || old_files != (said == "1.10.0")) return "a tree of mixed versions";
    return said;
  }
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // What a start from the tree the command link names removes.
  void start_new_version(std::chrono::system_clock::time_point started) const {
    installed_tree::remove_stale(live_tree(), link, started);
  }
};

std::string release_of(const std::string& version) {
  return test::make_tar_gz({test::product_entry(version),
                            {"tervo", Prefix::script(version), Type::File, 0755},
                            {"lib/new.txt", "new", Type::File, 0644}});
}

int refused_exchange(const fs::path&, const fs::path&) {
  errno = EINVAL;
  return -1;
}

InstallOptions options_for(const Prefix& p, const std::string& version, bool exchange) {
  InstallOptions options;
  options.expected_version = version;
  options.command_link = p.link;
  options.stale_before = std::chrono::system_clock::now() - std::chrono::hours(1);
  if (!exchange) options.steps.exchange = &refused_exchange;
  return options;
}

constexpr int kKilled = 70, kFinished = 71, kFailed = 72;

// Installs 1.11.0 in a child process that ends at its `kill_at`-th step as
// a kill would end it, running nothing more; how the child ended.
int install_killed_at(const Prefix& p, int kill_at, bool exchange) {
  const updater::ArchiveFile archive = bytes_of(release_of("1.11.0"));
  const pid_t child = ::fork();
  if (child == 0) {
    int seen = 0;
    InstallOptions options = options_for(p, "1.11.0", exchange);
    options.steps.after = [&](std::string_view) {
      if (++seen == kill_at) ::_exit(kKilled);
    };
    const auto installed = install_tree(archive, p.tree, "tervo", options);
    ::_exit(installed ? kFinished : kFailed);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(UpdateInstall, AKillAtAnyStepLeavesTheOldOrTheNewVersionRunnable) {
  for (const bool exchange : {true, false}) {
    bool finished = false;
    for (int kill_at = 1; !finished && kill_at < 20; ++kill_at) {
      SCOPED_TRACE(std::string(exchange ? "exchange" : "no exchange") + ", killed at step " + std::to_string(kill_at));
      Prefix p;
      const int ended = install_killed_at(p, kill_at, exchange);
      ASSERT_TRUE(ended == kKilled || ended == kFinished) << ended;
      finished = ended == kFinished;
      const std::string after_kill = p.runnable();
      if (finished) {
        EXPECT_EQ(after_kill, "1.11.0");
      } else {
        EXPECT_TRUE(after_kill == "1.10.0" || after_kill == "1.11.0") << after_kill;
      }
      // The version the link names starts and removes what the killed
      // installation left: only its own tree stays.
      p.start_new_version(std::chrono::system_clock::now() + std::chrono::minutes(1));
      EXPECT_EQ(p.runnable(), after_kill);
      EXPECT_EQ(p.names_in(p.prefix / "bin"), (std::vector<std::string>{"tervo"}));
      EXPECT_EQ(p.names_in(p.prefix / "lib"), (std::vector<std::string>{p.live_tree().filename().string()}));
      // And it updates again, the same way.
      const fs::path running = p.live_tree();
      auto next = install_tree(bytes_of(release_of("1.12.0")), running, "tervo", options_for(p, "1.12.0", exchange));
      ASSERT_TRUE(next) << next.error().text;
      EXPECT_EQ(p.runnable(), "1.12.0");
    }
    EXPECT_TRUE(finished);
  }
}

// At exit the installation has a deadline: past it the extraction stops,
// its folder goes and the installed version stays whole.
TEST(UpdateInstall, AnInstallationPastItsDeadlineLeavesTheOldVersion) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "no exchange");
    Prefix p;
    InstallOptions options = options_for(p, "1.11.0", exchange);
    options.limits.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    auto late = install_tree(bytes_of(release_of("1.11.0")), p.tree, "tervo", options);
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().text.find("longer than allowed"), std::string::npos) << late.error().text;
    EXPECT_EQ(p.runnable(), "1.10.0");
    EXPECT_EQ(p.names_in(p.prefix / "lib"), (std::vector<std::string>{"tervo"}));
    // With time to spare it goes through.
    options.limits.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    ASSERT_TRUE(install_tree(bytes_of(release_of("1.11.0")), p.tree, "tervo", options));
    EXPECT_EQ(p.runnable(), "1.11.0");
  }
}

TEST(UpdateInstall, WithoutAnExchangeOrACommandLinkNothingIsReplaced) {
  Prefix p;
  fs::remove(p.link);
  InstallOptions options = options_for(p, "1.11.0", false);
  options.command_link.clear();
  auto refused = install_tree(bytes_of(release_of("1.11.0")), p.tree, "tervo", options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, updater::UpdaterError::Kind::Install);
  EXPECT_EQ(test::read_bytes(p.tree / "tervo"), Prefix::script("1.10.0"));
  EXPECT_EQ(p.names_in(p.prefix / "lib"), (std::vector<std::string>{"tervo"}));
}

TEST(UpdateInstall, TheCommandLinkIsTheBinLinkToTheTreesProgram) {
  Prefix p;
  EXPECT_EQ(installed_tree::command_link(p.tree, "tervo"), p.link);
  EXPECT_EQ(installed_tree::command_link(p.tree, "other"), std::nullopt);
  // A link to another program, or a copy of the program, is not ours to switch.
  Prefix::write_tree(p.prefix / "lib" / "elsewhere", "1.10.0", "old");
  fs::remove(p.link);
  fs::create_symlink("../lib/elsewhere/tervo", p.link);
  EXPECT_EQ(installed_tree::command_link(p.tree, "tervo"), std::nullopt);
  fs::remove(p.link);
  fs::copy_file(p.tree / "tervo", p.link);
  EXPECT_EQ(installed_tree::command_link(p.tree, "tervo"), std::nullopt);
}

void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A folder beside the tree as an installation makes it: marked, holding
// part of a tree, last changed at `when`.
void staging_folder(const fs::path& folder, std::chrono::system_clock::time_point when) {
  fs::create_directories(folder / "lib");
  test::write_bytes(folder / "lib/part.txt", "part");
  ASSERT_TRUE(installed_tree::mark(folder));
  set_mtime(folder, when);
}

TEST(UpdateInstall, OnlyMarkedStagingThatNoInstallationUsesGoesAtStartAndBeforeAnInstall) {
  const auto started = std::chrono::system_clock::now() - std::chrono::minutes(10);
  const auto old = started - std::chrono::hours(5);
  for (const bool at_start : {true, false}) {
    SCOPED_TRACE(at_start ? "at start" : "before an install");
    Prefix p;
    const fs::path lib = p.prefix / "lib", bin = p.prefix / "bin";
    // An extraction killed half-way; one made after this start; one still
    // filled by an installation in another process, which holds it in use.
    staging_folder(lib / ".tervo-update-killed", old);
    staging_folder(lib / ".tervo-update-fresh", started + std::chrono::minutes(5));
    staging_folder(lib / ".tervo-update-running", old);
    const auto installing = installed_tree::lock_tree(lib / ".tervo-update-running", false);
    ASSERT_TRUE(installing);
    set_mtime(lib / ".tervo-update-running", old);
    // The user's own folders: one named like ours, one whose mark file says
    // something else, and one unrelated.
    fs::create_directories(lib / ".tervo-update-photos");
    test::write_bytes(lib / ".tervo-update-photos/holiday.jpg", "photo");
    set_mtime(lib / ".tervo-update-photos", old);
    fs::create_directories(lib / ".tervo-update-notes");
    test::write_bytes(lib / ".tervo-update-notes" / installed_tree::kMarkFile, "my notes");
    set_mtime(lib / ".tervo-update-notes", old);
    fs::create_directories(lib / ".unrelated");
    test::write_bytes(lib / ".unrelated/file", "keep");
    set_mtime(lib / ".unrelated", old);
    // Another user's.
    staging_folder(lib / ".tervo-update-foreign", old);
    const bool foreign = ::chown((lib / ".tervo-update-foreign").c_str(), 65534, 65534) == 0;
    if (!foreign)
      fs::remove_all(lib / ".tervo-update-foreign");
    else
      set_mtime(lib / ".tervo-update-foreign", old);
    // New links of switches killed before the rename.
    fs::create_symlink("../lib/tervo/tervo", bin / ".tervo-link-killed");
    set_mtime(bin / ".tervo-link-killed", old);
    fs::create_symlink("../lib/tervo/tervo", bin / ".tervo-link-running");
    set_mtime(bin / ".tervo-link-running", started + std::chrono::minutes(5));
    std::vector<std::string> kept = {".tervo-update-fresh",   ".tervo-update-notes", ".tervo-update-photos",
                                     ".tervo-update-running", ".unrelated",          "tervo"};
    if (foreign) kept.push_back(".tervo-update-foreign");
    if (at_start) {
      EXPECT_EQ(installed_tree::remove_stale(p.tree, p.link, started), 2u);
    } else {
      InstallOptions options = options_for(p, "1.11.0", true);
      options.stale_before = started;
      ASSERT_TRUE(install_tree(bytes_of(release_of("1.11.0")), p.tree, "tervo", options));
      // The old tree the exchange left, a staging folder of its own.
      for (const auto& name : p.names_in(lib)) {
        if (name.starts_with(installed_tree::kStagingPrefix) &&
            std::find(kept.begin(), kept.end(), name) == kept.end()) {
          EXPECT_TRUE(installed_tree::is_marked(lib / name)) << name;
          kept.push_back(name);
        }
      }
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(p.names_in(lib), kept);
    EXPECT_EQ(test::read_bytes(lib / ".tervo-update-photos/holiday.jpg"), "photo");
    EXPECT_EQ(p.names_in(bin), (std::vector<std::string>{".tervo-link-running", "tervo"}));
    EXPECT_EQ(p.runnable(), at_start ? "1.10.0" : "1.11.0");
  }
  // The tree the command link names stays, and so does the running one,
  // however old: a copy started from the first tree while the link names a
  // newer one removes neither.
  Prefix p;
  const fs::path lib = p.prefix / "lib";
  Prefix::write_tree(lib / ".tervo-update-live", "1.11.0", "new");
  ASSERT_TRUE(installed_tree::mark(lib / ".tervo-update-live"));
  set_mtime(lib / ".tervo-update-live", old);
  set_mtime(p.tree, old);
  fs::remove(p.link);
  fs::create_symlink("../lib/.tervo-update-live/tervo", p.link);
  EXPECT_EQ(installed_tree::remove_stale(p.tree, p.link, started), 0u);
  EXPECT_EQ(installed_tree::remove_stale(lib / ".tervo-update-live", p.link, started), 1u);
  EXPECT_EQ(p.names_in(lib), (std::vector<std::string>{".tervo-update-live"}));
  EXPECT_EQ(p.runnable(), "1.11.0");
}

// Another session's copy still runs from the tree an update replaced: its
// tree stays, program and helpers whole, until that copy ends; the next
// start after that removes it.
TEST(UpdateInstall, ATreeARunningCopyUsesStaysUntilItEnds) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "no exchange");
    Prefix p;
    const fs::path first = p.tree;
    auto other_session = installed_tree::lock_tree(first, false);
    ASSERT_TRUE(other_session);
    ASSERT_TRUE(install_tree(bytes_of(release_of("1.11.0")), first, "tervo", options_for(p, "1.11.0", exchange)));
    ASSERT_EQ(p.runnable(), "1.11.0");
    // The old tree: at its own place where the link was switched, in the
    // staging folder where the trees were exchanged.
    fs::path old_tree = first;
    for (const auto& name : p.names_in(p.prefix / "lib")) {
      const fs::path path = p.prefix / "lib" / name;
      if (path != p.live_tree() && fs::exists(path / "lib/old.txt")) old_tree = path;
    }
    ASSERT_TRUE(fs::exists(old_tree / "lib/old.txt"));
    const auto later = std::chrono::system_clock::now() + std::chrono::minutes(1);
    p.start_new_version(later);
    EXPECT_TRUE(fs::exists(old_tree / "lib/old.txt")) << "removed while a copy runs from it";
    EXPECT_EQ(test::read_bytes(old_tree / "tervo"), Prefix::script("1.10.0"));
    // While the sweep removes a tree, a copy starting from it finds it taken.
    other_session.reset();
    {
      const auto sweeping = installed_tree::lock_tree(old_tree, true);
      ASSERT_TRUE(sweeping);
      EXPECT_FALSE(installed_tree::lock_tree(old_tree, false));
    }
    p.start_new_version(later);
    EXPECT_FALSE(fs::exists(old_tree));
    EXPECT_EQ(p.names_in(p.prefix / "lib"), (std::vector<std::string>{p.live_tree().filename().string()}));
    EXPECT_EQ(p.runnable(), "1.11.0");
  }
}

}  // namespace
}  // namespace tervo::update_install
