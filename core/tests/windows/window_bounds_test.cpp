/*
 * Checks how a window's saved place is parsed, serialised and written to its file. The first test
 * covers the text format alone; the other two work on files in a temporary directory. A saved
 * place stays pending until it is flushed by write_pending or written by the background saver
 * after a quiet period, so the last test measures real time and is built to tolerate a slow
 * machine.
 */
#include "core/src/windows/window_bounds.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/tests/support/database_fixtures.h"

namespace tervo::window_bounds {
namespace {

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WindowBounds, FileTextIsReadStrictlyAndWrittenCompact) {
  struct Case {
    std::string text;
    std::optional<Saved> saved;
  };
  // Key order, white space and unknown keys do not matter, but a wrong or absent unit, a fraction,
  // a repeated key or trailing text voids the whole record. The ranges differ by field: 2147483648
  // is one too many for a signed 32-bit x, while 4294967295 still fits the unsigned width.
  const std::vector<Case> cases{
      {R"({"unit":"points","x":120,"y":-40,"width":900,"height":640})", Saved{120, -40, 900, 640}},
      {" { \"height\": 2, \"extra\": [1], \"width\": 1, \"y\": 0, \"x\": -5, \"unit\": \"points\" } \n",
       Saved{-5, 0, 1, 2}},
      {R"({"unit":"pixels","x":1,"y":1,"width":1,"height":1})", std::nullopt},
      {R"({"x":1,"y":1,"width":1,"height":1})", std::nullopt},
      {R"({"unit":"points","x":1,"y":1,"width":-1,"height":1})", std::nullopt},
      {R"({"unit":"points","x":1.5,"y":1,"width":1,"height":1})", std::nullopt},
      {R"({"unit":"points","x":1,"x":2,"y":1,"width":1,"height":1})", std::nullopt},
      {R"({"unit":"points","x":2147483648,"y":1,"width":1,"height":1})", std::nullopt},
      {R"({"unit":"points","x":1,"y":1,"width":4294967295,"height":1})", Saved{1, 1, 4294967295u, 1}},
      {R"({"unit":"points","x":1,"y":1,"width":1,"height":1} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.saved) << c.text;
  EXPECT_EQ(serialise(Saved{120, -40, 900, 640}), R"({"unit":"points","x":120,"y":-40,"width":900,"height":640})");
}

TEST(WindowBounds, AFlushWritesOncePrivatelyAndTheSaverFindsNothingLeft) {
  test::TempDir dir;
  auto bounds = WindowBounds::create(dir.path(), kHistoryFile);
  EXPECT_EQ(bounds->saved(), std::nullopt);
  bounds->write_pending();  // nothing pending: no file
  EXPECT_FALSE(std::filesystem::exists(dir / "history-window.json"));
  bounds->save({10, 20, 800, 600});
  bounds->write_pending();
  EXPECT_EQ(read(dir / "history-window.json"), R"({"unit":"points","x":10,"y":20,"width":800,"height":600})");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "history-window.json").c_str(), &st), 0);
  // The mask keeps the permission bits only, since st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(bounds->saved(), (Saved{10, 20, 800, 600}));
  // A second start reads it back.
  auto again = WindowBounds::create(dir.path(), kHistoryFile);
  EXPECT_EQ(again->saved(), (Saved{10, 20, 800, 600}));
}

TEST(WindowBounds, ADragIsWrittenOnceAfterHalfASecondOfStillness) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kQuiet = std::chrono::milliseconds(500);
  test::TempDir dir;
  auto bounds = WindowBounds::create(dir.path(), kStackFile);
  const auto path = dir / "stack-window.json";
  // A drag of three moves, 150 ms apart: longer than the quiet period
  // altogether, each move well inside the quiet period of the one before.
  Clock::time_point last;
  bool paused = false;
  for (std::int32_t i = 1; i <= 3; ++i) {
    if (i > 1) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The time is taken before the save, so last + kQuiet can never lie later than the moment the
    // saver may really write.
    const auto before = Clock::now();
    bounds->save({i, i, 300, 300});
    // If a gap between two moves reached the quiet period, the saver was entitled to write in
    // between and the check below would fail wrongly, so the test is skipped instead.
    if (i > 1 && Clock::now() >= last + kQuiet) paused = true;
    last = before;
  }
  if (paused) GTEST_SKIP() << "this thread stood still longer than the quiet period between two moves";
  // Nothing is written until the window was still for the quiet period
  // after the last move (a file seen before that was written before it)...
  for (;;) {
    // The file is looked for before the clock is read. If the clock then still shows the quiet
    // period, the file was certainly seen within it; the other order could blame a write that came
    // just after the deadline.
    const bool written = std::filesystem::exists(path);
    if (Clock::now() >= last + kQuiet) break;
    ASSERT_FALSE(written) << "written inside the quiet period";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // ...and then the last place is.
  for (const auto until = Clock::now() + test::kPatience; !std::filesystem::exists(path) && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(parse(read(path)), (Saved{3, 3, 300, 300}));
}

}  // namespace
}  // namespace tervo::window_bounds
