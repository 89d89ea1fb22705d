/*
 * Runs the program's start inside the test process, on a temporary data folder, and checks what it
 * leaves behind: exit code, printed line, files, their permissions and the log. XDG_DATA_HOME
 * leads run() to that folder, so it must be set before the call. A second run on the same folder
 * covers the start that takes a snapshot.
 */
#include "core/src/lib.h"

#include "core/tests/storage/storage_test_support.h"
#include "engine/src/core/log.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tervo {
namespace {

// run() against a data folder of its own; gives the exit code and stdout.
std::pair<int, std::string> run_in(const test::TempDir& home) {
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  ::unsetenv("TERVO_LOG_LEVEL");
  ::testing::internal::CaptureStdout();
  const int code = run(0, nullptr);
  std::string out = ::testing::internal::GetCapturedStdout();
  // Drops the log sink of this run, so it does not outlive the temporary folder.
  log::set_sink(nullptr);
  ::unsetenv("XDG_DATA_HOME");
  return {code, out};
}

TEST(RunStorage, OpensOrCreatesTheHistoryDatabaseAndLogsTheSteps) {
  test::TempDir home;
  const auto data = home / "app.tervo.desktop";
  auto [code, out] = run_in(home);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "tervo 1.10.0: history database ready in " + data.string() + "; nothing else runs yet\n");
  EXPECT_EQ(test::read_bytes(data / "last-run.json"), test::kStartRecord);
  // Folder and database are open to their owner alone.
  EXPECT_EQ(test::mode_of(data), 0700u);
  EXPECT_EQ(test::mode_of(data / "tervo.db"), 0600u);
  {
    // The inner scope closes this connection before the second run opens the same database.
    auto conn = test::plain_connection(data / "tervo.db");
    EXPECT_EQ(test::user_version(conn), 10);
  }
  const std::string log = test::read_bytes(data / "logs" / "main.log");
  EXPECT_NE(log.find("app.start version=1.10.0"), std::string::npos) << log;
  EXPECT_NE(log.find("storage.wal-checkpointed"), std::string::npos) << log;

  // A later start with the record gone takes a snapshot first.
  std::filesystem::remove(data / "last-run.json");
  auto [again, _] = run_in(home);
  EXPECT_EQ(again, 0);
  EXPECT_TRUE(std::filesystem::exists(data / "tervo.db.bak"));
  // With no record of the last run there is no earlier version to name, hence from=null.
  EXPECT_NE(test::read_bytes(data / "logs" / "main.log").find("snapshot.rotated reason=no-record from=null to=1.10.0"),
            std::string::npos);
}

}  // namespace
}  // namespace tervo
