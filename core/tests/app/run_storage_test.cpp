#include <cstdlib>

#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/started_app.h"

namespace tervo {
namespace {

TEST(RunStorage, OpensOrCreatesTheHistoryDatabaseAndLogsTheSteps) {
  ::unsetenv("TERVO_LOG_LEVEL");
  test::TempDir home;
  const auto data = home / "app.tervo.desktop";
  std::string log;
  test::StartConfig config;
  config.logging = true;
  config.data_dir_at = data;
  {
    test::Started started(config);
    EXPECT_EQ(started.code(), 0);
    log = test::read_bytes(started.log_dir() / "main.log");
  }
  EXPECT_EQ(test::read_bytes(data / "last-run.json"), test::kStartRecord);
  EXPECT_EQ(test::mode_of(data), 0700u);
  EXPECT_EQ(test::mode_of(data / "tervo.db"), 0600u);
  {
    auto conn = test::plain_connection(data / "tervo.db");
    EXPECT_EQ(test::user_version(conn), 10);
  }
  EXPECT_NE(log.find("app.start version=1.10.0"), std::string::npos) << log;
  EXPECT_NE(log.find("storage.wal-checkpointed"), std::string::npos) << log;

  // A later start with the record gone takes a snapshot first.
  std::filesystem::remove(data / "last-run.json");
  test::Started again(config);
  EXPECT_EQ(again.code(), 0);
  EXPECT_TRUE(std::filesystem::exists(data / "tervo.db.bak"));
  EXPECT_NE(test::read_bytes(again.log_dir() / "main.log").find("snapshot.rotated reason=no-record from=null to=1.10.0"),
            std::string::npos);
}

}  // namespace
}  // namespace tervo
