/*
 * Checks which log records reach main.log for a given level, environment variable and verbose
 * setting, and what is written when the process dies. The LogFilter tests treat filters as plain
 * values. The LoggingTest tests run init on a temporary folder with a hand-driven clock, send
 * records through the LOG macros and read the file back. Sink and filter are process-wide, so they
 * are reset after each of those tests. The death tests start logging in a child process, and the
 * parent then reads the file the child left behind.
 */
#include "core/src/logging/logging.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/src/logging/format.h"
#include "core/tests/logging/log_test_support.h"

namespace tervo::logging {
namespace {

namespace fs = std::filesystem;
using log::Level;
using testing::ManualClock;
using testing::read_lines;
using testing::TempDir;

constexpr std::int64_t kNoon = 1773144000000;  // 2026-03-10T12:00:00.000Z

// Sets or clears TERVO_LOG_LEVEL for one test.
class EnvLevel {
 public:
  // A null value means the variable must be absent, which differs from an empty string. Construct
  // this before start(), as the first filter already depends on the variable.
  explicit EnvLevel(const char* value) {
    if (value) {
      ::setenv("TERVO_LOG_LEVEL", value, 1);
    } else {
      ::unsetenv("TERVO_LOG_LEVEL");
    }
  }
  ~EnvLevel() { ::unsetenv("TERVO_LOG_LEVEL"); }
};

class LoggingTest : public ::testing::Test {
 protected:
  // init does not replace a sink that is already set, so one left over from this test would keep
  // the next test's records out of its file.
  void TearDown() override {
    log::set_sink(nullptr);
    log::set_filter(log::Filter());
  }
  LogDirResolver resolver() const {
    // Captures a copy of the path, so the resolver does not refer back to the fixture.
    return [folder = folder] { return std::expected<fs::path, std::string>(folder); };
  }
  std::optional<LoggingHandle> start() { return init(resolver(), clock.clock()); }
  std::vector<std::string> lines() const { return read_lines(folder / "main.log"); }
  // Emits one record of each level the filter may care about.
  static void emit_all() {
    LOG_DEBUG("tervo_lib::capture", "core.debug");
    LOG_INFO("tervo_lib::capture", "core.info");
    LOG_WARN("tervo_lib::capture", "core.warn");
    LOG_ERROR("tervo_lib::capture", "core.error");
    LOG_DEBUG("renderer", "ui.debug");
    LOG_INFO("renderer", "ui.info");
    LOG_DEBUG("tervo_engine::regex", "engine.debug");
    LOG_INFO("tervo_engine::regex", "engine.info");
    LOG_WARN("tervo_engine::regex", "engine.warn");
    // No expected list holds core.trace, since even the debug filter stops at debug.
    TERVO_LOG(Level::Trace, "tervo_lib::capture", "core.trace");
  }
  // The bodies of the written lines.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    // Works because the messages of emit_all hold no spaces: the text after the last space of "...
    // INFO   capture    core.info" is "core.info".
    for (const auto& l : lines()) out.push_back(l.substr(l.rfind(' ') + 1));
    return out;
  }

