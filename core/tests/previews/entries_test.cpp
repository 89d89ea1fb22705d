/*
 * Checks how a copied path is turned into the facts a preview shows. inspect_entry looks at the
 * path's status, compares it with the recorded identity and the start-up disk, and opens the file
 * when the flags and probes allow it. The bytes read become a text excerpt or leave the entry a
 * plain file. preview_with does this for a list of paths on a gated worker, and collect gathers
 * the results within a time budget. Probes replace the system's answers, so refusals, foreign
 * volumes and swapped files can be staged.
 */
#include "core/src/previews/entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/files/volume_kind.h"
#include "core/src/previews/file_checks.h"
#include "core/src/previews/identities.h"
#include "core/tests/support/database_fixtures.h"

namespace tervo::file_preview {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::write_bytes;

TEST(SniffExcerpt, TextIsKeptAndACutTextEndsAtALineOrASpace) {
  struct Case {
    std::string bytes;
    // True when the read stopped before the end of the file. A broken last character is then
    // excused and the text ends at a line or space. Otherwise the bytes are taken as complete.
    bool cut;
    std::optional<std::string> excerpt;
  };
  const std::vector<Case> cases = {
      {"hello", false, "hello"},
      {"", false, ""},
      {"\xEF\xBB\xBFhi", false, "hi"},
      {std::string("a\0b", 3), false, std::nullopt},
      {"caf\xC3", false, std::nullopt},  // cut short, but the file ended there
      {"\xFFxyz", false, std::nullopt},
      {"line one\nline two and", true, "line one\n"},
      {"one two three", true, "one two"},
      {" word", true, ""},
      {"nowhitespace", true, std::nullopt},
      {"", true, std::nullopt},
      {"ab\ncd \xE2\x82", true, "ab\n"},   // a character cut by the read's end
      {"ab cd \xC0", true, std::nullopt},  // a byte that starts nothing
      {"ab \xFF cd \xE2\x82", true, std::nullopt},
      {"a\xE3\x80\x80z", true, "a"},  // an ideographic space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_excerpt(c.bytes, c.cut), c.excerpt) << testing::PrintToString(c.bytes) << " cut=" << c.cut;
  }
}

TEST(EntryName, PlainNamesOrTheWholePath) {
  EXPECT_EQ(entry_name("/home/u/notes.txt"), "notes.txt");
  EXPECT_EQ(entry_name("/"), "/");
  // ".." names no entry of its own, so the whole path is shown.
  EXPECT_EQ(entry_name("/home/u/.."), "/home/u/..");
  // The invalid byte is shown as the replacement character, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(entry_name("/home/u/bad\xFF.txt"), "bad\xEF\xBF\xBD.txt");
}

TEST(ClipEntities, EntitiesRunningPastTheExcerptAreCutThere) {
  auto entity = [](std::size_t start, std::string value, std::optional<std::size_t> prefix_end = std::nullopt) {
    // The range spans 10 bytes whatever the value, so the test values are 10 bytes long to match
    // it.
    engine::Entity e{engine::EntityType::Url, std::move(value), {start, start + 10}, std::nullopt};
    if (prefix_end) e.attributes = engine::EntityAttributes{.prefix_end = prefix_end};
    return e;
  };
  // An excerpt of 20 bytes: one entity inside, one 4 bytes before the end,
  // one whose cut falls inside a character, one starting at the end.
  auto clipped = clip_entities({entity(2, "0123456789"), entity(16, "abcdefghij", 8),
                                entity(14,
                                       "ab\xC3\xA9"
                                       "cdefgh"),
                                entity(20, "zzzzzzzzzz")},
                               20);
  // The entity starting at 20 has no byte inside the excerpt and is dropped.
  ASSERT_EQ(clipped.size(), 3u);
  EXPECT_EQ(clipped[0].value, "0123456789");
  EXPECT_EQ(clipped[0].position.end, 12u);
  // The range 16 to 26 has 20 - 16 = 4 bytes inside the excerpt, so both the value and the end are
  // cut there.
  EXPECT_EQ(clipped[1].value, "abcd");
  EXPECT_EQ(clipped[1].position.end, 20u);
  // The prefix end of 8 would lie beyond the shortened value, so it is lowered to 4.
  EXPECT_EQ(clipped[1].attributes->prefix_end, 4u);
  // Starting at 14 leaves 6 bytes: "ab", the two-byte é and "cd".
  EXPECT_EQ(clipped[2].value,
            "ab\xC3\xA9"
            "cd");
  clipped = clip_entities({entity(17,
                                  "x\xE2\x82\xAC"
                                  "yyyyyy")},
                          20);
  ASSERT_EQ(clipped.size(), 1u);
  // Starting at 17 leaves 3 bytes, but after "x" they would hold two of the euro sign's three, so
  // the cut moves back to 1.
  EXPECT_EQ(clipped[0].value, "x");  // three bytes would split the euro sign
}

// Files in a temporary folder taken as the startup disk, each with the
// identity recorded when it was copied.
class LookAt : public ::testing::Test {
 protected:
  // Starts from the real probes and replaces the two volume questions. The lambdas read the
  // members when asked, so a test can change `local` or `whole_volume` later without building new
  // probes.
  LookAt() {
    probes = EntryProbes::system();
    probes.on_local_volume = [this](const fs::path&) { return local; };
    probes.copy_grants_whole_volume = [this](const fs::path&) { return whole_volume; };
    // Takes the temporary folder's device as the start-up disk, so the tests don't depend on where
    // that folder lies.
    startup = test::file_status(dir.path()).st_dev;
  }
  std::string file(const std::string& name, const std::string& bytes) {
    write_bytes(dir / name, bytes);
    return (dir / name).string();
  }
  // Uses the inode the path has now, so a file looked at right away counts as unchanged.
  static std::optional<FileIdentity> identity(const std::string& path) {
    return FileIdentity{static_cast<std::uint64_t>(test::file_status(path).st_ino)};
  }
  Inspected look(const std::string& path, LookFlags flags) {
    return inspect_entry(path, identity(path), startup, flags, probes);
  }
  // Device and inode together, as a look reports them for a file it has opened.
  static LiveIdentity live_of(const std::string& path) {
    const auto status = test::file_status(path);
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  }

