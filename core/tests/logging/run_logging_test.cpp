/*
 * Calls the program's run() with the data folder moved to a temporary one, then checks that
 * main.log opens with app.start and that its folder is private.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/src/lib.h"
#include "core/tests/logging/log_test_support.h"
#include "engine/src/core/log.h"

namespace tervo {
namespace {

TEST(RunLogging, StartsLoggingInTheDataFolder) {
  logging::testing::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  ::unsetenv("TERVO_LOG_LEVEL");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run(0, nullptr), 0);
  ::testing::internal::GetCapturedStdout();
  log::set_sink(nullptr);
  ::unsetenv("XDG_DATA_HOME");

  const auto logs = dir.path() / "app.tervo.desktop" / "logs";
  const auto lines = logging::testing::read_lines(logs / "main.log");
  ASSERT_GE(lines.size(), 1u);  // the storage start-up logs after it
  // Cuts off the 24 characters of the timestamp, which this test cannot predict.
  EXPECT_EQ(lines[0].substr(24), "  INFO   tervo_lib  app.start version=1.10.0");
  EXPECT_EQ(logging::testing::mode_of(logs), 0700u);
}

}  // namespace
}  // namespace tervo
