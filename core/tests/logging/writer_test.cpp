/*
 * Drives the rotating log writer on real temporary folders with a clock that stands still until a
 * test moves it, so time windows and midnights can be hit to the millisecond. A line passed to
 * write may be appended, held back as a repeat or dropped at a size cap, and it may first cause
 * main.log to be archived under a dated name. The tests then compare file names, contents and the
 * writer's own counters. Lines carry a 24-character timestamp that the repeat check skips, so a
 * test that needs separate lines must vary the text after it.
 */
#include "core/src/logging/writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/logging/format.h"
#include "core/tests/logging/log_test_support.h"

namespace tervo::logging::writer {
namespace {

namespace fs = std::filesystem;
using testing::ManualClock;
using testing::read_file;
using testing::read_lines;
using testing::TempDir;

constexpr std::int64_t kDay = 86'400'000;
// 2026-03-10T12:00:00.000Z
constexpr std::int64_t kNoon = 1773144000000;
// Half a day before noon is 1773100800000, a whole multiple of kDay, so one millisecond less falls
// on the previous date.
constexpr std::int64_t kMidnight = kNoon - kDay / 2;  // 2026-03-10T00:00:00.000Z

// Ends in a newline because the result is handed to write. Tests that compare it with read_lines
// must cut that newline off or add one to the other side.
std::string line_at(std::int64_t ms, std::string_view body) {
  return format::timestamp_at(ms) + "  INFO   x          " + std::string(body) + "\n";
}

// Has no newline, as it is compared with lines read back. The timestamp is the moment the marker
// is written, not that of the first copy.
std::string marker_at(std::int64_t ms, std::string_view body, std::uint32_t count) {
  return format::timestamp_at(ms) + "  INFO   x          " + std::string(body) + " repeated=" + std::to_string(count);
}

void set_mtime(const fs::path& path, std::int64_t ms) {
  timespec times[2];
  // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns. Access
  // and modification time get the same value.
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A set, because directory_iterator returns entries in no particular order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class WriterTest : public ::testing::Test {
 protected:
  RotatingWriter open_writer() {
    auto w = RotatingWriter::open(dir.path(), clock.clock());
    // EXPECT instead of ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(w.has_value());
    return std::move(*w);
  }
  // Writes `body` stamped with the clock's time.
  void put(RotatingWriter& w, std::string_view body) {
    const auto line = line_at(clock.now(), body);
    auto r = w.write(line);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // write reports the full length even for a line it held back as a repeat, so the result does
    // not tell whether anything reached the file.
    EXPECT_EQ(*r, line.size());
  }
  std::vector<std::string> active_lines() const { return read_lines(dir.path() / "main.log"); }

  TempDir dir;
  ManualClock clock{kNoon};
};

TEST(WriterDates, Ymd) {
  EXPECT_EQ(ymd(0), "1970-01-01");
  EXPECT_EQ(ymd(kNoon), "2026-03-10");
  EXPECT_EQ(ymd(kMidnight - 1), "2026-03-09");
  EXPECT_EQ(ymd(kMidnight), "2026-03-10");
}

TEST_F(WriterTest, RepeatsWithinTwoSecondsBecomeOneMarker) {
  auto w = open_writer();
  const auto t0 = clock.now();
  put(w, "a.event k=1");
  clock.advance(100);
  put(w, "a.event k=1");
  clock.advance(100);
  put(w, "a.event k=1");
  clock.advance(2500);
  put(w, "b.event");
  // The copies at 100 and 200 ms are held back. The run closes when b.event arrives at 2700 ms, so
  // its marker says 2, bears that later time and stands before the new line.
  EXPECT_EQ(active_lines(), (std::vector<std::string>{
                                line_at(t0, "a.event k=1").substr(0, line_at(t0, "a.event k=1").size() - 1),
                                marker_at(clock.now(), "a.event k=1", 2),
                                line_at(clock.now(), "b.event").substr(0, line_at(clock.now(), "b.event").size() - 1),
                            }));
}

TEST_F(WriterTest, RepeatWindowIsTwoThousandWholeMilliseconds) {
  auto w = open_writer();
  put(w, "same");
  clock.advance(2000);  // not more than the window: suppressed
  put(w, "same");
  EXPECT_EQ(active_lines().size(), 1u);
  clock.advance(2001);  // the run expires with one copy reported, the line starts a new run
  put(w, "same");
  // The three lines are the first copy, the marker for the one held back and the copy that opens
  // the new run.
  const auto lines = active_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], marker_at(clock.now(), "same", 1));
  EXPECT_EQ(lines[2] + "\n", line_at(clock.now(), "same"));