  TempDir dir;
  // Built from dir, so it must stay declared after it. The folder does not exist yet; init has to
  // create it along with its parents.
  fs::path folder = dir.path() / "share" / "app.tervo.desktop" / "logs";
  ManualClock clock{kNoon};
};

// The leading warn is the level for targets other than the two named ones. It stays at warn when
// the application level is error.
TEST(LogFilter, DirectivesForEachLevel) {
  EXPECT_EQ(filter_for(Level::Debug).directives(), "warn,tervo_lib=debug,renderer=debug");
  EXPECT_EQ(filter_for(Level::Info).directives(), "warn,tervo_lib=info,renderer=info");
  EXPECT_EQ(filter_for(Level::Warn).directives(), "warn,tervo_lib=warn,renderer=warn");
  EXPECT_EQ(filter_for(Level::Error).directives(), "warn,tervo_lib=error,renderer=error");
}

// A recognised environment word beats the verbose setting in both directions: "info" holds debug
// back although verbose is on. The match is exact, so case and spaces count, and "trace" is not
// among the accepted words.
TEST(LogFilter, LevelSources) {
  struct Case {
    std::optional<std::string> env;
    bool verbose;
    std::string_view directives;
  };
  const Case cases[] = {
      {std::nullopt, false, "warn,tervo_lib=info,renderer=info"},
      {std::nullopt, true, "warn,tervo_lib=debug,renderer=debug"},
      {"debug", false, "warn,tervo_lib=debug,renderer=debug"},
      {"info", true, "warn,tervo_lib=info,renderer=info"},
      {"warn", true, "warn,tervo_lib=warn,renderer=warn"},
      {"warn", false, "warn,tervo_lib=warn,renderer=warn"},
      {"error", true, "warn,tervo_lib=error,renderer=error"},
      // Not recognised: the setting decides.
      {"DEBUG", false, "warn,tervo_lib=info,renderer=info"},
      {"Info", true, "warn,tervo_lib=debug,renderer=debug"},
      {"trace", false, "warn,tervo_lib=info,renderer=info"},
      {"", true, "warn,tervo_lib=debug,renderer=debug"},
      {" warn", false, "warn,tervo_lib=info,renderer=info"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_for(level_for(c.env, c.verbose)).directives(), c.directives)
        << (c.env ? *c.env : "<unset>") << " verbose=" << c.verbose;
  }
}

// A directive covers its target and the modules below it, so tervo_lib matches both "tervo_lib"
// and "tervo_lib::capture". At level error a warning from renderer is refused while one from
// process passes, because process falls under the general warn.
TEST(LogFilter, WhatEachFilterAdmits) {
  struct Case {
    Level app;
    Level level;
    std::string_view target;
    bool admitted;
  };
  const Case cases[] = {
      {Level::Info, Level::Debug, "tervo_lib::capture", false},
      {Level::Info, Level::Info, "tervo_lib::capture", true},
      {Level::Info, Level::Info, "tervo_lib", true},
      {Level::Info, Level::Info, "renderer", true},
      {Level::Debug, Level::Debug, "tervo_lib::storage", true},
      {Level::Debug, Level::Debug, "renderer", true},
      {Level::Debug, Level::Debug, "tervo_engine::regex", false},
      {Level::Debug, Level::Info, "gtk", false},
      {Level::Debug, Level::Warn, "tervo_engine::regex", true},
      {Level::Debug, Level::Trace, "tervo_lib::capture", false},
      {Level::Warn, Level::Info, "tervo_lib::capture", false},
      {Level::Warn, Level::Warn, "renderer", true},
      {Level::Error, Level::Warn, "tervo_lib::capture", false},
      {Level::Error, Level::Warn, "renderer", false},
      {Level::Error, Level::Warn, "tervo_engine::regex", true},
      {Level::Error, Level::Warn, "process", true},
      {Level::Error, Level::Error, "process", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_for(c.app).admits(c.level, c.target), c.admitted)
        << filter_for(c.app).directives() << " " << log::level_word(c.level) << " " << c.target;
  }
  EXPECT_EQ(filter_for(Level::Debug).ceiling(), Level::Debug);
  // The ceiling is the most verbose level that some directive lets through. Here that is warn from
  // the general directive, not the error of the two named targets.
  EXPECT_EQ(filter_for(Level::Error).ceiling(), Level::Warn);
}

TEST(LogFilter, ParsesDirectives) {
  // Spaces around a directive are ignored, and the longer target wins: tervo_lib::db=off silences
  // even errors there although tervo_lib allows debug. Targets without a directive of their own
  // fall back to error.
  auto f = log::Filter::parse("error, tervo_lib=debug ,tervo_lib::db=off");
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->admits(Level::Debug, "tervo_lib::capture"));
  EXPECT_FALSE(f->admits(Level::Error, "tervo_lib::db"));
  EXPECT_FALSE(f->admits(Level::Warn, "other"));
  EXPECT_TRUE(f->admits(Level::Error, "other"));
  EXPECT_FALSE(log::Filter::parse("warn,tervo_lib=loud").has_value());
  EXPECT_FALSE(log::Filter::parse("=debug").has_value());
  // The word trace parses, yet a trace record is still not admitted.
  EXPECT_FALSE(log::Filter::parse("trace").value().admits(Level::Trace, "x"));
}

