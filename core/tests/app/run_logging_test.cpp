/*
 * Starts the program with logging switched on and checks the first line of main.log and the
 * folder's owner-only mode.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/tests/logging/log_test_support.h"
#include "core/tests/support/started_app.h"

namespace tervo {
namespace {

TEST(RunLogging, StartsLoggingInTheShellsLogFolder) {
  ::unsetenv("TERVO_LOG_LEVEL");
  test::StartConfig config;
  config.logging = true;
  test::Started started(config);
  ASSERT_EQ(started.code(), 0);
  const auto logs = started.log_dir();
  const auto lines = logging::testing::read_lines(logs / "main.log");
  ASSERT_GE(lines.size(), 1u);  // the storage start-up logs after it
  // The cut drops the first 24 characters, so the exact match begins at the two spaces before the
  // level.
  EXPECT_EQ(lines[0].substr(24), "  INFO   tervo_lib  app.start version=1.10.0");
  EXPECT_EQ(logging::testing::mode_of(logs), 0700u);
}

}  // namespace
}  // namespace tervo
