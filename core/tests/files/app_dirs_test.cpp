/*
 * Checks how the per-user data folder is derived from two environment values handed in as plain
 * strings, so the table needs no change to the real environment.
 */
#include "core/src/files/app_dirs.h"

#include <gtest/gtest.h>

namespace tervo::app_dirs {
namespace {

TEST(AppDirs, DataFolderFromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string_view expected;  // empty: no folder
  };
  // An XDG value counts when it is an absolute path; null, empty and relative ones fall back to
  // home.
  const Case cases[] = {
      {"/data", "/home/u", "/data/app.tervo.desktop"},
      {nullptr, "/home/u", "/home/u/.local/share/app.tervo.desktop"},
      {"", "/home/u", "/home/u/.local/share/app.tervo.desktop"},
      {"relative/dir", "/home/u", "/home/u/.local/share/app.tervo.desktop"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    const auto got = data_dir_from(c.xdg, c.home);
    if (c.expected.empty()) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->string(), c.expected);
    }
  }
}

}  // namespace
}  // namespace tervo::app_dirs
