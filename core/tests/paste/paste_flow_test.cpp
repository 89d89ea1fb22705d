// The paste side in the assembled program over the headless shell and the
// memory platform: the front application's tracking, the paste and
// clipboard commands with their hand-back and keystroke, the permission
// commands, and the global shortcuts with their statuses and presses.
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/actions/host_services.h"
#include "core/src/database/db.h"
#include "core/src/paste/activation.h"
#include "core/src/paste/frontmost.h"
#include "core/src/paste/keystroke.h"
#include "core/src/paste/panel_click.h"
#include "core/src/paste/shortcuts.h"
#include "core/src/paste/smart_paste.h"
#include "core/src/settings/privacy_settings.h"
#include "core/src/settings/settings.h"
#include "core/src/windows/popup_panel.h"
#include "core/src/windows/smart_paste_summon.h"
#include "core/src/windows/tray.h"
#include "core/tests/support/items_db.h"
#include "core/tests/support/started_app.h"

namespace tervo::test {
namespace {

constexpr std::int32_t kEditor = 4242;

std::string reject(std::string_view code, std::string_view message) { return ipc_reject(code, message); }
const std::string kNull = R"({"resolve":null})";

class PasteFlow : public ::testing::Test {
 protected:
  PasteFlow() {
    app.windows().set_front(platform::FrontWindow{kEditor, "Editor", "/usr/bin/editor", "editor", 0, 0, 800, 600});
    app.focus().add_process(kEditor);
    app.keyboard().set_on_paste([this] { paste_fronts.push_back(app.focus().front_pid()); });
    // The editor is in front: its record is remembered.
    app.focus().set_front(kEditor);
    app.settle();
  }

  std::optional<std::string> cursor() {
    auto db = app.app().try_state<db::Db>();
    auto conn = db->write->lock();
    auto row = settings::read_row(*conn, "internal.clipboardCursor");
    if (!row || !*row) return std::nullopt;
    return **row;
  }
  std::string pasteboard_text() {
    auto text = app.pasteboard().string_for_type("public.utf8-plain-text");
    return text.value_or("<none>");
  }
  std::vector<json::Value> events(std::string_view name) {
    std::vector<json::Value> out;
    for (const auto& e : app.app().events())
      if (e.event == name) out.push_back(e.payload);
    return out;
  }

  void insert_files_item(const std::string& id, const std::filesystem::path& path) {
    auto db = app.app().try_state<db::Db>();
    auto conn = db->write->lock();
    exec(*conn, "INSERT INTO items (id, kind, captured_at, updated_at, files_paths_json) VALUES (?, 'files', 1, 1, ?)",
         {sqlite::Value(id), sqlite::Value(json::dump(json::Value(json::Array{json::Value(path.string())})))});
  }
  // Runs `work` on a worker thread, as the host actions run, while the main thread works.
  template <class F>
  auto off_main(F work) {
    auto done = std::async(std::launch::async, std::move(work));
    EXPECT_TRUE(app.app().pump_until(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, test::kPatience));
    return done.get();
  }

