// The real program on a private Xvfb with openbox, as a desktop sees it:
// the History window keeps its place across a restart, a termination signal
// runs the shutdown tail (purge on quit included), one data folder never has
// two running instances even without a runtime folder, and launch at login
// is reconciled with the autostart entry the user left and follows its
// switch while the program runs.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/database/sqlite.h"
#include "core/tests/support/database_fixtures.h"
#include "platform/linux/tests/running_program.h"
#include "platform/linux/tests/x_server.h"

namespace tervo::test {
namespace {

namespace fs = std::filesystem;

// A sanitized build starting its web processes on a busy machine may take
// minutes; a step after the start gets a minute. Waits end as soon as their
// condition holds.
constexpr std::chrono::milliseconds kLifecycleStartDeadline = std::chrono::minutes(5);
constexpr std::chrono::milliseconds kStep = std::chrono::seconds(60);

class DesktopLifecycleEndToEnd : public XServerTest {
 protected:
  bool wants_window_manager() const override { return true; }

  fs::path data() const { return program_data_dir(home.path()); }
  std::string log() const { return file_text(program_log(home.path())); }
  bool log_has(const std::string& line, std::chrono::milliseconds deadline = kStep) const {
    return eventually([&] { return log().find(line) != std::string::npos; }, deadline);
  }

  // A database of the current layout with these settings (values as stored
  // JSON), the onboarding done so that no first-run window opens.
  void seed(std::map<std::string, std::string> settings) {
    fs::create_directories(data());
    ::chmod(data().c_str(), 0700);
    settings.emplace("onboarding.completedAt", "1700000000000");
    auto conn = fixture_at(data(), 10);
    for (const auto& [key, value] : settings) {
      exec(conn, "INSERT INTO settings(key, value) VALUES (?, ?)", {sqlite::Value(key), sqlite::Value(value)});
    }
  }

  // One number from the running program's database; -1 while it is busy or absent.
  std::int64_t count(const std::string& sql, const std::string& param) const {
    auto conn = sqlite::Connection::open((data() / "tervo.db").string(), SQLITE_OPEN_READONLY);
    if (!conn) return -1;
    sqlite3_busy_timeout(conn->handle(), 2000);
    auto value = conn->query_value<std::int64_t>(sql, param);
    return value ? *value : -1;
  }
  std::int64_t items_with_text(const std::string& text) const {
    return count("SELECT COUNT(*) FROM items WHERE text_content = ?", text);
  }
  std::string setting(const std::string& key) const {
    auto conn = sqlite::Connection::open((data() / "tervo.db").string(), SQLITE_OPEN_READONLY);
    if (!conn) return {};
    sqlite3_busy_timeout(conn->handle(), 2000);
    auto value = conn->query_value<std::string>("SELECT value FROM settings WHERE key = ?", key);
    return value ? *value : std::string();
  }

  // Copies `text` with xclip until the program stores it: the first copies
  // may come before its clipboard watcher is live.
  bool copy_until_stored(const std::string& text) {
    return eventually(
        [&] {
          (void)x.run({"xclip", "-selection", "clipboard", "-i"}, text);
          return eventually([&] { return items_with_text(text) > 0; }, std::chrono::seconds(10));
        },
        kLifecycleStartDeadline);
  }