  test::TempDir dir;
  EntryProbes probes;
  std::optional<std::uint64_t> startup;
  bool local = true;
  bool whole_volume = false;
  // Stands for an item with one path, whose text may be excerpted.
  static constexpr LookFlags kSingle{.single = true};
  // Leaves the flags at their defaults, as for an item with several paths.
  static constexpr LookFlags kSeveral{};
  static constexpr LookFlags kLoadOne{.single = true, .loaded = true};
};

TEST_F(LookAt, ATextFileOfOneItemIsExcerptedAndOthersAreSized) {
  const auto notes = file("notes.txt", "0123456789");
  // The fields of Text are the excerpt, the look-ahead, the full size and whether the text was
  // cut. The live identity is filled in because the file was opened.
  EXPECT_EQ(look(notes, kSingle), (Inspected{facts::Text{"0123456789", "", 10, false}, live_of(notes)}));
  // In an item of several paths nothing is opened.
  EXPECT_EQ(look(notes, kSeveral), (Inspected{facts::File{10}, std::nullopt}));
  const auto photo = file("Photo.PNG", std::string("\x89PNG", 4));
  const auto version = picture_version(test::file_status(photo));
  // The version comes from the status alone, so the picture needs no opening and has no live
  // identity.
  EXPECT_EQ(look(photo, kSeveral), (Inspected{facts::Picture{*version, 4}, std::nullopt}));
  // Rendered documents are pictures, never excerpts.
  const auto page = file("page.html", "<p>hello</p>");
  EXPECT_TRUE(std::holds_alternative<facts::Picture>(look(page, kSingle).facts));
  // A binary file is a file; a BOM is not part of the excerpt.
  const auto blob = file("data.bin", std::string("ab\0cd", 5));
  // The zero byte rules out text. The live identity is still there, since the file had to be
  // opened to find that out.
  EXPECT_EQ(look(blob, kSingle), (Inspected{facts::File{5}, live_of(blob)}));
  const auto bom = file("bom.txt", "\xEF\xBB\xBFhi");
  // The size counts the whole file, 3 bytes of mark and 2 of text, although the excerpt leaves the
  // mark out.
  EXPECT_EQ(look(bom, kSingle).facts, EntryFacts(facts::Text{"hi", "", 5, false}));
}

TEST_F(LookAt, ADocumentNothingHereDrawsShowsTheTextItHolds) {
  // The desktop draws PDF and SVG, and has no thumbnailer for the rest.
  probes.draws_picture = [](const fs::path& path) { return path.extension() == ".pdf" || path.extension() == ".svg"; };
  struct Case {
    const char* name;
    std::string bytes;
    // Whether the look should give text. It is false for the two types the probe claims to draw.
    bool text;
  };
  const std::vector<Case> cases{
      {"page.html", "<p>hello</p>", true}, {"Page.XHTML", "<html/>", true},
      {"letter.rtf", "{\\rtf1 hi}", true}, {"figure.eps", "%!PS-Adobe-3.0 EPSF-3.0\n", true},
      {"drawing.svg", "<svg/>", false},    {"paper.pdf", "%PDF-1.4\n", false},
  };
  for (const auto& c : cases) {
    const auto path = file(c.name, c.bytes);
    const auto seen = look(path, kSingle);
    if (c.text) {
      // Markup is shown as it stands in the file, without being rendered or stripped.
      EXPECT_EQ(seen, (Inspected{facts::Text{c.bytes, "", c.bytes.size(), false}, live_of(path)})) << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<facts::Picture>(seen.facts)) << c.name;
    }
    // One of several files is never opened: a picture is asked for as before.
    EXPECT_TRUE(std::holds_alternative<facts::Picture>(look(path, kSeveral).facts)) << c.name;
  }
  // Undrawn and not text: a file with its picture reference, as before.
  const auto archive = file("saved.webarchive", std::string("bplist00\0\1", 10));
  EXPECT_TRUE(std::holds_alternative<facts::Picture>(look(archive, kSingle).facts));
}

