/*
 * Runs short scripts through a real Harness and compares the lines it prints, and for logging and
 * launch at login also the files it leaves. Most tests go through drive(), which builds a harness,
 * feeds it until it refuses a line and tears it down before returning. The event test holds its
 * own harness because it emits through app() between lines. Temporary folders and a substitute
 * home keep the runs away from the user's files.
 */
#include "tools/tervo-ipc/harness.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tervo::ipc_tool {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNoon = 1773144000000;  // 2026-03-10T12:00:00.000Z

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "tervo-ipc-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and templ
    // holds the final name afterwards.
    path_ = ::mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The lines of the front end's records (the target column "renderer"); the
// start-up and the shutdown log their own lines around them.
std::string renderer_lines(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    // The spaces are part of the match: they tie it to the padded column, so the bare word in a
    // message does not count. A missing file yields an empty string.
    if (line.find("  renderer   ") != std::string::npos) out += line + "\n";
  }
  return out;
}

class HarnessTest : public ::testing::Test {
 protected:
  // A level set in the developer's shell could change which records are written, and the log test
  // relies on its debug record being left out.
  HarnessTest() { ::unsetenv("TERVO_LOG_LEVEL"); }

  std::vector<std::string> drive(const std::vector<std::string>& script, Options options = {}) {
    // Declared before the harness so that it outlives it: the destructor shuts the application
    // down while the callback still refers to this vector.
    std::vector<std::string> out;
    Harness harness(std::move(options), [&out](const std::string& line) { out.push_back(line); });
    for (const auto& line : script) {
      if (!harness.handle_line(line)) break;
    }
    return out;
  }
};

TEST_F(HarnessTest, AnswersTheContractsPlainTexts) {
  // A rejected command is still an answered call, so these lines carry "cmd" and "reject" rather
  // than "error". The first shows that command names are case-sensitive, and the fourth that a
  // bytes payload has no keys to look up, whatever its text.
  const auto out = drive({
      R"({"cmd":"Storage_list","args":{"query":{}}})",
      R"({"cmd":"storage_get_file_preview","args":{}})",
      R"({"cmd":"storage_get_file_preview","args":{"id":7}})",
      R"({"cmd":"storage_get_file_preview","bytes":"raw"})",
      R"({"cmd":"paste_stack_set_collecting","args":{"on":"true"}})",
      R"({"label":"popup","cmd":"windows_set_always_on_top","args":{}})",
  });
  EXPECT_EQ(
      out,
      (std::vector<std::string>{
          R"({"call":1,"cmd":"Storage_list","reject":"Command Storage_list not found"})",
          R"({"call":2,"cmd":"storage_get_file_preview","reject":"invalid args `id` for command `storage_get_file_preview`: command storage_get_file_preview missing required key id"})",
          R"({"call":3,"cmd":"storage_get_file_preview","reject":"invalid args `id` for command `storage_get_file_preview`: invalid type: integer `7`, expected a string"})",
          R"({"call":4,"cmd":"storage_get_file_preview","reject":"invalid args `id` for command `storage_get_file_preview`: command storage_get_file_preview expected a value for key id but the IPC call used a bytes payload"})",
          R"({"call":5,"cmd":"paste_stack_set_collecting","reject":"invalid args `on` for command `paste_stack_set_collecting`: invalid type: string \"true\", expected a boolean"})",
          R"({"call":6,"cmd":"windows_set_always_on_top","reject":"invalid args `on` for command `windows_set_always_on_top`: command windows_set_always_on_top missing required key on"})",
      }));
}

TEST_F(HarnessTest, FilePreviewsOfAnUnknownItemAreNullAndLongIdsAreRefused) {
  // One over the limit of 128. This refusal comes back as an object with a code, unlike the plain
  // text given for a missing or mistyped argument.
  const std::string long_id(129, 'a');
  const auto out = drive({
      R"({"label":"history","cmd":"storage_get_file_preview","args":{"id":"a"}})",
      R"({"label":"history","cmd":"storage_load_file_preview","args":{"id":"a"}})",
      R"({"label":"history","cmd":"storage_load_file_preview","args":{"id":")" + long_id + R"("}})",
  });
  EXPECT_EQ(
      out,
      (std::vector<std::string>{
          R"({"call":1,"cmd":"storage_get_file_preview","resolve":null})",
          R"({"call":2,"cmd":"storage_load_file_preview","resolve":null})",
          R"({"call":3,"cmd":"storage_load_file_preview","reject":{"code":"invalid-argument","message":"id length 129 exceeds max 128"}})",
      }));
}