  // A run that suppressed nothing closes silently.
  clock.advance(5000);
  put(w, "same");
  EXPECT_EQ(active_lines().size(), 4u);
}

TEST_F(WriterTest, EveryHundredthCopyIsReportedAtOnce) {
  auto w = open_writer();
  for (int i = 0; i < 101; ++i) {
    put(w, "burst");
    clock.advance(1);
  }
  auto lines = active_lines();
  ASSERT_EQ(lines.size(), 2u);
  // The first copy is written and the next 100 are counted, so the marker falls on the last pass
  // of the loop. The clock moved once more after that, hence the minus 1.
  EXPECT_EQ(lines[1], marker_at(clock.now() - 1, "burst", 100));

  // Cumulative counts: 250 suppressed copies give 100, 200 and 250 on close.
  for (int i = 0; i < 150; ++i) {
    put(w, "burst");
    clock.advance(1);
  }
  clock.advance(3000);
  put(w, "after");
  lines = active_lines();
  // In order: the line itself, 100, 200, the closing 250 and "after".
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[2].ends_with(" repeated=200"));
  EXPECT_EQ(lines[3], marker_at(clock.now(), "burst", 250));
  EXPECT_TRUE(lines[4].ends_with("after"));
}

// The marker for 100 has already reported every held-back copy, so closing the run has nothing
// left to tell.
TEST_F(WriterTest, ExactHundredsAddNoMarkerOnClose) {
  auto w = open_writer();
  for (int i = 0; i < 101; ++i) put(w, "burst");
  clock.advance(2500);
  put(w, "next");
  const auto lines = active_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].ends_with(" repeated=100"));
  EXPECT_TRUE(lines[2].ends_with("next"));
}

TEST_F(WriterTest, FifthDistinctLineEvictsTheRunSeenLongestAgo) {
  auto w = open_writer();
  const auto t0 = clock.now();
  put(w, "A");
  clock.advance(1);
  put(w, "A");  // A: one copy suppressed, last seen t0+1
  clock.advance(1);
  put(w, "B");
  clock.advance(1);
  put(w, "C");
  clock.advance(1);
  put(w, "D");
  clock.advance(1);
  put(w, "E");  // evicts A, reporting its copy first
  const auto lines = active_lines();
  ASSERT_EQ(lines.size(), 6u);
  // A, B, C and D take the first four lines, and the marker comes just before E, stamped with E's
  // time.
  EXPECT_EQ(lines[4], marker_at(t0 + 5, "A", 1));
  EXPECT_TRUE(lines[5].ends_with("E"));
  ASSERT_EQ(w.runs().size(), 4u);
  // A run keeps its line without the 24 timestamp characters but with the newline.
  EXPECT_EQ(w.runs().front().line, std::string(line_at(0, "B")).substr(24));

  // A refreshed run survives; on equal times the front run goes.
  clock.advance(1);
  put(w, "C");  // C copy, last seen now
  put(w, "F");  // B (seen longest ago) evicted without a marker
  put(w, "G");  // D evicted (D and E both older than C; D nearer the front)
  // Six lines from before plus F and G; the copy of C is held back, and neither B nor D had copies
  // to report.
  EXPECT_EQ(active_lines().size(), 8u);
  std::vector<std::string> held;
  // The last character is the newline, so the letter of the body is the one before it.
  for (const auto& r : w.runs()) held.push_back(r.line.substr(r.line.size() - 2, 1));
  // Runs stay in the order they were opened: the new copy of C saved it from eviction but did not
  // move it behind E.
  EXPECT_EQ(held, (std::vector<std::string>{"C", "E", "F", "G"}));
}