TEST_F(LookAt, LongFilesAreCutAfterTheirLastLineWithinTheExcerpt) {
  // With its newline a line is 100 bytes, which keeps the sums below simple.
  const std::string line(99, 'a');
  std::string exact(kExcerptCap, 'b');
  // A file of exactly the cap fits whole, so it isn't cut even though it has no line end.
  EXPECT_EQ(std::get<facts::Text>(look(file("exact.txt", exact), kSingle).facts).cut, false);

  std::string longer;
  while (longer.size() <= kExcerptCap + 500) longer += line + "\n";
  const auto cut = std::get<facts::Text>(look(file("long.txt", longer), kSingle).facts);
  EXPECT_TRUE(cut.cut);
  // Integer division gives the number of whole 100-byte lines under the cap, so the excerpt ends
  // with the last complete one.
  EXPECT_EQ(cut.excerpt.size(), kExcerptCap / 100 * 100);
  EXPECT_TRUE(cut.excerpt.ends_with("a\n"));
  // The look-ahead begins where the excerpt stops. Together they are the head of the file up to
  // the read cap, with nothing lost or repeated between them.
  EXPECT_EQ(cut.excerpt + cut.look_ahead, longer.substr(0, std::min(longer.size(), kPreviewReadCap)));
  EXPECT_EQ(cut.size, longer.size());

  // No line and no space in the excerpt: no text at all.
  const auto solid = file("solid.txt", std::string(kExcerptCap + 10, 'x'));
  // Cutting at the cap would split a word, so the entry falls back to a plain file with its size.
  EXPECT_EQ(look(solid, kSingle).facts, EntryFacts(facts::File{kExcerptCap + 10}));
}