TEST_F(HarnessTest, LogWriteWritesOneLineUnderRenderer) {
  TempDir dir;
  const auto out = drive(
      {
          R"({"cmd":"log_write","args":{"msg":{"name":"history.load","level":"info","payload":{"rows":3,"query":"a b"}}}})",
          R"({"cmd":"log_write","args":{"msg":{"name":"too.quiet","level":"debug"}}})",
          R"({"cmd":"log_write","args":{"msg":{"name":"dropped","level":"fatal"}}})",
          R"({"cmd":"log_write","args":{"msg":{"name":"x\nforged","level":"error","err":{"class":"TypeError","message":"copied secret"}}}})",
      },
      Options{.data_dir = dir.path(), .now_ms = kNoon});
  // All four calls resolve to null, though two records are written: the debug one and the one with
  // level "fatal" are dropped without an error to the caller.
  ASSERT_EQ(out.size(), 4u);
  for (const auto& line : out) EXPECT_NE(line.find(R"("resolve":null)"), std::string::npos) << line;
  // The \n in the script is a JSON escape, so the name holds a real line break. It is logged
  // quoted and escaped and stays on one line. Of the error, the class appears as the cause and the
  // message is left out.
  EXPECT_EQ(renderer_lines(dir.path() / "logs" / "main.log"),
            "2026-03-10T12:00:00.000Z  INFO   renderer   history.load rows=3 query=\"a b\"\n"
            "2026-03-10T12:00:00.000Z  ERROR  renderer   \"x\\nforged\" cause=TypeError\n");
}

// Points HOME and XDG_CONFIG_HOME at a folder of the test's own while it lives.
class FakeUserHome {
 public:
  // The old values are copied into strings before setenv runs, since it may invalidate what getenv
  // returned. An unset variable is saved as nullopt, which keeps it apart from one set to an empty
  // string.
  FakeUserHome() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / ".config").c_str(), 1);
  }
  // The variables are restored before dir_ is destroyed, so they never name a deleted folder.
  ~FakeUserHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  fs::path autostart() const { return dir_.path() / ".config" / "autostart"; }

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HarnessTest, LaunchAtLoginUsesTheRunsOwnAutostartFolderNeverTheUsers) {
  // Comes before the harness runs so that the core sees the substitute home from its start.
  FakeUserHome user;
  // The user's own entry is left as it is and does not turn the setting on.
  fs::create_directories(user.autostart());
  // The same file name as the run's own entry, so writing to the wrong folder would overwrite this
  // text and show up below.
  const fs::path users_entry = user.autostart() / "app.tervo.desktop.desktop";
  std::ofstream(users_entry) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/tervo\n";
  TempDir data;
  const auto out = drive(
      {
          R"({"cmd":"settings_get","args":{"key":"startup.runAtLogin"}})",
          R"({"cmd":"settings_set","args":{"key":"startup.runAtLogin","value":true}})",
      },
      Options{.data_dir = data.path()});
  // Just a lower bound, as changing a setting may print events besides the two answers. The first
  // line is fixed because reading comes first.
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], R"({"call":1,"cmd":"settings_get","resolve":false})");
  const fs::path own_entry = data.path() / "autostart" / "app.tervo.desktop.desktop";
  EXPECT_TRUE(fs::exists(own_entry));
  std::ifstream users(users_entry);
  std::stringstream kept;
  kept << users.rdbuf();
  EXPECT_EQ(kept.str(), "[Desktop Entry]\nType=Application\nExec=/usr/bin/tervo\n");
  // One entry, the user's: the run added nothing beside it under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(user.autostart()), fs::directory_iterator()), 1);

  // Without a data folder of its own choosing the run's temporary one holds it.
  fs::remove(users_entry);
  (void)drive({R"({"cmd":"settings_set","args":{"key":"startup.runAtLogin","value":true}})"});
  // The run's temporary folder is gone by now, so what can be checked is that the entry removed
  // above was not written again.
  EXPECT_FALSE(fs::exists(users_entry));
}

TEST_F(HarnessTest, AppQuitAnswersThenTheApplicationExits) {
  // The second command leaves no trace: handle_line() returns false after printing the exit, and
  // drive() stops there.
  const auto out = drive({R"({"cmd":"app_quit"})", R"({"cmd":"storage_get_file_preview","args":{}})"});
  EXPECT_EQ(out, (std::vector<std::string>{R"({"call":1,"cmd":"app_quit","resolve":null})", R"({"exit":0})"}));
}

TEST_F(HarnessTest, PrintsEventsAndRefusesLinesThatAreNoCall) {
  std::vector<std::string> out;
  Harness harness({}, [&out](const std::string& line) { out.push_back(line); });
  harness.app().emit("collections:changed", json::Value(json::Array{}));
  // No window labelled "settings" has been made, yet the event is still printed, with its target
  // under "to".
  harness.app().emit_to("settings", "settings:navigate", json::Value("about"));
  EXPECT_TRUE(harness.handle_line("not json"));
  EXPECT_TRUE(harness.handle_line(R"({"args":{}})"));
  // A blank line prints nothing and takes no number, so the bad label after it is call 3 rather
  // than 4, and five lines come out in all.
  EXPECT_TRUE(harness.handle_line("   "));
  EXPECT_TRUE(harness.handle_line(R"({"cmd":"x","label":3})"));
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], R"({"event":"collections:changed","payload":[]})");
  EXPECT_EQ(out[1], R"({"event":"settings:navigate","to":"settings","payload":"about"})");
  // Just the beginning is compared, because the rest is the JSON parser's own message.
  EXPECT_TRUE(out[2].starts_with(R"({"call":1,"error":"not JSON: )")) << out[2];
  EXPECT_EQ(out[3], R"({"call":2,"error":"\"cmd\" must be a string"})");
  EXPECT_EQ(out[4], R"({"call":3,"error":"\"label\" must be a string"})");
}

}  // namespace
}  // namespace tervo::ipc_tool