TEST_F(WriterTest, OnlyTheTimestampIsIgnoredWhenComparing) {
  auto w = open_writer();
  // The clock stands still in this test; the stamp is varied in the text alone.
  ASSERT_TRUE(w.write(line_at(clock.now(), "x.y k=1")).has_value());
  ASSERT_TRUE(w.write(line_at(clock.now() + 7, "x.y k=1")).has_value());  // another stamp, same line
  ASSERT_TRUE(w.write(line_at(clock.now(), "x.y k=2")).has_value());      // differs after the stamp
  EXPECT_EQ(active_lines().size(), 2u);
  // Lines shorter than a timestamp are compared whole; an empty line does nothing.
  ASSERT_TRUE(w.write("short\n").has_value());
  // Accepted without an error but not written again, so these two calls add one line.
  ASSERT_TRUE(w.write("short\n").has_value());
  EXPECT_EQ(w.write("").value(), 0u);
  EXPECT_EQ(active_lines().size(), 3u);
}

TEST_F(WriterTest, NewUtcDateArchivesAndSweeps) {
  clock.set(kMidnight + kDay - 1000);                                // 2026-03-10T23:59:59.000Z
  testing::write_file(dir.path() / "main-2026-03-04.log", "old\n");  // 7 days before the new date
  testing::write_file(dir.path() / "main-2026-03-05.log", "kept\n");
  // Opening also sweeps old archives. At this time the limit is 2026-03-03T23:59:59, so the file
  // of the 4th survives for now.
  auto w = open_writer();
  put(w, "late");
  EXPECT_EQ(names_in(dir.path()).count("main-2026-03-04.log"), 1u);  // not yet 7 days old at open

  clock.set(kMidnight + kDay + 500);  // 2026-03-11T00:00:00.500Z
  // The date change is noticed by this write, which archives main.log before it appends. The limit
  // is now half a second past midnight of the 4th, so that archive goes and the one of the 5th
  // stays.
  put(w, "early");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"main.log", "main-2026-03-10.log", "main-2026-03-05.log"}));
  EXPECT_TRUE(read_file(dir.path() / "main-2026-03-10.log").find("late") != std::string::npos);
  EXPECT_EQ(active_lines().size(), 1u);
  EXPECT_TRUE(active_lines()[0].ends_with("early"));
  EXPECT_EQ(w.current_date(), "2026-03-11");
  EXPECT_EQ(testing::mode_of(dir.path() / "main.log"), 0600u);
}

TEST_F(WriterTest, DateRotationTakesTheNextFreeName) {
  auto w = open_writer();
  // Both names are taken after the writer was opened, so the search for a free name has to look at
  // the folder at the time of rotation.
  testing::write_file(dir.path() / "main-2026-03-10.log", "x\n");
  testing::write_file(dir.path() / "main-2026-03-10.0.log", "x\n");
  put(w, "one");
  clock.advance(kDay);
  put(w, "two");
  EXPECT_EQ(names_in(dir.path()).count("main-2026-03-10.1.log"), 1u);
  EXPECT_TRUE(read_file(dir.path() / "main-2026-03-10.1.log").find("one") != std::string::npos);
}

// Any change of date rotates, not just a step forward. The archive is named after the date the
// writer held until then, the 10th, and the writer goes on with the 9th.
TEST_F(WriterTest, ClockSetBackRotatesUnderTheCurrentDate) {
  auto w = open_writer();
  put(w, "today");
  clock.advance(-kDay);
  put(w, "yesterday");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"main.log", "main-2026-03-10.log"}));
  EXPECT_EQ(w.current_date(), "2026-03-09");
}