TEST_F(LookAt, PicturesStopAtThirtyTwoMebibytes) {
  // The cap itself still counts as a picture. One byte more does not.
  for (const auto& [size, pictured] : {std::pair{kPictureCap, true}, std::pair{kPictureCap + 1, false}}) {
    const auto path = (dir / "big.PNG").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Sets the size without writing the data, so a file of this length costs next to nothing.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    const auto facts = look(path, kSeveral).facts;
    EXPECT_EQ(std::holds_alternative<facts::Picture>(facts), pictured) << size;
    // A huge text file of one item is read only for its head.
    const auto single = look(path, kSingle);
    EXPECT_EQ(std::holds_alternative<facts::Picture>(single.facts), pictured) << size;
  }
}

TEST_F(LookAt, EveryOtherStateOfAPathHasItsFacts) {
  const auto notes = file("notes.txt", "hello");
  ::mkfifo((dir / "pipe.txt").c_str(), 0600);
  // The pipe made above has no writer. An ordinary blocking open for reading would wait for one
  // and hang the test, even for a Load.
  fs::create_directory(dir / "folder");
  const auto pipe = (dir / "pipe.txt").string();
  const auto folder = (dir / "folder").string();
  const auto gone = (dir / "gone.txt").string();
  // An item whose identity was not recorded when it was copied.
  std::optional<FileIdentity> none;
  struct Case {
    const char* what;
    Inspected got;
    EntryFacts want;
  };
  // The number in the facts is the size of "hello", 5, so these states still report a size without
  // any text. Inode 1 stands for a file other than the recorded one, and a device one above the
  // start-up disk for another disk. A path below a regular file counts as missing, not as an
  // error.
  const std::vector<Case> cases = {
      {"missing", inspect_entry(gone, none, startup, kSingle, probes), facts::Missing{}},
      {"below a file", inspect_entry(notes + "/x", none, startup, kSingle, probes), facts::Missing{}},
      {"folder", inspect_entry(folder, identity(folder), startup, kSingle, probes), facts::Folder{}},
      {"named pipe", inspect_entry(pipe, identity(pipe), startup, kLoadOne, probes), facts::Unreadable{}},
      {"no identity recorded", inspect_entry(notes, none, startup, kSingle, probes), facts::Changed{5}},
      {"another inode", inspect_entry(notes, FileIdentity{1}, startup, kSingle, probes), facts::Changed{5}},
      {"startup disk unknown", inspect_entry(notes, identity(notes), std::nullopt, kSingle, probes), facts::Changed{5}},
      {"another disk", inspect_entry(notes, identity(notes), *startup + 1, kSingle, probes), facts::NotLocal{5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.facts, c.want) << c.what;
    // None of these paths was opened for its content, so none has a live identity.
    EXPECT_FALSE(c.got.live.has_value()) << c.what;
  }
  local = false;
  // No size is given here, unlike the other-disk case above with its 5. The Load that follows
  // reads the text despite this answer, the missing identity and the foreign disk.
  EXPECT_EQ(look(notes, kSingle).facts, EntryFacts(facts::NotLocal{}));
  // A Load reads what the plain look would not.
  EXPECT_EQ(inspect_entry(notes, none, *startup + 1, kLoadOne, probes).facts,
            EntryFacts(facts::Text{"hello", "", 5, false}));
}

TEST_F(LookAt, OpeningTroubleAndAFileSwappedBeforeItWasOpened) {
  const auto notes = file("notes.txt", "hello");
  auto refusing = [&](int error) {
    EntryProbes p = probes;
    // The open fails while the status still works, which is why the results know the size.
    p.open_file = [error](const fs::path&) -> std::expected<int, int> { return std::unexpected(error); };
    return inspect_entry(notes, identity(notes), startup, kSingle, p).facts;
  };
  // The two errors are told apart: EPERM is reported as denied, while EACCES leaves a plain file.
  EXPECT_EQ(refusing(EPERM), EntryFacts(facts::Denied{5}));
  EXPECT_EQ(refusing(EACCES), EntryFacts(facts::File{5}));

  EntryProbes dataless = probes;
  dataless.is_dataless = [](const struct stat&) { return true; };
  // Even a Load does not read such a file: it stays a plain file with its size.
  EXPECT_EQ(inspect_entry(notes, identity(notes), startup, kLoadOne, dataless).facts, EntryFacts(facts::File{5}));

  // Another file takes the path between the status and the open.
  const auto recorded = identity(notes);
  EntryProbes swapping = probes;
  // Runs after the status has been taken. The rename puts a new inode at the path, so what gets
  // opened is not the file that was checked.
  swapping.open_file = [&](const fs::path& path) {
    write_bytes(dir / "other.txt", "other text");
    fs::rename(dir / "other.txt", path);
    return open_file(path);
  };
  // The size is 10, that of "other text", so it comes from the opened file and not from the
  // earlier status with its 5. Without a second check on the open file, the other file's text
  // would appear in this item.
  EXPECT_EQ(inspect_entry(notes, recorded, startup, kSingle, swapping).facts, EntryFacts(facts::Changed{10}));
}

TEST_F(LookAt, AMarkedCopyOffTheStartupDiskReadsWhereItsVolumeIsGrantedWhole) {
  const auto notes = file("notes.txt", "hello");
  fs::create_symlink(notes, dir / "link.txt");
  const auto link = (dir / "link.txt").string();
  // One more than the real device, so the same file seems to lie on another disk.
  const std::optional<std::uint64_t> elsewhere = *startup + 1;
  const LookFlags marked{.single = true, .marked = true};
  // The mark alone does not open the file: its volume must also be granted whole.
  EXPECT_EQ(inspect_entry(notes, std::nullopt, elsewhere, marked, probes).facts, EntryFacts(facts::NotLocal{5}));
  whole_volume = true;
  // With both in place the text is read although no identity was recorded.
  EXPECT_EQ(inspect_entry(notes, std::nullopt, elsewhere, marked, probes),
            (Inspected{facts::Text{"hello", "", 5, false}, live_of(notes)}));
  // Not for a path that is itself a link, nor for an unmarked item.
  EXPECT_EQ(inspect_entry(link, std::nullopt, elsewhere, marked, probes).facts, EntryFacts(facts::NotLocal{5}));
  EXPECT_EQ(inspect_entry(notes, std::nullopt, elsewhere, kSingle, probes).facts, EntryFacts(facts::NotLocal{5}));
}

TEST_F(LookAt, ResultsComeInOrderWithinTheBudget) {
  // Neither path has a recorded identity. The loaded flag below lets them be read all the same.
  const std::vector<PreviewPath> paths = {{file("a.txt", "a"), std::nullopt}, {file("b.png", "b"), std::nullopt}};
  auto collected = collect(preview_with(paths, {.loaded = true}, probes, startup), test::kPatience);
  EXPECT_EQ(collected.outcome, "done");
  ASSERT_EQ(collected.results.size(), 2u);
  // A text file stays a plain file here, because the item has two paths and the single flag is not
  // set.
  EXPECT_EQ(collected.results[0]->facts, EntryFacts(facts::File{1}));
  EXPECT_EQ(collected.results[1]->live, live_of(paths[1].path));

  // A full gate answers at once with no results.
  WorkerGate full{"tervo-test-full", 0};
  // A gate with no places refuses any job.
  collected = collect(preview_with(paths, {}, probes, startup, full), test::kPatience);
  EXPECT_EQ(collected.outcome, "saturated");
  // The results keep one empty place per path, so a caller can still index them by path.
  EXPECT_EQ(collected.results, (std::vector<std::optional<Inspected>>(2)));
}

TEST_F(LookAt, AStalledPathCostsTheBudgetAndTheWorkerEndsOnItsOwn) {
  auto release = std::make_shared<std::latch>(1);
  EntryProbes stalled = probes;
  // Blocks the first path at the volume question, as an unresponsive mount would. The lambda holds
  // its own share of the latch, so the worker can wait on it after the caller has given up.
  stalled.on_local_volume = [release](const fs::path&) {
    release->wait();
    return true;
  };
  WorkerGate gate{"tervo-test-slow", 1};
  const std::vector<PreviewPath> paths(3, PreviewPath{file("a.txt", "a"), std::nullopt});
  auto collected = collect(preview_with(paths, {}, stalled, startup, gate), 50ms);
  EXPECT_EQ(collected.outcome, "timed-out");
  EXPECT_EQ(collected.results, (std::vector<std::optional<Inspected>>(3)));
  // The caller stopped waiting, but the blocked thread still exists and keeps its place. Repeated
  // stalls therefore fill the gate instead of piling up threads.
  EXPECT_EQ(gate.in_flight.load(), 1u);
  release->count_down();
  // Nobody listens any more: the worker stops after its current path.
  for (const auto until = std::chrono::steady_clock::now() + test::kPatience;
       gate.in_flight.load() != 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(gate.in_flight.load(), 0u);
}

// A file on a tmpfs (another file system than the one holding "/") is on
// the start-up disk: it gets an identity when copied and previews its text.
TEST(StartupDisk, ACopiedFileOnATmpfsPreviewsItsText) {
  const fs::path shm = "/dev/shm";
  struct stat root {
  }, folder{};
  // The test needs a writable folder on a device other than that of "/", and is skipped where
  // there is none.
  if (::stat("/", &root) != 0 || ::stat(shm.c_str(), &folder) != 0 || root.st_dev == folder.st_dev ||
      ::access(shm.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no writable tmpfs apart from the root file system";
  // Not const, because mkdtemp replaces the X's in this buffer with the real name.
  std::string folder_name = (shm / "tervo-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder_name.data()), nullptr);
  struct Remove {
    fs::path folder;
    // Runs on an early return from a failed ASSERT too, so the folder doesn't stay behind in
    // shared memory.
    ~Remove() { fs::remove_all(folder); }
  } remove{folder_name};
  const auto path = (remove.folder / "notes.txt").string();
  write_bytes(path, "on a tmpfs");
  IdentityProbes probes;
  probes.startup_device = startup_device();
  probes.on_local_volume = [](const fs::path& p) { return volume_kind::on_local_volume(p); };
  probes.copied_identity = &copied_identity;
  // The identity must come from the real copy-time check, so that copying and looking are shown to
  // agree on what the start-up disk is.
  const auto identity = identity_of(path, probes);
  ASSERT_TRUE(identity);
  EXPECT_EQ(inspect_entry(path, identity, startup_device(), LookFlags{.single = true}, EntryProbes::system()).facts,
            EntryFacts(facts::Text{"on a tmpfs", "", 10, false}));
}

TEST(StatFilePreview, ARegularFileGivesItsSizeAndOtherPathsTheirFacts) {
  test::TempDir dir;
  write_bytes(dir / "shot.png", "12345");
  auto size = collect(stat_file_preview_with((dir / "shot.png").string()), test::kPatience);
  EXPECT_EQ(size.outcome, "done");
  // A picture by name is reported as a plain file with its size, since this look gives the status
  // and no picture facts.
  EXPECT_EQ(size.results[0], EntryFacts(facts::File{5}));
  EXPECT_EQ(collect(stat_file_preview_with(dir.path().string()), test::kPatience).results[0],
            EntryFacts(facts::Folder{}));
  EXPECT_EQ(collect(stat_file_preview_with((dir / "gone.png").string()), test::kPatience).results[0],
            EntryFacts(facts::Missing{}));
}

}  // namespace
}  // namespace tervo::file_preview