  // The id of a window whose name is `title`, once it is mapped.
  std::string window_named(const std::string& title) {
    std::string id;
    eventually(
        [&] {
          auto found = x.run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
          if (found.status != 0) return false;
          id = found.out.substr(0, found.out.find('\n'));
          return !id.empty();
        },
        kStep);
    return id;
  }
  // "x y width height" of a window as the window manager placed it.
  std::string geometry_of(const std::string& id) {
    auto shell = x.run({"xdotool", "getwindowgeometry", "--shell", id});
    std::map<std::string, std::string> fields;
    std::istringstream lines(shell.out);
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields["X"] + " " + fields["Y"] + " " + fields["WIDTH"] + " " + fields["HEIGHT"];
  }
  // Presses the History shortcut until the program reports it (it grabs its
  // shortcuts on its own loop, around the time its watcher goes live), then
  // waits for the window; one report only, as a second press may hide it.
  std::string open_history() {
    const auto fired = [&] {
      const std::string text = log();
      std::size_t n = 0;
      for (auto at = text.find("shortcut fired: open-history"); at != std::string::npos;
           at = text.find("shortcut fired: open-history", at + 1))
        ++n;
      return n;
    };
    const std::size_t before = fired();
    const bool pressed = eventually(
        [&] {
          (void)x.run({"xdotool", "key", "super+shift+h"});
          return eventually([&] { return fired() > before; }, std::chrono::seconds(10));
        },
        kLifecycleStartDeadline);
    return pressed ? window_named("Tervo History") : std::string();
  }

  // Opens the Settings window from the application menu's shortcut, which
  // answers in the program's own windows: the History window's here.
  std::string open_settings() {
    const std::string history = open_history();
    if (history.empty()) return {};
    std::string id;
    eventually(
        [&] {
          (void)x.run({"xdotool", "windowactivate", "--sync", history});
          (void)x.run({"xdotool", "key", "--clearmodifiers", "ctrl+comma"});
          return eventually(
              [&] {
                auto found = x.run({"xdotool", "search", "--onlyvisible", "--name", "^Tervo Settings$"});
                id = found.status == 0 ? found.out.substr(0, found.out.find('\n')) : std::string();
                return !id.empty();
              },
              std::chrono::seconds(10));
        },
        kStep);
    return id;
  }

  bool have_clients() const { return have_program("xclip") && have_program("xdotool"); }

  // The tray icon frames in the data folder.
  std::vector<std::string> tray_frames() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(data(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with("tray-") && name.ends_with(".png")) names.push_back(name);
    }
    return names;
  }

