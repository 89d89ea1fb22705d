/*
 * Checks how a launch-at-login setting and an autostart desktop entry are kept in step. xdg_setter
 * binds a folder, an executable and optionally the session's desktops; apply runs it with the
 * wanted value and a mode. In Change mode the setting decides what happens to the entry, while in
 * Startup mode the entry on disk decides and apply returns the value the setting has to take.
 * entry_switched_on judges an entry's text, and the last test goes through the settings store of a
 * started program.
 */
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
    // The value the setting must take to match the entry, or nothing when it may stay as it is.
    std::optional<bool> correction;
    bool exists_after;
  };
  // The third row, for example: the setting is off but an entry exists at start, so apply returns
  // true and the file stays.
  const std::vector<Case> cases{
      {false, true, Mode::Change, std::nullopt, true},   // switched on: written
      {true, true, Mode::Startup, std::nullopt, true},   // on and present: kept
      {true, false, Mode::Startup, true, true},          // the user added it
      {false, true, Mode::Startup, false, false},        // the user removed it
      {true, false, Mode::Change, std::nullopt, false},  // switched off: removed
      {false, false, Mode::Startup, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // All rows use the same path, so what the row before left is removed; a missing file is no
    // error here.
    std::filesystem::remove(entry);
    // The folder is made only for rows that begin with an entry, so in the first row the setter
    // has to create it itself.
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

TEST(LaunchAtLogin, TheDesktopsOwnOffSwitchesAreRead) {
  // Ends with a newline inside the main group, so a row can add its keys directly behind it.
  const std::string head = "[Desktop Entry]\nType=Application\nName=Tervo\nExec=tervo\n";
  // The order counts: the names are tried from the first on.
  const std::vector<std::string> gnome{"ubuntu", "GNOME"};
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> desktops;
    bool on;
  };
  // A repeated key takes its last value, so true followed by false is off. With no desktop known,
  // OnlyShowIn switches the entry off and NotShowIn leaves it on. In the row with both lists,
  // "ubuntu" matches OnlyShowIn first, so the NotShowIn for GNOME no longer matters.
  const std::vector<Case> cases{
      {"a plain entry", head, gnome, true},
      {"our own entry", entry_text("/usr/bin/tervo"), gnome, true},
      {"Hidden=true", head + "Hidden=true\n", gnome, false},
      {"Hidden=false", head + "Hidden=false\n", gnome, true},
      {"GNOME's switch off", head + "X-GNOME-Autostart-enabled=false\n", gnome, false},
      {"GNOME's switch off, spaced, CRLF", head + "X-GNOME-Autostart-enabled = false\r\n", gnome, false},
      {"GNOME's switch on", head + "X-GNOME-Autostart-enabled=true\n", gnome, true},
      {"on, then off again", head + "X-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-enabled=false\n", gnome, false},
      {"a localized key is no switch", head + "Hidden[de]=true\n", gnome, true},
      {"a key of another group is no switch", head + "[Desktop Action x]\nHidden=true\n", gnome, true},
      {"a comment is no switch", head + "# Hidden=true\n", gnome, true},
      {"only in another desktop", head + "OnlyShowIn=KDE;XFCE;\n", gnome, false},
      {"only in this desktop", head + "OnlyShowIn=KDE;GNOME;\n", gnome, true},
      {"only in some desktop, none known", head + "OnlyShowIn=GNOME;\n", {}, false},
      {"not in this desktop", head + "NotShowIn=GNOME;\n", gnome, false},
      {"not in another desktop", head + "NotShowIn=KDE;\n", gnome, true},
      {"not in some desktop, none known", head + "NotShowIn=GNOME;\n", {}, true},
      {"the first desktop of the session decides", head + "OnlyShowIn=ubuntu;\nNotShowIn=GNOME;\n", gnome, true},
      {"a name is matched whole", head + "OnlyShowIn=GNOME-Classic;\n", gnome, false},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_switched_on(c.text, c.desktops), c.on) << c.what;
}

TEST(LaunchAtLogin, AnEntryTheUserSwitchedOffTurnsTheSettingOffAndIsNeverRewritten) {
  test::TempDir dir;
  const auto folder = dir / "autostart";
  const auto entry = folder / "app.tervo.desktop.desktop";
  const std::string ours = entry_text("/usr/bin/tervo");
  const std::vector<std::string> gnome{"GNOME"};
  // The desktop list matters for the NotShowIn row: with no desktop known, that entry would count
  // as on.
  auto setter = xdg_setter(folder, std::filesystem::path("/usr/bin/tervo"), gnome);
  const std::vector<std::pair<const char*, std::string>> switched_off{
      {"Hidden", ours + "Hidden=true\n"},
      {"GNOME's switch",
       "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/tervo\"\n"
       "X-GNOME-Autostart-enabled=false\n"},
      {"only in KDE", ours + "OnlyShowIn=KDE;\n"},
      {"not in GNOME", ours + "NotShowIn=GNOME;\n"},
  };
  std::filesystem::create_directories(folder);
  for (const auto& [what, text] : switched_off) {
    // Written anew for each row, because the last step of the row before replaced the user's text.
    test::write_bytes(entry, text);
    // At start the setting follows the user's "off"...
    EXPECT_EQ(apply(setter, true, Mode::Startup), false) << what;
    // The bytes are compared, so even a rewrite that kept the meaning would fail.
    EXPECT_EQ(test::read_bytes(entry), text) << what;
    // ...and switching the setting off leaves the entry as the user wrote it.
    EXPECT_EQ(apply(setter, false, Mode::Change), std::nullopt) << what;
    EXPECT_EQ(test::read_bytes(entry), text) << what;
    // Setting and entry now agree on "off", so a later start has nothing to correct.
    EXPECT_EQ(apply(setter, false, Mode::Startup), std::nullopt) << what;
    EXPECT_EQ(test::read_bytes(entry), text) << what;
    // Switching it on in the program is the user's newer word: our entry, on.
    EXPECT_EQ(apply(setter, true, Mode::Change), std::nullopt) << what;
    // This asks whether the entry is on in this desktop, so a KDE-only limit or a NotShowIn for
    // GNOME must not survive in a form that still blocks it.
    EXPECT_TRUE(entry_switched_on(test::read_bytes(entry), gnome)) << what;
  }
  // An entry the user limited to this desktop stays limited when it is written again.
  test::write_bytes(entry, "[Desktop Entry]\nExec=tervo\nOnlyShowIn=GNOME;\n");
  // The entry is on in GNOME, so the setting needs no correction, but its Exec line is not ours
  // and the file is written again.
  EXPECT_EQ(apply(setter, true, Mode::Startup), std::nullopt);
  EXPECT_EQ(test::read_bytes(entry), ours + "OnlyShowIn=GNOME;\n");
}

TEST(LaunchAtLogin, TheExecKeyQuotesThePath) {
  EXPECT_NE(entry_text("/opt/Tervo 1/tervo").find("Exec=\"/opt/Tervo 1/tervo\"\n"), std::string::npos);
  // The file holds two backslashes before the dollar sign and before the quote: quoting asks for
  // one, and the string escapes of desktop entries double it. The percent sign is doubled because
  // a single one would begin a field code.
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
  // The entry is looked for right after set returns, with no event loop run between, so the wiring
  // must act within the call.
  ASSERT_TRUE(settings->set("startup.runAtLogin", json::Value(true)));
  EXPECT_TRUE(std::filesystem::exists(folder / "app.tervo.desktop.desktop"));
  ASSERT_TRUE(settings->set("startup.runAtLogin", json::Value(false)));
  EXPECT_FALSE(std::filesystem::exists(folder / "app.tervo.desktop.desktop"));
}

}  // namespace
}  // namespace tervo::startup