TEST_F(WriterTest, SizeRotation) {
  auto w = open_writer();
  const std::string mib(1024 * 1024 - 1, 'x');
  // Five lines of exactly 1 MiB fill the file to the limit without passing it.
  for (int i = 0; i < 5; ++i) {
    // 24 zeros stand in for the timestamp, then 1048550 times x, one digit and the newline,
    // together 1048576 bytes. The digit makes the lines differ; equal ones would be held back as
    // repeats.
    const auto line = std::string(24, '0') + mib.substr(25) + std::to_string(i) + "\n";
    ASSERT_EQ(line.size(), 1024u * 1024u);
    ASSERT_TRUE(w.write(line).has_value());
  }
  // Reaching the limit exactly does not rotate; the next line that would pass it does.
  EXPECT_EQ(w.bytes_written(), kMaxFileBytes);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"main.log"}));

  put(w, "over");  // would pass 5 MiB
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"main.log", "main-2026-03-10.log"}));
  EXPECT_EQ(active_lines().size(), 1u);

  // A single line over the limit goes whole into an empty file, then later ones rotate.
  clock.advance(1);
  // The writer can be moved while its file is open, and the new object carries on with the same
  // log.
  RotatingWriter fresh = std::move(w);
  // Archives the file that holds "over" and leaves an empty main.log for the oversized line.
  ASSERT_TRUE(fresh.rotate("2026-03-10").has_value());
  EXPECT_EQ(fresh.bytes_written(), 0u);
  const std::string huge = std::string(24, '0') + std::string(kMaxFileBytes + 10, 'y') + "\n";
  // Rotating an empty file would gain no room, so the line is written whole although it passes the
  // limit by itself.
  ASSERT_TRUE(fresh.write(huge).has_value());
  EXPECT_EQ(fs::file_size(dir.path() / "main.log"), huge.size());
  put(fresh, "small");
  clock.advance(kDay);
  put(fresh, "tomorrow");
  // The plain name holds the five large lines, .0 holds "over", .1 the huge line and .2 "small".
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"main.log", "main-2026-03-10.log", "main-2026-03-10.0.log",
                                                         "main-2026-03-10.1.log", "main-2026-03-10.2.log"}));
  EXPECT_EQ(fs::file_size(dir.path() / "main-2026-03-10.1.log"), huge.size());
}

TEST_F(WriterTest, StartUpContinuesTodaysFile) {
  testing::write_file(dir.path() / "main.log", "earlier line\n");
  set_mtime(dir.path() / "main.log", kNoon - 3600'000);
  auto w = open_writer();
  // The 13 bytes already in the file count towards its size limit.
  EXPECT_EQ(w.bytes_written(), 13u);
  put(w, "more");
  const auto lines = active_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier line");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"main.log"}));
}

TEST_F(WriterTest, StartUpArchivesAnOlderFileUnderItsOwnDate) {
  testing::write_file(dir.path() / "main.log", "from two days ago\n");
  ::chmod((dir.path() / "main.log").c_str(), 0644);
  // The archive date comes from the modification time: two days before noon of the 10th gives
  // 2026-03-08.
  set_mtime(dir.path() / "main.log", kNoon - 2 * kDay);
  auto w = open_writer();
  EXPECT_EQ(w.bytes_written(), 0u);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"main.log", "main-2026-03-08.log"}));
  EXPECT_EQ(read_file(dir.path() / "main-2026-03-08.log"), "from two days ago\n");
  EXPECT_EQ(read_file(dir.path() / "main.log"), "");
  // The old file was 0644, so this mode belongs to the newly created one.
  EXPECT_EQ(testing::mode_of(dir.path() / "main.log"), 0600u);
}

TEST_F(WriterTest, OpeningFailsWithoutTheFolder) {
  // open does not create the folder; create_private_folder has to run first.
  auto w = RotatingWriter::open(dir.path() / "missing", clock.clock());
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), std::errc::no_such_file_or_directory);
}