  static StartConfig trusted() {
    StartConfig config;
    config.trusted = true;
    return config;
  }
  Started app{trusted()};
  std::vector<std::optional<std::int32_t>> paste_fronts;
};

TEST_F(PasteFlow, FrontApplicationIsRemembered) {
  auto last = app.app().try_state<frontmost::LastFrontmost>();
  ASSERT_TRUE(last);
  ASSERT_TRUE(last->get());
  EXPECT_EQ(last->get()->pid, kEditor);
  EXPECT_EQ(last->get()->info.app_name, "Editor");
  EXPECT_EQ(last->get()->info.app_key, "editor");

  // This process in front changes nothing, but moves the activation record.
  auto tap = app.app().try_state<activation::TapActivation>();
  const auto before = tap->get().generation;
  app.windows().set_front(platform::FrontWindow{::getpid(), "Tervo", "", "", 0, 0, 10, 10});
  app.focus().set_front(::getpid());
  app.settle();
  EXPECT_EQ(last->pid(), kEditor);
  EXPECT_GT(tap->get().generation, before);
  EXPECT_TRUE(tap->get().activated_at.has_value());
}

TEST_F(PasteFlow, PasteFromThePopupHandsBackAndPastesOnce) {
  app.open_window("popup");
  // The popup took the focus: this application is in front, the hand-back is pending.
  app.focus().set_front(::getpid());
  app.app().window_event("popup", shell::WindowEvent::Kind::Focused);
  app.settle();
  ASSERT_EQ(app.app().try_state<activation::TapActivation>()->get().pending, activation::Panel::Popup);

  EXPECT_EQ(app.call("popup", "paste_apply", R"({"text":"pasted text"})"), kNull);
  EXPECT_EQ(pasteboard_text(), "pasted text");
  EXPECT_EQ(app.focus().activations(), std::vector<std::int32_t>{kEditor});
  ASSERT_EQ(app.keyboard().pastes(), 1);
  EXPECT_EQ(paste_fronts, std::vector<std::optional<std::int32_t>>{kEditor});
  EXPECT_EQ(cursor(), std::nullopt);
}

TEST_F(PasteFlow, APopupSummonedOverOurOwnWindowPastesBackIntoIt) {
  // The first-run window is in front, the editor before it: the popup was
  // summoned over our own window, so its paste goes there, not to the editor.
  app.open_window("onboarding");
  app.focus().set_front(::getpid());
  app.settle();
  app.app().try_state<smart_paste::PopupSession>()->set_target_pid(::getpid());
  app.open_window("popup");
  app.app().window_event("popup", shell::WindowEvent::Kind::Focused);
  app.settle();

  EXPECT_EQ(app.call("popup", "paste_apply", R"({"text":"tidy link"})"), kNull);
  EXPECT_EQ(pasteboard_text(), "tidy link");
  EXPECT_TRUE(app.focus().activations().empty());
  ASSERT_EQ(app.keyboard().pastes(), 1);
  EXPECT_EQ(paste_fronts, std::vector<std::optional<std::int32_t>>{::getpid()});
}

TEST_F(PasteFlow, TargetGoneLeavesTheCopyOnTheClipboard) {
  app.open_window("history");
  app.focus().set_activation_ignored(true);
  app.focus().set_front(::getpid());
  app.settle();
  EXPECT_EQ(app.call("history", "paste_apply", R"({"text":"kept"})"),
            reject("keystroke-failed", "the paste target did not take the focus back; the copy is on the clipboard"));
  EXPECT_EQ(pasteboard_text(), "kept");
  EXPECT_EQ(app.keyboard().pastes(), 0);
}

// A paste from the popup goes to the very window the summon was made over:
// handed back to it and pasted while it is open; withheld, and said so, once
// it has closed, whether its process is known or not, and never typed into
// the application that was in front before it or into another window of
// its own process.
TEST(PopupPasteTarget, GoesOnlyToTheWindowTheSummonWasMadeOver) {
  constexpr std::uint64_t kEditorWindow = 0x100;
  constexpr std::uint64_t kAimed = 0x200;
  constexpr std::uint64_t kSibling = 0x300;
  constexpr std::int32_t kOther = 5151;
  struct Case {
    const char* name;
    std::optional<std::int32_t> pid;  // the aimed window's process as the desktop knows it
    const char* app_name;             // what the window system names it
    bool sibling;                     // its process has another window
    bool closes;                      // it closes while the popup is open
    std::string answer;
  };
  const std::string gone = ipc_reject("keystroke-failed", keystroke::kTargetGone);
  const std::string null = R"({"resolve":null})";
  const std::vector<Case> cases{
      {"pid-less, unnamed, open", std::nullopt, "", false, false, null},
      {"pid-less, named, open", std::nullopt, "Xev", false, false, null},
      {"pid-less, unnamed, closed", std::nullopt, "", false, true, gone},
      {"pid-less, named, closed", std::nullopt, "Xev", false, true, gone},
      {"with pid, closed", kOther, "Other", false, true, gone},
      {"with pid, closed, another window left", kOther, "Other", true, true, gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartConfig config;
    config.trusted = true;
    Started app{config};
    std::vector<std::optional<std::uint64_t>> pasted_into;
    app.keyboard().set_on_paste([&] { pasted_into.push_back(app.focus().front_window()); });
    // The editor was in front before: the last front application.
    app.windows().set_front(
        platform::FrontWindow{kEditor, "Editor", "/usr/bin/editor", "editor", 0, 0, 800, 600, kEditorWindow});
    app.focus().add_window(kEditorWindow, kEditor);
    app.focus().set_front(kEditor);
    app.settle();
    // Then the aimed window, over which Smart Paste is summoned.
    app.windows().set_front(platform::FrontWindow{c.pid.value_or(0), c.app_name, "", "", 40, 40, 300, 200, kAimed});
    app.focus().add_window(kAimed, c.pid);
    if (c.sibling) app.focus().add_window(kSibling, c.pid);
    app.focus().set_front_window(kAimed);
    app.settle();
    smart_paste::on_press(app.app());
    app.settle();
    app.open_window("popup");
    app.focus().set_front(::getpid());
    app.app().window_event("popup", shell::WindowEvent::Kind::Focused);
    app.settle();
    if (c.closes) app.focus().close_window(kAimed);

    EXPECT_EQ(app.call("popup", "paste_apply", R"({"text":"aimed"})"), c.answer);
    EXPECT_EQ(app.pasteboard().string_for_type("public.utf8-plain-text"), "aimed");
    EXPECT_TRUE(app.focus().activations().empty());
    if (c.closes) {
      EXPECT_TRUE(pasted_into.empty());
    } else {
      EXPECT_EQ(app.focus().window_activations(), std::vector<std::uint64_t>{kAimed});
      EXPECT_EQ(pasted_into, std::vector<std::optional<std::uint64_t>>{kAimed});
    }
  }
}

// The chord is posted, yet a target that asks the clipboard for nothing
// (a terminal that finds no text it reads, a window with no text field)
// has not been pasted into: the paste says so. Only the target's own
// reading counts; a pasteboard that cannot tell keeps the posted chord.
TEST(PasteTaken, APasteTheTargetTakesNothingFromIsNotReportedAsDone) {
  struct Case {
    const char* name;
    bool tracks;
    std::optional<std::int32_t> reader;  // who reads the clipboard after the chord
    std::string answer;
  };
  const std::string null = R"({"resolve":null})";
  const std::string nothing = ipc_reject("keystroke-failed", keystroke::kNothingTaken);
  const std::vector<Case> cases{
      {"the target reads", true, kEditor, null},
      {"nobody reads", true, std::nullopt, nothing},
      {"another program reads", true, 31337, nothing},
      {"the pasteboard cannot tell", false, std::nullopt, null},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartConfig config;
    config.trusted = true;
    Started app{config};
    app.windows().set_front(platform::FrontWindow{kEditor, "Editor", "/usr/bin/editor", "editor", 0, 0, 800, 600});
    app.focus().add_process(kEditor);
    app.focus().set_front(kEditor);
    app.settle();
    app.pasteboard().set_tracks_deliveries(c.tracks);
    app.keyboard().set_on_paste([&] {
      if (c.reader) app.pasteboard().deliver(*c.reader, std::nullopt);
    });
    app.open_window("popup");
    app.focus().set_front(::getpid());
    app.app().window_event("popup", shell::WindowEvent::Kind::Focused);
    app.settle();
    EXPECT_EQ(app.call("popup", "paste_apply", R"({"text":"pasted text"})"), c.answer);
    EXPECT_EQ(app.pasteboard().string_for_type("public.utf8-plain-text"), "pasted text");
    EXPECT_EQ(app.keyboard().pastes(), 1);
    app.settle();
    if (c.answer == nothing) {
      auto tray = app.app().try_state<tray::TrayController>();
      ASSERT_TRUE(tray->warning());
      EXPECT_EQ(tray->warning()->text, "Last paste failed. The copy is on the clipboard; Ctrl+V to paste manually.");
    }
  }
}

TEST_F(PasteFlow, WithoutTrustNothingIsPosted) {
  app.set_trusted(false);
  app.open_window("popup");
  EXPECT_EQ(app.call("popup", "paste_apply", R"({"text":"t","synthKeystroke":null})"),
            reject("keystroke-failed", "the X server has no XTEST extension; the paste keystroke cannot be posted"));
  EXPECT_EQ(pasteboard_text(), "t");
  EXPECT_EQ(app.keyboard().pastes(), 0);
  app.settle();
  auto warning = app.app().try_state<tray::TrayController>()->warning();
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->text, "Can’t paste for you: this X server has no XTEST extension");
  EXPECT_TRUE(warning->needs_permission);
}

TEST_F(PasteFlow, TheWarningNamesTheKeystrokeThatPastesInTheTarget) {
  struct Case {
    platform::PasteKeys keys;
    const char* text;
  };
  const std::vector<Case> cases{
      {platform::PasteKeys::ControlV, "Last paste failed. The copy is on the clipboard; Ctrl+V to paste manually."},
      {platform::PasteKeys::ControlShiftV,
       "Last paste failed. The copy is on the clipboard; Ctrl+Shift+V to paste manually."},
      {platform::PasteKeys::ShiftInsert,
       "Last paste failed. The copy is on the clipboard; Shift+Insert to paste manually."},
  };
  // The editor does not come back to the front: the paste stops at the clipboard.
  app.open_window("history");
  app.focus().set_activation_ignored(true);
  app.focus().set_front(::getpid());
  app.settle();
  auto tray = app.app().try_state<tray::TrayController>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    app.keyboard().set_paste_keys(kEditor, c.keys);
    EXPECT_EQ(app.call("history", "paste_apply", R"({"text":"kept"})"),
              reject("keystroke-failed", keystroke::kNotFocused));
    app.settle();
    ASSERT_TRUE(tray->warning());
    EXPECT_EQ(tray->warning()->text, c.text);
    EXPECT_FALSE(tray->warning()->needs_permission);
  }
}

// The paste commands and the host actions that paste a file take one road:
// with no copied file left both refuse alike after dismissing the surface,
// and neither writes nor presses anything.
TEST_F(PasteFlow, NoCopiedFileLeftIsRefusedAlikeByBothEntries) {
  const auto gone = app.data_dir() / "gone.txt";
  insert_files_item("F1", gone);
  const auto changes = app.pasteboard().change_count();
  const std::string refusal = reject("not-found", "none of the copied files is still there");

  // The popup as a press makes it while the first-run window comes up.
  ASSERT_TRUE(windows::ensure_popup(app.app()));
  ASSERT_TRUE(app.app().window("popup")->show());
  EXPECT_EQ(app.call("popup", "paste_apply_item", R"({"id":"F1"})"), refusal);
  EXPECT_FALSE(app.app().window("popup")->is_visible().value());

  app.open_window("history");
  ASSERT_TRUE(app.app().window("history")->show());
  auto paste = actions::paste_with_dismiss_handshake(app.app().handle());
  const auto result = off_main([&] { return paste(dto::Surface::History, {gone}); });
  ASSERT_FALSE(result);
  EXPECT_EQ(reject(result.error().code(), result.error().message()), refusal);
  EXPECT_FALSE(app.app().window("history")->is_visible().value());

  EXPECT_EQ(app.pasteboard().change_count(), changes);
  EXPECT_EQ(app.keyboard().pastes(), 0);
}

// Both entries write only once the dismissal has run on the main thread,
// however long the main thread takes to get to it.
TEST_F(PasteFlow, BothEntriesWriteOnlyAfterTheDismissal) {
  const auto file = app.data_dir() / "report.txt";
  std::ofstream(file) << "report";
  insert_files_item("F1", file);
  // The main thread is busy for a while: nothing may be written meanwhile.
  auto busy_main_thread = [this] {
    auto moved = std::make_shared<std::atomic<bool>>(false);
    (void)app.app().run_on_main_thread([this, moved] {
      const auto before = app.pasteboard().change_count();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      moved->store(app.pasteboard().change_count() != before);
    });
    return moved;
  };
  app.open_window("popup");
  auto moved = busy_main_thread();
  EXPECT_EQ(app.call("popup", "paste_apply_item", R"({"id":"F1"})"), kNull);
  EXPECT_FALSE(moved->load());

  moved = busy_main_thread();
  auto paste = actions::paste_with_dismiss_handshake(app.app().handle());
  const auto result = off_main([&] { return paste(dto::Surface::SmartPaste, {file}); });
  EXPECT_TRUE(result) << result.error().message();
  EXPECT_FALSE(moved->load());
  EXPECT_EQ(paste_fronts, (std::vector<std::optional<std::int32_t>>{kEditor, kEditor}));
}

TEST_F(PasteFlow, OtherWindowsOnlyWrite) {
  for (const char* label : {"settings", "stack"}) {
    app.open_window(label);
    EXPECT_EQ(app.call(label, "paste_apply", R"({"text":"only written","html":"<b>x</b>"})"), kNull) << label;
  }
  EXPECT_EQ(pasteboard_text(), "only written");
  EXPECT_EQ(app.pasteboard().string_for_type("public.html"), "<b>x</b>");
  EXPECT_EQ(app.keyboard().pastes(), 0);
  EXPECT_TRUE(app.focus().activations().empty());
}

TEST_F(PasteFlow, ClipboardWritesKeepTheCursor) {
  auto db = app.app().try_state<db::Db>();
  {
    auto conn = db->write->lock();
    insert_text_row(*conn, "ITEM1", "stored text", 1, "text_alt_html", {std::string("<p>stored</p>")});
  }
  app.open_window("history");
  EXPECT_EQ(app.call("history", "clipboard_write_item", R"({"id":"ITEM1","plain":true})"), kNull);
  EXPECT_EQ(pasteboard_text(), "stored text");
  EXPECT_EQ(app.pasteboard().string_for_type("public.html"), std::nullopt);
  EXPECT_EQ(cursor(), "\"ITEM1\"");

  EXPECT_EQ(app.call("history", "clipboard_write_item", R"({"id":"MISSING"})"),
            reject("not-found", "item MISSING not found"));
  EXPECT_EQ(cursor(), std::nullopt);

  EXPECT_EQ(app.call("history", "clipboard_write_item", R"({"id":"ITEM1"})"), kNull);
  EXPECT_EQ(app.pasteboard().string_for_type("public.html"), "<p>stored</p>");
  EXPECT_EQ(app.call("history", "clipboard_write_text", R"({"text":"free text"})"), kNull);
  EXPECT_EQ(pasteboard_text(), "free text");
  EXPECT_EQ(cursor(), std::nullopt);

  // Item paste without the keystroke from the popup: dismissed, written, cursor set.
  app.open_window("popup");
  EXPECT_EQ(app.call("popup", "paste_apply_item", R"({"id":"ITEM1","synthKeystroke":false})"), kNull);
  EXPECT_EQ(cursor(), "\"ITEM1\"");
  EXPECT_EQ(app.keyboard().pastes(), 0);
}

TEST_F(PasteFlow, PermissionCommands) {
  app.open_window("settings");
  EXPECT_EQ(app.call("settings", "permissions_query", R"({"permission":"accessibility"})"), R"({"resolve":"granted"})");
  EXPECT_EQ(app.call("settings", "permissions_request", R"({"permission":"input-monitoring"})"),
            R"({"resolve":"not-applicable"})");
  EXPECT_EQ(app.call("settings", "permissions_open_settings", R"({"permission":"screen-recording"})"), kNull);
  EXPECT_EQ(
      app.call("settings", "permissions_open_settings", R"({"permission":"accessibility"})"),
      reject("unavailable",
             "open System Settings failed: no setting grants it here; pasting needs the X server's XTEST extension"));
  app.set_trusted(false);
  EXPECT_EQ(app.call("settings", "permissions_request", R"({"permission":"accessibility"})"),
            R"({"resolve":"denied"})");
}

TEST_F(PasteFlow, ShortcutsAtStartAndAfterChanges) {
  app.open_window("settings");
  EXPECT_EQ(app.call("settings", "shortcuts_list"),
            R"({"resolve":[{"id":"smart-paste","accelerator":"CommandOrControl+Shift+V","status":"registered"},)"
            R"({"id":"open-history","accelerator":"CommandOrControl+Shift+H","status":"registered"},)"
            R"({"id":"pause-toggle","accelerator":null,"status":"unset"},)"
            R"({"id":"paste-stack","accelerator":"Control+CommandOrControl+C","status":"registered"},)"
            R"({"id":"paste-next","accelerator":"Control+CommandOrControl+V","status":"standby"}]})");
  EXPECT_EQ(events("shortcuts:state-changed").size(), 5u);

  auto registry = app.app().try_state<shortcuts::ShortcutRegistry>();
  auto status = [&](shortcuts::ShortcutId id) { return registry->registration(id).value(); };
  using shortcuts::ShortcutId;

  // The same chord spelled another way: the later one is refused.
  EXPECT_EQ(app.call("settings", "settings_set", R"({"key":"shortcuts.openHistory","value":"Super+Shift+V"})"), kNull);
  app.settle();
  EXPECT_EQ(status(ShortcutId::OpenHistory).status, "conflict");
  EXPECT_EQ(status(ShortcutId::OpenHistory).conflict_reason, "already used by Smart Paste");
  // Moving Smart Paste elsewhere lets the blocked one register.
  EXPECT_EQ(app.call("settings", "settings_set", R"({"key":"shortcuts.smartPaste","value":"Alt+Space"})"), kNull);
  app.settle();
  EXPECT_EQ(status(ShortcutId::SmartPaste).status, "registered");
  EXPECT_EQ(status(ShortcutId::OpenHistory).status, "registered");
  const auto registered = app.app().registered_shortcuts();
  EXPECT_NE(std::find(registered.begin(), registered.end(), "Super+Shift+V"), registered.end());
  EXPECT_EQ(std::find(registered.begin(), registered.end(), "CommandOrControl+Shift+V"), registered.end());

  // Null: unset, its hot key given back, no conflictReason key.
  EXPECT_EQ(app.call("settings", "settings_set", R"({"key":"shortcuts.smartPaste","value":null})"), kNull);
  app.settle();
  EXPECT_EQ(json::dump(status(ShortcutId::SmartPaste).to_json()),
            R"({"id":"smart-paste","accelerator":null,"status":"unset"})");

  // Taken by another application: the layer's text.
  app.app().set_shortcut_taken("Alt+F9");
  EXPECT_EQ(app.call("settings", "settings_set", R"({"key":"shortcuts.pauseToggle","value":"Alt+F9"})"), kNull);
  app.settle();
  EXPECT_EQ(status(ShortcutId::PauseToggle).status, "conflict");
  EXPECT_TRUE(status(ShortcutId::PauseToggle).conflict_reason.has_value());
}

// After a change of the keyboard's layout every shortcut that holds a chord
// or was refused one is grabbed again: a chord that another application
// holds on the new layout becomes a conflict with the layer's text and keeps
// its accelerator for the next change, a refused one that is free now
// registers, and those that hold no chord are left alone.
TEST_F(PasteFlow, ALayoutChangeGrabsTheShortcutsAgain) {
  app.open_window("settings");
  app.app().set_shortcut_taken("Alt+F9");
  EXPECT_EQ(app.call("settings", "settings_set", R"({"key":"shortcuts.pauseToggle","value":"Alt+F9"})"), kNull);
  EXPECT_EQ(app.call("settings", "settings_set", R"({"key":"shortcuts.openHistory","value":"Super+Shift+V"})"), kNull);
  app.settle();
  auto registry = app.app().try_state<shortcuts::ShortcutRegistry>();
  using shortcuts::ShortcutId;
  ASSERT_EQ(registry->registration(ShortcutId::PauseToggle)->status, "conflict");

  app.app().take_events();
  app.app().set_shortcut_taken("Alt+F9", false);
  app.app().set_shortcut_taken("Control+CommandOrControl+C");
  ASSERT_TRUE(app.app().change_keyboard_layout());
  app.settle();
  EXPECT_EQ(app.call("settings", "shortcuts_list"),
            R"({"resolve":[{"id":"smart-paste","accelerator":"CommandOrControl+Shift+V","status":"registered"},)"
            R"({"id":"open-history","accelerator":"Super+Shift+V","status":"conflict",)"
            R"("conflictReason":"already used by Smart Paste"},)"
            R"({"id":"pause-toggle","accelerator":"Alt+F9","status":"registered"},)"
            R"({"id":"paste-stack","accelerator":"Control+CommandOrControl+C","status":"conflict",)"
            R"("conflictReason":"HotKey already registered: Control+CommandOrControl+C"},)"
            R"({"id":"paste-next","accelerator":"Control+CommandOrControl+V","status":"standby"}]})");
  std::vector<std::string> announced;
  for (const auto& e : events("shortcuts:state-changed")) announced.push_back(e.find("id")->as_string());
  EXPECT_EQ(announced, (std::vector<std::string>{"smart-paste", "open-history", "pause-toggle", "paste-stack"}));
  auto registered = app.app().registered_shortcuts();
  std::sort(registered.begin(), registered.end());
  EXPECT_EQ(registered, (std::vector<std::string>{"Alt+F9", "CommandOrControl+Shift+V"}));

  // Nothing is lost: once the chord is free, the next change registers it.
  app.app().set_shortcut_taken("Control+CommandOrControl+C", false);
  ASSERT_TRUE(app.app().change_keyboard_layout());
  app.settle();
  EXPECT_EQ(registry->registration(ShortcutId::PasteStack)->status, "registered");
  ASSERT_TRUE(app.app().press_shortcut("CommandOrControl+Shift+V"));
  app.settle();
  ASSERT_FALSE(events("shortcuts:fired").empty());
  EXPECT_EQ(json::dump(events("shortcuts:fired").back()), R"({"id":"smart-paste"})");
}

TEST_F(PasteFlow, PressingPauseToggleFiresAndToggles) {
  app.open_window("settings");
  EXPECT_EQ(app.call("settings", "settings_set", R"({"key":"shortcuts.pauseToggle","value":"Alt+P"})"), kNull);
  app.settle();
  ASSERT_TRUE(app.app().press_shortcut("Alt+P"));
  app.settle();
  EXPECT_EQ(app.call("settings", "pause_get_state"), R"({"resolve":{"paused":true,"reason":"indefinite"}})");
  ASSERT_TRUE(app.app().press_shortcut("Alt+P", shell::ShortcutState::Released));
  ASSERT_TRUE(app.app().press_shortcut("Alt+P"));
  app.settle();
  EXPECT_EQ(app.call("settings", "pause_get_state"), R"({"resolve":{"paused":false,"reason":null}})");
  const auto fired = events("shortcuts:fired");
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(json::dump(fired[0]), R"({"id":"pause-toggle"})");
}

// A click in a panel that made this application active: the front goes back
// to the target and the panel is made key again, whichever of the press and
// the activation the desktop reports first.
class PanelClick : public PasteFlow {
 protected:
  std::shared_ptr<shell::Panel> panel(const std::string& label) {
    app.open_window(label);
    auto window = app.app().window(label);
    auto converted =
        app.app().panels().convert(*window, label == "popup" ? shell::PanelClass::Popup : shell::PanelClass::Stack);
    EXPECT_TRUE(converted);
    (*converted)->show_and_make_key();
    if (label == "popup") session()->shown.store(true);
    return *converted;
  }
  std::shared_ptr<smart_paste::PopupSession> session() { return app.app().try_state<smart_paste::PopupSession>(); }
  void press(const std::string& label) {
    app.app().window_event(label, shell::WindowEvent::Kind::MouseDown);
    app.settle();
  }
  void this_application_in_front() {
    app.focus().set_front(::getpid());
    app.settle();
  }
  std::vector<std::string> activation_lines() {
    std::vector<std::string> out;
    for (const auto& line : logs.messages_starting("activation.")) {
      // The durations vary: everything before them.
      out.push_back(line.substr(0, line.find(" resigned_ms=")));
    }
    return out;
  }
  LogRecorder logs;
};

TEST_F(PanelClick, APressBeforeOrAfterTheActivationHandsBackAndRekeys) {
  struct Case {
    const char* label;
    bool press_first;
    const char* panel_text;
  };
  for (const Case& c : {Case{"popup", true, "Popup"}, Case{"stack", false, "Stack"}}) {
    SCOPED_TRACE(c.label);
    app.focus().set_front(kEditor);
    app.settle();
    auto p = panel(c.label);
    const auto activations = app.focus().activations().size();
    const auto lines = activation_lines().size();
    if (c.press_first) {
      press(c.label);
      this_application_in_front();
    } else {
      this_application_in_front();
      press(c.label);
    }
    app.settle();
    EXPECT_EQ(app.focus().activations().size(), activations + 1);
    EXPECT_EQ(app.focus().front_pid(), kEditor);
    EXPECT_TRUE(p->is_key());
    EXPECT_FALSE(session()->tap_hold.load());
    EXPECT_TRUE(session()->shown.load());
    auto all = activation_lines();
    ASSERT_EQ(all.size(), lines + 2);
    const std::string text = c.panel_text;
    EXPECT_EQ(all[lines], "INFO tervo_lib::activation::mac activation.tap panel=" + text);
    EXPECT_EQ(all[lines + 1],
              "INFO tervo_lib::activation::mac activation.handed-back panel=" + text + " returned=true resigned=true");
    EXPECT_EQ(logs.messages_starting("activation.handed-back").back().find("rekeyed=true") != std::string::npos, true);
  }
}

TEST_F(PanelClick, PressesThatDidNotActivateTheApplicationDoNothing) {
  auto popup = panel("popup");
  this_application_in_front();
  const auto generation = app.app().try_state<activation::TapActivation>()->get().generation;
  // Active well before the press.
  std::this_thread::sleep_for(panel_click::kClickActivationWindow + std::chrono::milliseconds(50));
  press("popup");
  // A window that is no panel.
  app.open_window("history");
  press("history");
  EXPECT_TRUE(activation_lines().empty());
  EXPECT_TRUE(app.focus().activations().empty());
  EXPECT_EQ(app.app().try_state<activation::TapActivation>()->get().generation, generation);
}

TEST(PanelClickAlone, WithoutATargetOnlyTheTapIsLogged) {
  LogRecorder logs;
  StartConfig config;
  config.trusted = true;
  Started bare{config};
  bare.open_window("stack");
  auto window = bare.app().window("stack");
  ASSERT_TRUE(bare.app().panels().convert(*window, shell::PanelClass::Stack));
  bare.app().window_event("stack", shell::WindowEvent::Kind::MouseDown);
  bare.settle();
  bare.focus().set_front(::getpid());
  bare.settle();
  EXPECT_EQ(logs.messages_starting("activation."),
            std::vector<std::string>{"INFO tervo_lib::activation::mac activation.tap panel=Stack target=none"});
  EXPECT_EQ(bare.app().try_state<activation::TapActivation>()->get().pending, activation::Panel::Stack);
  EXPECT_TRUE(bare.focus().activations().empty());
}

TEST_F(PanelClick, AHandBackForAnOlderSituationStandsAsideAndReleasesThePopup) {
  auto popup = panel("popup");
  popup->resign_key();
  auto tap = app.app().try_state<activation::TapActivation>();
  const auto stale = tap->get().generation;
  activation::window_shown(app.app());
  panel_click::start_tap(app.app(), activation::Panel::Popup, stale);
  EXPECT_TRUE(session()->tap_hold.load());
  app.settle();
  EXPECT_EQ(activation_lines(), (std::vector<std::string>{"INFO tervo_lib::activation::mac activation.tap panel=Popup",
                                                          "INFO tervo_lib::activation::mac activation.stood-aside "
                                                          "panel=Popup"}));
  EXPECT_TRUE(app.focus().activations().empty());
  EXPECT_FALSE(session()->tap_hold.load());
  // Showing without the keyboard: dismissed, its content kept.
  EXPECT_FALSE(session()->shown.load());
  EXPECT_FALSE(popup->is_visible());
}

TEST_F(PanelClick, TheStackIsNotRekeyedAfterItGaveUpTheKeyboard) {
  auto stack = panel("stack");
  this_application_in_front();
  const auto generation = app.app().try_state<activation::TapActivation>()->get().generation;
  panel_click::Tap tap{activation::Panel::Stack, frontmost::Target{kEditor, std::nullopt}, generation,
                       keystroke::KEY_RELEASES.load(), activation::RESIGNS.load()};
  keystroke::KEY_RELEASES.fetch_add(1);
  stack->resign_key();
  std::thread worker([&] { panel_click::hand_back(app.app(), tap); });
  EXPECT_TRUE(app.app().pump_until([&] { return !logs.messages_starting("activation.handed-back").empty(); }));
  worker.join();
  const auto line = logs.messages_starting("activation.handed-back").front();
  EXPECT_NE(line.find("returned=true resigned=true"), std::string::npos) << line;
  EXPECT_NE(line.find("settled=true rekeyed=false"), std::string::npos) << line;
  EXPECT_FALSE(stack->is_key());
}

TEST(ShortcutChecks, RefusedAccelerators) {
  using shortcuts::ShortcutId;
  shortcuts::HotKeyMap others;
  others[ShortcutId::SmartPaste] = *shell::common::parse_accelerator("CommandOrControl+Shift+V");
  struct Case {
    const char* accelerator;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases{
      {"CommandOrControl+V", "Tervo presses Ctrl+V itself to paste"},
      {"Super+v", "Tervo presses Ctrl+V itself to paste"},
      {"Control+V", "Tervo presses Ctrl+V itself to paste"},
      {"CommandOrControl+Shift+V", "already used by Smart Paste"},
      {"Cmd+Shift+v", "already used by Smart Paste"},
      {"Control+CommandOrControl+V", ""},
      {"Alt+V", ""},
      {"Hyper+V", "invalid accelerator: unknown modifier `Hyper`"},
      {"Ctrl+", "invalid accelerator: empty part in accelerator `Ctrl+`"},
  };
  for (const auto& c : cases) {
    auto result = shortcuts::checked(c.accelerator, others);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.accelerator;
    } else {
      EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.accelerator;
    }
  }
  EXPECT_EQ(shortcuts::from_key("shortcuts.pasteNext"), ShortcutId::PasteNext);
  EXPECT_EQ(shortcuts::from_key("shortcuts.PasteNext"), std::nullopt);
}

}  // namespace
}  // namespace tervo::test
