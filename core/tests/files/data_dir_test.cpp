/*
 * Checks that the data folder is the one the headless shell was configured with, and that a shell
 * without one gives an error.
 */
#include <gtest/gtest.h>

#include "core/src/files/paths.h"
#include "shell/headless/headless.h"

namespace tervo::paths {
namespace {

TEST(DataDir, ComesFromTheShellsPathResolver) {
  shell::headless::Options with;
  with.data_dir = "/tmp/tervo-data";
  shell::headless::HeadlessBuilder builder(with);
  builder.build({});
  auto dir = data_dir(*builder.app());
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, std::filesystem::path("/tmp/tervo-data"));
  builder.app()->shutdown();

  // Default options name no folder, so the lookup must fail with this exact code and message.
  shell::headless::HeadlessBuilder without;
  without.build({});
  auto failed = data_dir(*without.app());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "internal");
  EXPECT_EQ(failed.error().message(), "no application data folder");
  without.app()->shutdown();
}

}  // namespace
}  // namespace tervo::paths