// The files are all written at about the same moment, so what sets them apart is the date in the
// name. Names with a suffix that is not a number, an impossible month or a date without leading
// zeros are not taken for archives and stay.
TEST_F(WriterTest, RetentionKeepsSevenDaysAndIgnoresOtherNames) {
  const std::vector<std::string> kept = {
      "main.log",
      "main-x.log",
      "main-2026-01-01.x.log",
      "main-2026-01-01..log",
      "notes.txt",
      "main-.log",
      "main-2026-03-04.log",
      "main-2026-03-04.3.log",
      "main-2026-13-01.log",
      "main-2026-3-1.log",
      "xmain-2026-01-01.log",
  };
  const std::vector<std::string> deleted = {"main-2026-03-03.log", "main-2026-03-03.12.log", "main-2026-01-01.log"};
  for (const auto& n : kept) testing::write_file(dir.path() / n, "");
  for (const auto& n : deleted) testing::write_file(dir.path() / n, "");

  // cutoff 2026-03-03T12:00: the 3rd began before it, the 4th did not.
  sweep_retention(dir.path(), clock.clock());
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>(kept.begin(), kept.end()));

  // A cutoff of exactly midnight keeps that day.
  testing::write_file(dir.path() / "main-2026-03-03.log", "");
  // Seven days before this clock is exactly the start of the 3rd. A day that begins at the limit
  // is kept; one millisecond later it begins before the limit and is deleted.
  sweep_retention(dir.path(), [] { return kMidnight; });
  EXPECT_EQ(names_in(dir.path()).count("main-2026-03-03.log"), 1u);
  sweep_retention(dir.path(), [] { return kMidnight + 1; });
  EXPECT_EQ(names_in(dir.path()).count("main-2026-03-03.log"), 0u);

  // An unreadable folder is left alone.
  sweep_retention(dir.path() / "missing", clock.clock());
}

TEST_F(WriterTest, FolderDeletedWhileRunningIsRecreatedAtRotation) {
  const auto folder = dir.path() / "logs";
  ASSERT_TRUE(create_private_folder(folder).has_value());
  auto opened = RotatingWriter::open(folder, clock.clock());
  ASSERT_TRUE(opened.has_value());
  auto w = std::move(*opened);
  put(w, "before");
  fs::remove_all(folder);
  // Still succeeds: on POSIX systems an open file accepts writes after its name is gone, so the
  // writer does not notice the loss yet.
  put(w, "into the deleted file");
  clock.advance(kDay);
  ::testing::internal::CaptureStderr();
  // The new date forces a rotation, but there is no main.log left to archive, hence the message.
  // The folder and a new file are made all the same, and the line is not lost.
  put(w, "new day");
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("tervo: log rotation failed, continuing on the active log: ")) << err;
  EXPECT_EQ(testing::mode_of(folder), 0700u);
  const auto lines = read_lines(folder / "main.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("new day"));
}

TEST_F(WriterTest, PrivateFolderCreation) {
  const auto nested = dir.path() / "a" / "b" / "logs";
  ASSERT_TRUE(create_private_folder(nested).has_value());
  // The folders created on the way get the private mode too, not just the last one.
  EXPECT_EQ(testing::mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(testing::mode_of(nested), 0700u);
  ASSERT_TRUE(create_private_folder(nested).has_value());  // already there
  testing::write_file(dir.path() / "file", "");
  // A regular file in the middle of the path comes back as an error value, not as an exception.
  auto blocked = create_private_folder(dir.path() / "file" / "logs");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), std::errc::not_a_directory);
}

TEST_F(WriterTest, ConcurrentLinesNeverInterleave) {
  auto w = open_writer();
  RotatingMakeWriter shared(std::move(w));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread and loop numbers make all 800 lines differ, so none is held back as a repeat.
        // They come to far less than 5 MiB, so no rotation splits them over two files.
        const auto line = line_at(kNoon, fmt::format("t{} i{} {}", t, i, std::string(100, 'a' + t)));
        ASSERT_TRUE(shared.write_line(line).has_value());
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = active_lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines) {
    const char c = l.back();
    // Each thread pads with its own letter. An unbroken run of 100 at the very end shows that no
    // other thread wrote into the line.
    EXPECT_EQ(l.find(std::string(100, c)), l.size() - 100) << l;
  }
}

}  // namespace
}  // namespace tervo::logging::writer