  TempDir home;
};

TEST_F(DesktopLifecycleEndToEnd, TerminationWithPurgeOnQuitRemovesTheSecretAndKeepsTheRest) {
  if (!have_clients()) GTEST_SKIP() << "xclip and xdotool are needed";
  seed({{"privacy.purgeSensitiveOnQuit", "true"}});
  const std::string plain = "Lunch moved to one o'clock";
  const std::string secret = "AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE";
  RunningProgram program(x.display(), home.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(copy_until_stored(plain)) << log();
  ASSERT_TRUE(copy_until_stored(secret)) << log();
  // The copy counts as secret once its entities are stored.
  ASSERT_TRUE(eventually([&] {
    return count(
               "SELECT COUNT(*) FROM item_facets f JOIN items i ON i.id = f.item_id "
               "WHERE f.facet_kind = 'entity' AND f.facet_value = 'secret' AND i.text_content = ?",
               secret) == 1;
  })) << log();

  EXPECT_EQ(program.stop(SIGTERM), 0) << log();
  EXPECT_TRUE(log_has("shutdown.tail reason=")) << log();
  EXPECT_EQ(items_with_text(secret), 0);
  // A busy machine can store a copy after the helper copied it once more.
  EXPECT_GE(items_with_text(plain), 1);
}

TEST_F(DesktopLifecycleEndToEnd, WithoutARuntimeFolderASecondStartHandsOverAndEnds) {
  if (!have_clients()) GTEST_SKIP() << "xclip and xdotool are needed";
  seed({});
  RunningProgram first(x.display(), home.path(), /*runtime_dir=*/false);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(copy_until_stored("before the second start")) << log();
  EXPECT_TRUE(log_has("single-instance.fallback reason=\"no XDG_RUNTIME_DIR\" folder=data")) << log();

  RunningProgram second(x.display(), home.path(), /*runtime_dir=*/false);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(kStep), 0) << log();
  // The first one shows its History window and goes on.
  EXPECT_FALSE(window_named("Tervo History").empty()) << log();
  EXPECT_TRUE(first.running());

  // One copy, the watcher being live: a second row would be the second
  // instance's.
  const std::string once = "stored by one instance only";
  (void)x.run({"xclip", "-selection", "clipboard", "-i"}, once);
  ASSERT_TRUE(eventually([&] { return items_with_text(once) > 0; }, kLifecycleStartDeadline)) << log();
  EXPECT_EQ(items_with_text(once), 1);
  EXPECT_FALSE(tray_frames().empty());
  EXPECT_EQ(first.stop(SIGTERM), 0) << log();
  // The tray's icon frames live in the data folder here; none outlives the run.
  EXPECT_EQ(tray_frames(), std::vector<std::string>{});
}

TEST_F(DesktopLifecycleEndToEnd, TheHistoryWindowKeepsItsPlaceAndSizeAcrossARestart) {
  if (!have_clients()) GTEST_SKIP() << "xclip and xdotool are needed";
  seed({});
  std::string placed;
  {
    RunningProgram program(x.display(), home.path());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(copy_until_stored("the watcher is live")) << log();
    const std::string id = open_history();
    ASSERT_FALSE(id.empty()) << log();
    ASSERT_EQ(x.run({"xdotool", "windowsize", "--sync", id, "900", "600"}).status, 0);
    ASSERT_EQ(x.run({"xdotool", "windowmove", "--sync", id, "140", "90"}).status, 0);
    ASSERT_TRUE(eventually([&] { return geometry_of(id).ends_with(" 900 600"); })) << geometry_of(id);
    placed = geometry_of(id);
    // The program has taken the change in once it has written it (after a
    // quiet moment); a stop sent before the window system's events reach it
    // would keep the geometry it last saw.
    EXPECT_TRUE(eventually([&] {
      const std::string saved = file_text(data() / "history-window.json");
      return saved.find("\"x\":140,\"y\":90,\"width\":900,\"height\":600") != std::string::npos;
    })) << file_text(data() / "history-window.json");
    EXPECT_EQ(program.stop(SIGTERM), 0) << log();
  }
  ASSERT_TRUE(fs::exists(data() / "history-window.json"));

  RunningProgram again(x.display(), home.path());
  ASSERT_TRUE(again.started());
  ASSERT_TRUE(copy_until_stored("live again")) << log();
  const std::string id = open_history();
  ASSERT_FALSE(id.empty()) << log();
  EXPECT_TRUE(eventually([&] { return geometry_of(id) == placed; })) << geometry_of(id) << " != " << placed;
}

TEST_F(DesktopLifecycleEndToEnd, TheHistoryStripZoomsOnADoubleClickAndMovesOnADrag) {
  if (!have_clients()) GTEST_SKIP() << "xclip and xdotool are needed";
  seed({});
  RunningProgram program(x.display(), home.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(copy_until_stored("the watcher is live")) << log();
  const std::string history = open_history();
  ASSERT_FALSE(history.empty()) << log();
  ASSERT_EQ(x.run({"xdotool", "windowsize", "--sync", history, "900", "600"}).status, 0);
  ASSERT_TRUE(eventually([&] { return geometry_of(history).ends_with(" 900 600"); })) << geometry_of(history);

  // A double-click on the empty middle of the top strip: the standard frame.
  // Clicks before the page has loaded find no strip; they change nothing.
  EXPECT_TRUE(eventually(
      [&] {
        (void)x.run(
            {"xdotool", "mousemove", "--window", history, "450", "12", "click", "--repeat", "2", "--delay", "80", "1"});
        return eventually([&] { return geometry_of(history).ends_with(" 820 540"); }, std::chrono::seconds(15));
      },
      kStep))
      << geometry_of(history) << log();

  // A press held on the strip while the pointer drags moves the window; the
  // pointer steps on until the move has begun.
  auto position = [&] {
    const std::string now = geometry_of(history);
    return now.substr(0, now.rfind(' ', now.rfind(' ') - 1));
  };
  const std::string before = position();
  ASSERT_EQ(x.run({"xdotool", "mousemove", "--window", history, "410", "12", "mousedown", "1"}).status, 0);
  const bool moved = eventually(
      [&] {
        (void)x.run({"xdotool", "mousemove_relative", "--", "15", "10"});
        return eventually([&] { return position() != before; }, std::chrono::milliseconds(500));
      },
      kStep);
  (void)x.run({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(moved) << before << " -> " << position();
  EXPECT_TRUE(geometry_of(history).ends_with(" 820 540")) << geometry_of(history);

  EXPECT_EQ(program.stop(SIGTERM), 0) << log();
}

TEST_F(DesktopLifecycleEndToEnd, TheUsersOwnAutostartChangeWinsAtStart) {
  if (!have_clients()) GTEST_SKIP() << "xclip and xdotool are needed";
  const fs::path entry = home.path() / "config" / "autostart" / "app.tervo.desktop.desktop";
  struct AutostartCase {
    const char* what;
    const char* setting;
    const char* entry;  // none: no entry
    const char* setting_after;
  };
  const AutostartCase cases[] = {
      {"an entry the user added turns the setting on", "false",
       "[Desktop Entry]\nType=Application\nName=Tervo\nExec=tervo\n", "true"},
      {"an entry the user removed turns the setting off", "true", nullptr, "false"},
      {"an entry the user switched off in GNOME turns the setting off and stays off", "true",
       "[Desktop Entry]\nType=Application\nName=Tervo\nExec=tervo\nX-GNOME-Autostart-enabled=false\n", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path() / "data");
    fs::remove_all(home.path() / "config");
    seed({{"startup.runAtLogin", c.setting}});
    if (c.entry) {
      fs::create_directories(entry.parent_path());
      write_bytes(entry, c.entry);
    }
    RunningProgram program(x.display(), home.path());
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(eventually([&] { return setting("startup.runAtLogin") == c.setting_after; }, kLifecycleStartDeadline))
        << setting("startup.runAtLogin") << "\n"
        << log();
    EXPECT_EQ(fs::exists(entry), c.entry != nullptr);
    if (c.entry) {
      EXPECT_EQ(read_bytes(entry), c.entry);
    }
    EXPECT_EQ(program.stop(SIGTERM), 0) << log();
  }
}

TEST_F(DesktopLifecycleEndToEnd, TheRunAtLoginSwitchAddsAndRemovesTheAutostartEntry) {
  if (!have_clients()) GTEST_SKIP() << "xclip and xdotool are needed";
  const fs::path entry = home.path() / "config" / "autostart" / "app.tervo.desktop.desktop";
  seed({{"startup.runAtLogin", "false"}});
  RunningProgram program(x.display(), home.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(copy_until_stored("the watcher is live")) << log();
  ASSERT_FALSE(fs::exists(entry));

  // The Settings window opens on its General section with the section's
  // button focused; the next control is the "Run at login" switch. Keys
  // pressed before the page has loaded are lost: Tab and Space are pressed
  // again until the switch has turned on.
  const std::string id = open_settings();
  ASSERT_FALSE(id.empty()) << log();
  const auto stored_and_entry = [&](const char* value, bool present) {
    return eventually([&] { return setting("startup.runAtLogin") == value && fs::exists(entry) == present; },
                      std::chrono::seconds(20));
  };
  EXPECT_TRUE(eventually(
      [&] {
        (void)x.run({"xdotool", "windowactivate", "--sync", id});
        (void)x.run({"xdotool", "key", "Tab", "space"});
        return stored_and_entry("true", true);
      },
      kStep))
      << setting("startup.runAtLogin") << "\n"
      << log();
  // The switch keeps the focus: Space turns it off again.
  ASSERT_EQ(x.run({"xdotool", "key", "space"}).status, 0);
  EXPECT_TRUE(stored_and_entry("false", false)) << setting("startup.runAtLogin") << "\n" << log();
  EXPECT_EQ(program.stop(SIGTERM), 0) << log();
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace tervo::test
