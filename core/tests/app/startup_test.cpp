#include "core/src/app/startup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/src/settings/settings.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/started_app.h"

namespace tervo::startup {
namespace {

TEST(LaunchAtLogin, TheAutostartEntryFollowsTheSettingAndTheUsersOwnChangesWinAtStart) {
  test::TempDir dir;
  const auto folder = dir / "autostart";
  const auto entry = folder / "app.tervo.desktop.desktop";
  auto setter = xdg_setter(folder, std::filesystem::path("/opt/Tervo 1/tervo"));
  struct Case {
    bool exists_before;
    bool desired;
    Mode mode;
    std::optional<bool> correction;
    bool exists_after;
  };
  const std::vector<Case> cases{
      {false, true, Mode::Change, std::nullopt, true},   // switched on: written
      {true, true, Mode::Startup, std::nullopt, true},   // on and present: kept
      {true, false, Mode::Startup, true, true},          // the user added it
      {false, true, Mode::Startup, false, false},        // the user removed it
      {true, false, Mode::Change, std::nullopt, false},  // switched off: removed
      {false, false, Mode::Startup, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(entry);
    if (c.exists_before) {
      std::filesystem::create_directories(folder);
      test::write_bytes(entry, entry_text("/opt/Tervo 1/tervo"));
    }
    EXPECT_EQ(apply(setter, c.desired, c.mode), c.correction) << c.desired;
    EXPECT_EQ(std::filesystem::exists(entry), c.exists_after) << c.desired;
  }
  // No executable or no folder: unavailable, nothing changes.
  EXPECT_TRUE(std::holds_alternative<NoBundle>(xdg_setter(std::nullopt, "/x")(true, Mode::Change)));
  EXPECT_EQ(apply(xdg_setter(folder, std::nullopt), false, Mode::Startup), std::nullopt);
}

TEST(LaunchAtLogin, TheExecKeyQuotesThePath) {
  EXPECT_NE(entry_text("/opt/Tervo 1/tervo").find("Exec=\"/opt/Tervo 1/tervo\"\n"), std::string::npos);
  EXPECT_NE(entry_text("/a/$b\"c%d").find("Exec=\"/a/\\\\$b\\\\\"c%%d\"\n"), std::string::npos);
}

TEST(LaunchAtLogin, TheProgramWiresItAtStartAndOnEveryChange) {
  test::TempDir dir;
  const auto folder = dir / "autostart";
  test::StartConfig config;
  config.login_item = xdg_setter(folder, std::filesystem::path("/usr/bin/tervo"));
  test::Started started(config);
  ASSERT_EQ(started.code(), 0);
  auto settings = started.app().try_state<settings::SettingsStore>();
  EXPECT_FALSE(std::filesystem::exists(folder / "app.tervo.desktop.desktop"));
  ASSERT_TRUE(settings->set("startup.runAtLogin", json::Value(true)));
  EXPECT_TRUE(std::filesystem::exists(folder / "app.tervo.desktop.desktop"));
  ASSERT_TRUE(settings->set("startup.runAtLogin", json::Value(false)));
  EXPECT_FALSE(std::filesystem::exists(folder / "app.tervo.desktop.desktop"));
}

}  // namespace
}  // namespace tervo::startup