namespace tervo::logging::writer {
namespace {

TEST_F(WriterTest, ALinkInPlaceOfTheActiveLogIsReplacedNeverAppendedTo) {
  TempDir outside;
  testing::write_file(outside.path() / "victim", "keep\n");
  fs::create_symlink(outside.path() / "victim", dir.path() / "main.log");
  {
    auto w = open_writer();
    put(w, "first");
  }
  EXPECT_EQ(read_file(outside.path() / "victim"), "keep\n");
  // symlink_status looks at the entry itself; status would follow a link and never report one.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir.path() / "main.log")));
  EXPECT_EQ(active_lines().size(), 1u);

  // A linked log folder is removed and made anew, its target left alone.
  TempDir parent;
  fs::create_directory_symlink(outside.path(), parent.path() / "logs");
  ASSERT_TRUE(create_private_folder(parent.path() / "logs").has_value());
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(parent.path() / "logs")));
  EXPECT_EQ(read_file(outside.path() / "victim"), "keep\n");
}

// A log file of `size` bytes that takes no room on the disk.
void sparse_file(const fs::path& path, std::uint64_t size) {
  testing::write_file(path, "");
  // Growing the file sets its size without writing data. That is enough for tests of the caps,
  // which go by file size.
  fs::resize_file(path, size);
}

TEST_F(WriterTest, TheDailyCapDropsLinesAndReportsTheCountOnce) {
  // Today's earlier archive leaves 64 KiB of the day's allowance.
  sparse_file(dir.path() / "main-2026-03-10.log", kMaxDayBytes - 64 * 1024);
  const std::string body(1000, 'x');
  {
    auto w = open_writer();
    for (int i = 0; i < 128; ++i) {
      clock.advance(1);  // distinct lines, so nothing is collapsed
      ASSERT_TRUE(w.write(line_at(clock.now(), body + std::to_string(i))).has_value());
    }
    // Each line takes about 1047 bytes, so about 62 of the 128 fit into 65536 bytes and some 66
    // are dropped. write still reports success for a dropped line.
    EXPECT_GT(w.dropped_lines(), 50u);
    EXPECT_LT(w.dropped_lines(), 80u);
  }
  const auto lines = active_lines();
  // The extra 128 bytes leave room for the log.dropped line, which may go past the allowance.
  EXPECT_LE(fs::file_size(dir.path() / "main.log"), 64u * 1024 + 128);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().find("WARN   logging    log.dropped lines=") != std::string::npos) << lines.back();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("log.dropped") != std::string::npos; }),
            1);

  // The next day writes again.
  clock.set(kMidnight + kDay + 1000);
  auto w = open_writer();
  put(w, "next day");
  // The drop count of the day before does not carry over to the new writer.
  EXPECT_EQ(w.dropped_lines(), 0u);
  EXPECT_TRUE(active_lines().back().ends_with("next day"));
}

TEST_F(WriterTest, TheTotalCapCountsEveryLogFileOfTheFolder) {
  // Archives of earlier days already fill the folder but for 8 KiB.
  for (int d = 5; d <= 9; ++d) {
    // The dates lie within the seven days that are kept, so opening the writer does not sweep
    // these files away.
    sparse_file(dir.path() / fmt::format("main-2026-03-0{}.log", d), (kMaxTotalBytes - 8 * 1024) / 5);
  }
  auto w = open_writer();
  for (int i = 0; i < 64; ++i) {
    clock.advance(1);
    ASSERT_TRUE(w.write(line_at(clock.now(), std::string(200, 'y') + std::to_string(i))).has_value());
  }
  // A line is about 247 bytes, so 64 of them need nearly 16 KiB and only about 33 fit into the
  // remaining 8 KiB.
  EXPECT_GT(w.dropped_lines(), 0u);
  EXPECT_LE(fs::file_size(dir.path() / "main.log"), 8u * 1024);
}

}  // namespace
}  // namespace tervo::logging::writer