TEST_F(LoggingTest, WritesRecordLinesAtTheInitialLevel) {
  EnvLevel env(nullptr);
  auto handle = start();
  ASSERT_TRUE(handle.has_value());
  EXPECT_FALSE(handle->env_level().has_value());
  EXPECT_EQ(log::current_filter().directives(), "warn,tervo_lib=info,renderer=info");
  // The value holds a space, so it goes through quote_value to stay one field in the written line.
  LOG_INFO("tervo_lib::capture", "capture.done n={} app={}", 1, format::quote_value("My App"));
  // The target appears without its tervo_lib:: prefix, and level and target are padded to fixed
  // columns.
  EXPECT_EQ(lines(),
            std::vector<std::string>{"2026-03-10T12:00:00.000Z  INFO   capture    capture.done n=1 app=\"My App\""});
  EXPECT_EQ(testing::mode_of(folder), 0700u);
  // The parent did not exist either, so init must make the folders it creates on the way private
  // too.
  EXPECT_EQ(testing::mode_of(folder.parent_path()), 0700u);
  EXPECT_EQ(testing::mode_of(folder / "main.log"), 0600u);
}

TEST_F(LoggingTest, VerboseSettingSwitchesAtOnce) {
  EnvLevel env(nullptr);
  auto handle = start();
  ASSERT_TRUE(handle.has_value());
  emit_all();
  EXPECT_EQ(bodies(), (std::vector<std::string>{"core.info", "core.warn", "core.error", "ui.info", "engine.warn"}));

  handle->apply(true);
  // Moves past the writer's repeat window of 2000 ms. Otherwise core.info and the other lines
  // already written would be held back as repeats.
  clock.advance(5000);
  emit_all();
  const auto verbose = bodies();
  // The first five bodies come from the earlier emit_all; what follows was written after
  // apply(true).
  EXPECT_EQ(std::vector<std::string>(verbose.begin() + 5, verbose.end()),
            (std::vector<std::string>{"core.debug", "core.info", "core.warn", "core.error", "ui.debug", "ui.info",
                                      "engine.warn"}));

  handle->apply(false);
  clock.advance(5000);
  LOG_DEBUG("tervo_lib::capture", "core.debug.again");
  EXPECT_EQ(lines().size(), verbose.size());
}

// Each case logs once with the setting off and once with it on. For a recognised word both lists
// are the same. "Info" is not recognised, so there the setting decides, although env_level() still
// returns the raw text.
TEST_F(LoggingTest, EnvironmentWinsOverTheSetting) {
  struct Case {
    const char* env;
    std::vector<std::string> off;
    std::vector<std::string> on;
  };
  const Case cases[] = {
      {"warn", {"core.warn", "core.error", "engine.warn"}, {"core.warn", "core.error", "engine.warn"}},
      {"error", {"core.error", "engine.warn"}, {"core.error", "engine.warn"}},
      {"debug",
       {"core.debug", "core.info", "core.warn", "core.error", "ui.debug", "ui.info", "engine.warn"},
       {"core.debug", "core.info", "core.warn", "core.error", "ui.debug", "ui.info", "engine.warn"}},
      {"Info",
       {"core.info", "core.warn", "core.error", "ui.info", "engine.warn"},
       {"core.debug", "core.info", "core.warn", "core.error", "ui.debug", "ui.info", "engine.warn"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    EnvLevel env(c.env);
    // Each case gets its own folder, so the lines read back belong to that case alone.
    const fs::path case_folder = dir.path() / c.env;
    // Removes the sink of the previous case, without which init would leave the new file unused.
    log::set_sink(nullptr);
    auto handle = init([&] { return std::expected<fs::path, std::string>(case_folder); }, clock.clock());
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(handle->env_level(), std::optional<std::string>(c.env));
    std::vector<std::string> got;
    auto take = [&] {
      got.clear();
      for (const auto& l : read_lines(case_folder / "main.log")) got.push_back(l.substr(l.rfind(' ') + 1));
    };
    handle->apply(false);
    emit_all();
    take();
    EXPECT_EQ(got, c.off);
    handle->apply(true);
    clock.advance(5000);
    emit_all();
    take();
    // The file still holds the lines written with the setting off, so they are skipped by their
    // number.
    EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<std::ptrdiff_t>(c.off.size()), got.end()), c.on);
  }
}

TEST_F(LoggingTest, UnresolvableFolderMeansNoLogging) {
  ::testing::internal::CaptureStderr();
  auto handle = init([] { return std::expected<fs::path, std::string>(std::unexpected("no home folder")); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tervo: application log folder unavailable: no home folder\n");
  EXPECT_FALSE(handle.has_value());
  // With no sink in place even an error counts as disabled, so callers can go on logging without a
  // file.
  EXPECT_FALSE(log::enabled(Level::Error, "tervo_lib::capture"));
}

TEST_F(LoggingTest, FileInPlaceOfTheFolderMeansNoLogging) {
  fs::create_directories(folder.parent_path());
  // A regular file now stands where the folder should be, which makes init fail with "Not a
  // directory".
  testing::write_file(folder, "not a folder");
  ::testing::internal::CaptureStderr();
  auto handle = start();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tervo: logging init failed: Not a directory\n");
  EXPECT_FALSE(handle.has_value());
  EXPECT_FALSE(log::enabled(Level::Error, "tervo_lib::capture"));
  LOG_ERROR("tervo_lib::capture", "goes nowhere");
  EXPECT_EQ(testing::read_file(folder), "not a folder");
}

TEST_F(LoggingTest, EarlierSinkKeepsTheRecords) {
  std::vector<std::string> seen;
  log::set_sink([&](Level, std::string_view, std::string_view message) { seen.emplace_back(message); });
  ::testing::internal::CaptureStderr();
  auto handle = start();
  // Compares just the start, as the rest of the message is not fixed here.
  EXPECT_TRUE(
      ::testing::internal::GetCapturedStderr().starts_with("tervo: the process-wide log default was already set: "));
  // A handle comes back even though the earlier sink stays in charge; it simply has nothing to
  // control.
  ASSERT_TRUE(handle.has_value());
  handle->apply(true);  // belongs to logging that never ran: no effect
  EXPECT_EQ(log::current_filter().directives(), log::Filter().directives());
  LOG_INFO("tervo_lib::x", "to.earlier");
  EXPECT_EQ(seen, std::vector<std::string>{"to.earlier"});
  EXPECT_TRUE(lines().empty());
}

TEST_F(LoggingTest, UncaughtExceptionIsLoggedThenTheUsualTextFollows) {
  // The exception is thrown on a second thread because one leaving a thread function ends in
  // std::terminate, whereas googletest would catch it on the test's own thread. The handle from
  // start() is dropped at once, and logging must still work.
  ASSERT_DEATH(
      {
        start();
        std::thread([] { throw std::runtime_error("index 7 out of range"); }).join();
      },
      "terminate called after throwing an instance of 'std::runtime_error'\n.*index 7 out of range");
  // A thrown exception carries no source position, hence location=unknown.
  EXPECT_EQ(lines(), std::vector<std::string>{"2026-03-10T12:00:00.000Z  ERROR  process    process.panicked "
                                              "location=unknown msg=\"index 7 out of range\""});
}

// An int has no message to print, so the record holds a fixed placeholder while the process still
// dies in the usual way.
TEST_F(LoggingTest, NonTextFailure) {
  ASSERT_DEATH(
      {
        start();
        std::thread([] { throw 42; }).join();
      },
      "terminate called after throwing an instance of 'int'");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(lines()[0].ends_with("location=unknown msg=\"<non-string panic>\"")) << lines()[0];
}

TEST_F(LoggingTest, BrokenInvariantNamesItsLocation) {
  // Must stay directly above the line that calls panic: the expected line number is counted from
  // here.
  const int line = __LINE__ + 1;
  auto fail = [] { panic("queue empty"); };
  ASSERT_DEATH(
      {
        start();
        fail();
      },
      "tervo: panicked at .*logging_test.cpp:[0-9]+:\nqueue empty");
  ASSERT_EQ(lines().size(), 1u);
  // Compares the end of the line, since the directories before the file name depend on where the
  // source lies.
  EXPECT_TRUE(lines()[0].ends_with(fmt::format("logging_test.cpp:{} msg=\"queue empty\"", line))) << lines()[0];
  // The slash after location= requires a full path, not one relative to the build folder.
  EXPECT_NE(lines()[0].find("  ERROR  process    process.panicked location=/"), std::string::npos) << lines()[0];
}

}  // namespace
}  // namespace tervo::logging
