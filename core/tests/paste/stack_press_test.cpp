// The paste stack in the assembled program: its commands, the presses with
// their keys, hand-back and chord, paste-all, the copies that join it and
// the items deleted from under it.
#include "core/src/paste/stack_press.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/capture/capture_wiring.h"
#include "core/src/database/db.h"
#include "core/src/history/storage.h"
#include "core/src/paste/paste_stack.h"
#include "core/src/paste/shortcuts.h"
#include "core/src/settings/settings.h"
#include "core/src/windows/tray.h"
#include "core/tests/support/items_db.h"
#include "core/tests/support/started_app.h"

namespace tervo::test {
namespace {

// This one process id stands for the front window, the focused process and the reader of
// deliveries, so the fakes agree on who the target is.
constexpr std::int32_t kStackEditor = 5151;
// Replies are compared as exact JSON text, so spacing and key order count.
const std::string kStackNull = R"({"resolve":null})";

// The text goes in without escaping, which suits plain words: "added" becomes {"resolve":"added"}.
std::string answer_text(std::string_view text) { return R"({"resolve":")" + std::string(text) + R"("})"; }

std::string stack_reject(std::string_view code, std::string_view message) { return ipc_reject(code, message); }

// A clock the presses read that moves only when they sleep.
struct FakePressClock {
  // The counter sits behind a shared pointer because timing() hands out lambdas that copy it.
  // Whatever copy a press holds, it reads and advances the same milliseconds. It is atomic so that
  // a press may run on a thread other than the test's.
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  paste_stack::PressTiming timing() const {
    paste_stack::PressTiming t;
    t.now = [ms = ms] { return paste_stack::PressClock::time_point(std::chrono::milliseconds(ms->load())); };
    t.sleep = [ms = ms](std::chrono::milliseconds span) {
      // Sleeping adds the span and returns at once, so a wait of 10000 ms ends after enough sleeps
      // without real time passing. A sleep that left the counter alone would make a capped wait
      // endless.
      ms->fetch_add(span.count());
      std::this_thread::yield();
    };
    return t;
  }
};

class StackPress : public ::testing::Test {
 protected:
  // Permission and logging are on from the start. Tests about lost permission turn it off later,
  // and log_text() needs the log to be written.
  static StartConfig config() {
    StartConfig c;
    c.trusted = true;
    c.logging = true;
    return c;
  }
  StackPress() {
    // The fake timing is handed to the app before any press starts, so the waits for held keys run
    // on the fake clock.
    app.app().manage(std::make_shared<paste_stack::PressTiming>(clock.timing()));
    app.windows().set_front(platform::FrontWindow{kStackEditor, "Editor", "/usr/bin/editor", "editor", 0, 0, 800, 600});
    app.focus().add_process(kStackEditor);
    app.focus().set_front(kStackEditor);
    app.keyboard().set_on_paste([this] {
      std::lock_guard lock(pasted_mutex);
      pasted.push_back(app.pasteboard().string_for_type("public.utf8-plain-text").value_or("<none>"));
    });
    app.settle();
    stack = app.app().try_state<paste_stack::PasteStackService>();
    db = app.app().try_state<db::Db>();
  }

  // Writes the row straight into the database, past the capture path, so inserting does not itself
  // add anything to an open stack. `extra` can name a further column, with its value in `values`,
  // as the manual_secret case does.
  void insert(const std::string& id, const std::string& text, std::int64_t at = 1000, const std::string& extra = "",
              const std::vector<sqlite::Value>& values = {}) {
    auto conn = db->write->lock();
    insert_text_row(*conn, id, text, at, extra, values);
  }
  // Renders the entries in stack order as item ids, with a star on the pasted ones: a pasted A
  // before a waiting B gives "A*", "B".
  std::vector<std::string> stack_items() const {
    std::vector<std::string> out;
    for (const auto& e : stack->snapshot().entries) out.push_back(e.item_id + (e.pasted ? "*" : ""));
    return out;
  }
  // Reading does not empty the app's event list, so counts grow through a test. Call take_events()
  // first to count from a given step.
  std::vector<json::Value> events(std::string_view name) {
    std::vector<json::Value> out;
    for (const auto& e : app.app().events())
      if (e.event == name) out.push_back(e.payload);
    return out;
  }
  // A failed query gives -1, which no real count can equal.
  std::int64_t count_items() {
    auto conn = db->write->lock();
    return conn->query_value<std::int64_t>("SELECT count(*) FROM items").value_or(-1);
  }
  // Reads the whole log each time. A found line therefore proves that it was written at some point
  // in the test, not by the latest call. If the log can't be opened the result is empty and the
  // searches fail.
  std::string log_text() {
    std::ifstream in(app.log_dir() / "main.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Opens first and adds afterwards, in the order given, so the first id gets slot "1", the next
  // "2" and so on. A failed ASSERT here leaves this helper but not the test that called it.
  void open_with(std::initializer_list<std::string> ids) {
    ASSERT_EQ(app.call("stack", "paste_stack_set_open", R"({"open":true})"), kStackNull);
    for (const auto& id : ids) {
      ASSERT_EQ(app.call("stack", "paste_stack_add", R"({"itemId":")" + id + R"("})"), answer_text("added")) << id;
    }
  }
  // Returns a copy made under the lock, since the paste callback may append from another thread.
  std::vector<std::string> pasted_texts() {
    std::lock_guard lock(pasted_mutex);
    return pasted;
  }

  FakePressClock clock;
  Started app{config()};
  std::shared_ptr<paste_stack::PasteStackService> stack;
  std::shared_ptr<db::Db> db;
  std::mutex pasted_mutex;
  std::vector<std::string> pasted;
};

TEST_F(StackPress, StateCommandsAndTheirEvents) {
  EXPECT_EQ(app.call("stack", "paste_stack_get_state"),
            R"({"resolve":{"open":false,"collecting":false,"entries":[],"nextSlotId":null,"cap":100,)"
            R"("openOnSlotId":null,"version":0}})");
  // The rows must exist before they are added, because an add of an unknown id is refused.
  insert("A", "alpha");
  insert("B", "beta");
  // An add while closed opens the stack with that clip to show first.
  EXPECT_EQ(app.call("stack", "paste_stack_add", R"({"itemId":"A"})"), answer_text("added"));
  auto state = stack->snapshot();
  EXPECT_TRUE(state.open);
  EXPECT_TRUE(state.collecting);
  EXPECT_EQ(state.open_on_slot_id, "1");
  ASSERT_TRUE(app.app().panel_snapshot("stack"));
  EXPECT_TRUE(app.app().panel_snapshot("stack")->visible);
  EXPECT_EQ(app.app().try_state<shortcuts::ShortcutRegistry>()->registration(shortcuts::ShortcutId::PasteNext)->status,
            "registered");

  EXPECT_EQ(app.call("stack", "paste_stack_add", R"({"itemId":"B"})"), answer_text("added"));
  EXPECT_EQ(app.call("stack", "paste_stack_add", R"({"itemId":"A"})"), answer_text("added"));
  // Drops the events of the adds, so the counts below start with the move.
  app.app().take_events();
  // The slots are now 1 (A), 2 (B) and 3 (A). The index is the place after the slot has been taken
  // out: 2, 3 remain, and slot 1 goes in at index 2, giving 2, 3, 1, or B, A, A.
  EXPECT_EQ(app.call("stack", "paste_stack_move", R"({"slotId":"1","index":2})"), kStackNull);
  EXPECT_EQ(stack_items(), (std::vector<std::string>{"B", "A", "A"}));
  // Slot 1 is already at index 2, so this move changes nothing. Neither does removing the unknown
  // slot 9, yet both calls still resolve.
  EXPECT_EQ(app.call("stack", "paste_stack_move", R"({"slotId":"1","index":2})"), kStackNull);
  EXPECT_EQ(app.call("stack", "paste_stack_remove", R"({"slotId":"9"})"), kStackNull);
  EXPECT_EQ(app.call("stack", "paste_stack_reverse"), kStackNull);
  // No entry has been pasted yet, so starting over has no marks to clear.
  EXPECT_EQ(app.call("stack", "paste_stack_start_over"), kStackNull);
  EXPECT_EQ(app.call("stack", "paste_stack_remove", R"({"slotId":"2"})"), kStackNull);
  EXPECT_EQ(stack_items(), (std::vector<std::string>{"A", "A"}));
  // The three announcements match the three calls that changed something: the first move, the
  // reverse and the removal of slot 2.
  EXPECT_EQ(events("pasteStack:state-changed").size(), 3u);
  // Each item once, in the order of its first entry.
  std::string listed;
  {
    auto conn = db->reader1->lock();
    // Both entries left point to A, so the reply must hold this one shape once, not twice.
    listed = json::dump(storage::get_list_shape(*conn, "A").value()->to_json());
  }
  EXPECT_EQ(app.call("stack", "paste_stack_get_items"), R"({"resolve":[)" + listed + "]}");
  EXPECT_EQ(app.call("stack", "paste_stack_clear"), kStackNull);
  // The second clear finds an empty stack and announces nothing, so the total goes from 3 to 4.
  EXPECT_EQ(app.call("stack", "paste_stack_clear"), kStackNull);
  EXPECT_EQ(events("pasteStack:state-changed").size(), 4u);

  // Closing hides the panel and puts paste-next back in standby.
  EXPECT_EQ(app.call("stack", "paste_stack_set_open", R"({"open":false})"), kStackNull);
  EXPECT_FALSE(stack->is_open());
  EXPECT_EQ(app.app().try_state<shortcuts::ShortcutRegistry>()->registration(shortcuts::ShortcutId::PasteNext)->status,
            "standby");
}

TEST_F(StackPress, AddAndLoadRefuseBadInput) {
  app.open_window("history");
  // One character over the limit of 128.
  const std::string long_id(129, 'x');
  EXPECT_EQ(app.call("history", "paste_stack_add", R"({"itemId":")" + long_id + R"("})"),
            stack_reject("invalid-argument", "id length 129 exceeds max 128"));
  // Exactly 128 characters pass the length check, so this fails at the lookup instead. The message
  // shows the first 64 characters of the id and an ellipsis.
  EXPECT_EQ(app.call("history", "paste_stack_add", R"({"itemId":")" + std::string(128, 'x') + R"("})"),
            stack_reject("not-found", "item " + std::string(64, 'x') + "… not found"));
  EXPECT_EQ(app.call("history", "paste_stack_toggle_collection", R"({"collectionId":")" + long_id + R"("})"),
            stack_reject("invalid-argument", "id length 129 exceeds max 128"));
  // An unknown collection is not an error: the call resolves with the kind "empty".
  EXPECT_EQ(app.call("history", "paste_stack_toggle_collection", R"({"collectionId":"none"})"),
            R"({"resolve":{"kind":"empty"}})");
  // A good add would have opened the closed stack, so this shows that refused calls leave it
  // closed, at version 0 and silent.
  EXPECT_FALSE(stack->is_open());
  EXPECT_EQ(stack->snapshot().version, 0u);
  EXPECT_TRUE(events("pasteStack:state-changed").empty());
}

TEST_F(StackPress, PasteNextPastesEachEntryInOrder) {
  insert("A", "alpha");
  insert("B", "beta");
  insert("C", "gamma");
  insert("D", "delta");
  open_with({"A", "B", "C", "D"});
  // Three quick presses from the shortcut's path: not awaited, served in order.
  std::vector<paste_stack::PressHandle> presses;
  // No slot is named, so each press takes the next entry not yet pasted. If the presses were not
  // served one after another, two could pick the same entry.
  for (int i = 0; i < 3; ++i) presses.push_back(paste_stack::start_paste(app.app().handle(), std::nullopt));
  // Keeps the app running until the third paste is recorded or patience runs out. The handles are
  // joined after that.
  app.app().pump_until([&] { return pasted_texts().size() >= 3; }, test::kPatience);
  std::vector<std::string> outcomes;
  for (auto& press : presses) {
    auto joined = press.join();
    // Both layers are checked, the join and the press result inside it, before the double
    // dereference reads the outcome.
    ASSERT_TRUE(joined && *joined);
    outcomes.push_back(std::string(paste_stack::wire_text(**joined)));
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"pasted", "pasted", "pasted"}));
  EXPECT_EQ(pasted_texts(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(stack_items(), (std::vector<std::string>{"A*", "B*", "C*", "D"}));
  // A chosen slot pastes again, even when pasted.
  EXPECT_EQ(app.call("stack", "paste_stack_paste", R"({"slotId":"1"})"), answer_text("pasted"));
  EXPECT_EQ(pasted_texts().back(), "alpha");
  // An unknown slot answers "nothing" rather than rejecting, and leaves D waiting for the next
  // call.
  EXPECT_EQ(app.call("stack", "paste_stack_paste", R"({"slotId":"99"})"), answer_text("nothing"));
  EXPECT_EQ(app.call("stack", "paste_stack_paste_next"), answer_text("pasted"));
  // D was the last unpasted entry, so there is nothing left to pick.
  EXPECT_EQ(app.call("stack", "paste_stack_paste_next"), answer_text("nothing"));
  EXPECT_NE(log_text().find("paste_stack.press pick=next outcome=Pasted took_ms="), std::string::npos);
}

TEST_F(StackPress, ClosedStackAnswersNothing) {
  insert("A", "alpha");
  open_with({"A"});
  // Closing keeps the entries: A stays listed and unpasted, and slot 1 still exists. The presses
  // below answer "nothing" because the stack is closed, not because it is empty.
  ASSERT_EQ(app.call("stack", "paste_stack_set_open", R"({"open":false})"), kStackNull);
  for (const char* command : {"paste_stack_paste_next", "paste_stack_paste_all"}) {
    EXPECT_EQ(app.call("stack", command), answer_text("nothing")) << command;
  }
  EXPECT_EQ(app.call("stack", "paste_stack_paste", R"({"slotId":"1"})"), answer_text("nothing"));
  EXPECT_EQ(stack_items(), std::vector<std::string>{"A"});
  EXPECT_TRUE(pasted_texts().empty());
}

TEST_F(StackPress, HeldKeysDelayAndThenExpire) {
  insert("A", "alpha");
  open_with({"A"});
  // Control held: not waited for.
  app.keyboard().set_held(platform::HeldModifiers{false, true, false, false});
  // The second flag is Control and the first, used further down, is Shift.
  EXPECT_EQ(app.call("stack", "paste_stack_paste_next"), answer_text("pasted"));
  // Clears the mark on A, so the next press has an entry to pick.
  ASSERT_EQ(app.call("stack", "paste_stack_start_over"), kStackNull);
  // Shift held past the cap: expired, nothing written or marked.
  app.keyboard().set_held(platform::HeldModifiers{true, false, false, false});
  // This marker text shows that the wait comes before the clip is written: an expired press must
  // leave it in place.
  app.pasteboard().copy_text("untouched");
  EXPECT_EQ(app.call("stack", "paste_stack_paste_next"), answer_text("expired"));
  EXPECT_EQ(stack_items(), std::vector<std::string>{"A"});
  EXPECT_EQ(app.pasteboard().string_for_type("public.utf8-plain-text"), "untouched");
  EXPECT_NE(log_text().find("paste_stack.wait-expired cap_ms=10000"), std::string::npos);
  // The paste-next chord itself (held, then its key down) also holds the press.
  app.keyboard().set_held({});
  // With the modifiers released, the chord's own key is the one thing left that can hold up a
  // press.
  stack->set_chord_key("v");
  app.keyboard().set_key_down("v", true);
  EXPECT_EQ(app.call("stack", "paste_stack_paste_next"), answer_text("expired"));
  app.keyboard().set_key_down("v", false);
  // The expired press left A unpasted, so the same entry goes through once the key is up.
  EXPECT_EQ(app.call("stack", "paste_stack_paste_next"), answer_text("pasted"));
}

TEST_F(StackPress, DeletedItemsLeaveTheStack) {
  insert("A", "alpha");
  insert("B", "beta");
  open_with({"A", "B", "A"});
  app.app().take_events();
  // Deleted through the history: every entry goes, with one announcement.
  EXPECT_EQ(app.call("history", "storage_delete", R"({"ids":["A"]})"), kStackNull);
  // A filled two slots, but both go in one change, so listeners hear of it once.
  EXPECT_EQ(events("pasteStack:state-changed").size(), 1u);
  EXPECT_EQ(stack_items(), std::vector<std::string>{"B"});
  // The logged count is what remains on the stack, here B alone, not the two entries removed.
  EXPECT_NE(log_text().find("paste_stack.dropped item=A entries=1"), std::string::npos);
  // Gone behind the stack's back: the press fails and drops the entry.
  {
    auto conn = db->write->lock();
    // Plain SQL bypasses the history code that tells the stack about deletions, so the stack still
    // lists B.
    ASSERT_TRUE(conn->execute("DELETE FROM items WHERE id = 'B'"));
  }
  app.app().take_events();
  // The press rejects and also removes the dead entry. Were it kept, it would be picked again by
  // the next press and block the entries behind it.
  EXPECT_EQ(app.call("stack", "paste_stack_paste_next"), stack_reject("not-found", "item B not found"));
  EXPECT_TRUE(stack_items().empty());
  EXPECT_EQ(events("pasteStack:state-changed").size(), 1u);
  EXPECT_NE(log_text().find("paste_stack.press failed code=not-found"), std::string::npos);
}

TEST_F(StackPress, WithoutPermissionTheClipIsOnlyCopied) {
  insert("A", "alpha");
  open_with({"A"});
  // Permission goes away after the setup, so the entry was added under normal conditions.
  app.set_trusted(false);
  EXPECT_EQ(app.call("stack", "paste_stack_paste_next"), answer_text("copied"));
  // The entry counts as used although no chord was sent: the clip is on the clipboard and the next
  // press moves on.
  EXPECT_EQ(stack_items(), std::vector<std::string>{"A*"});
  EXPECT_EQ(app.pasteboard().string_for_type("public.utf8-plain-text"), "alpha");
  EXPECT_EQ(app.keyboard().pastes(), 0);
}

TEST_F(StackPress, AChordThatFailsLeavesTheClipAndRaisesTheTrayWarning) {
  insert("A", "alpha");
  open_with({"A"});
  // Permission is still granted here. What fails is posting the key events, which is why the press
  // rejects instead of answering "copied".
  app.keyboard().set_can_post(false);
  EXPECT_EQ(app.call("stack", "paste_stack_paste_next"),
            stack_reject("keystroke-failed", "paste keystroke failed: synthetic key events are not available"));
  app.settle();
  // The mark and the clipboard text survive the failure, so the user can still paste by hand as
  // the tray text says.
  EXPECT_EQ(stack_items(), std::vector<std::string>{"A*"});
  EXPECT_EQ(app.pasteboard().string_for_type("public.utf8-plain-text"), "alpha");
  auto tray = app.app().try_state<tray::TrayController>();
  ASSERT_TRUE(tray);
  ASSERT_TRUE(tray->warning());
  EXPECT_EQ(tray->warning()->text, "Last paste failed. The copy is on the clipboard; Ctrl+V to paste manually.");
  // Granting permission would not help in this case, so the warning must not ask for it.
  EXPECT_FALSE(tray->warning()->needs_permission);
}

TEST_F(StackPress, AChordTheTargetTakesNothingFromOnlyCopies) {
  insert("A", "alpha");
  insert("B", "beta");
  open_with({"A", "B"});
  // With deliveries tracked, a sent chord no longer counts as a paste by itself: the target must
  // also read the clip.
  app.pasteboard().set_tracks_deliveries(true);
  // The editor asks for nothing: the clip stays on the clipboard, not pasted.
  EXPECT_EQ(app.call("stack", "paste_stack_paste_next"), answer_text("copied"));
  // The chord did go out. What turned the outcome into "copied" was that nobody read the
  // clipboard.
  EXPECT_EQ(app.keyboard().pastes(), 1);
  EXPECT_NE(log_text().find("paste.nothing-taken target=[pid=" + std::to_string(kStackEditor)), std::string::npos);
  // The editor reads the next one.
  app.keyboard().set_on_paste([this] { app.pasteboard().deliver(kStackEditor, std::nullopt); });
  // The new callback replaces the fixture's recorder and plays the editor reading the clip. A
  // stays marked after its "copied" outcome, so this press takes B.
  EXPECT_EQ(app.call("stack", "paste_stack_paste_next"), answer_text("pasted"));
  EXPECT_EQ(stack_items(), (std::vector<std::string>{"A*", "B*"}));
}

TEST_F(StackPress, ThePasteApplicationIsReportedAsTheDesktopKnowsIt) {
  EXPECT_EQ(app.call("settings", "shortcuts_paste_app"), R"({"resolve":{"installed":false,"running":false}})");
  StartConfig with_paste = config();
  with_paste.paste_app = true;
  // The setting is part of the start configuration, so a second app is started with it.
  // "installed" changes while "running" stays false, since the two are reported separately.
  Started other(with_paste);
  EXPECT_EQ(other.call("settings", "shortcuts_paste_app"), R"({"resolve":{"installed":true,"running":false}})");
}

TEST_F(StackPress, PasteAllJoinsTheUnpastedTexts) {
  // Set before the press, this joins the parts with ", ".
  ASSERT_TRUE(app.app().try_state<settings::SettingsStore>()->set("pasteStack.separator", json::Value("commaSpace")));
  insert("A", "a\n");
  // B differs twice: it ends in a two-character line ending, and it is the one part marked secret.
  insert("B", "b\r\n", 1000, "manual_secret", {sqlite::Value(std::int64_t{1})});
  insert("C", "c\n");
  open_with({"A", "B", "C"});
  const auto before = count_items();
  EXPECT_EQ(app.call("stack", "paste_stack_paste_all"), answer_text("pasted"));
  // A and B lose their final line ending before the separator, while the last part keeps its own:
  // "a\n", "b\r\n", "c\n" become "a, b, c\n".
  EXPECT_EQ(pasted_texts(), std::vector<std::string>{"a, b, c\n"});
  // The joined text is stored as an item of its own, in addition to the three parts.
  EXPECT_EQ(count_items(), before + 1);
  {
    auto conn = db->write->lock();
    // One secret part is enough to make the joined item secret. Without this, joining would bring
    // B's text back into the history unmarked.
    EXPECT_EQ(conn->query_value<std::int64_t>("SELECT manual_secret FROM items WHERE text_content = ?",
                                              std::string_view("a, b, c\n")),
              1);
  }
  // The marks go on the three parts. The joined item does not become an entry.
  EXPECT_EQ(stack_items(), (std::vector<std::string>{"A*", "B*", "C*"}));
  EXPECT_EQ(app.call("stack", "paste_stack_paste_all"), answer_text("nothing"));
  EXPECT_NE(log_text().find("paste_stack.press pick=all outcome=Pasted"), std::string::npos);
}

TEST_F(StackPress, PasteAllSkipsOtherKindsAndJoinsRepeats) {
  insert("A", "alone");
  {
    auto conn = db->write->lock();
    // insert() makes text rows, so the files item is written by hand.
    ASSERT_TRUE(
        conn->execute("INSERT INTO items (id, kind, captured_at, updated_at, files_paths_json) "
                      "VALUES ('FILES', 'files', 2000, 2000, '[\"/tmp/none\"]')"));
  }
  open_with({"FILES", "A"});
  const auto before = count_items();
  // One text among the unpasted: its own item, nothing stored.
  EXPECT_EQ(app.call("stack", "paste_stack_paste_all"), answer_text("pasted"));
  EXPECT_EQ(count_items(), before);
  EXPECT_EQ(pasted_texts(), std::vector<std::string>{"alone"});
  // The files entry is passed over without a mark.
  EXPECT_EQ(stack_items(), (std::vector<std::string>{"FILES", "A*"}));
  // The same item twice is two parts: joined, and both marked.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(app.call("stack", "paste_stack_add", R"({"itemId":"A"})"), answer_text("added"));
  EXPECT_EQ(app.call("stack", "paste_stack_paste_all"), answer_text("pasted"));
  EXPECT_EQ(count_items(), before + 1);
  // The first A is already pasted and stays out, so the two new entries give two parts, not three.
  // With no separator set in this test, they are joined by a newline.
  EXPECT_EQ(pasted_texts().back(), "alone\nalone");
  EXPECT_EQ(stack_items(), (std::vector<std::string>{"FILES", "A*", "A*", "A*"}));
}

TEST_F(StackPress, CopiesJoinAnOpenStack) {
  insert("A", "alpha");
  // The stack is closed, so this copy must not be collected.
  on_copy_hook(app.app(), capture::Captured{"A"});
  EXPECT_TRUE(stack->snapshot().entries.empty());
  // An empty list opens the stack without adding anything.
  open_with({});
  app.app().take_events();
  on_copy_hook(app.app(), capture::Captured{"A"});
  // A skipped capture adds no entry. It is announced by its own event, with the reason as payload.
  on_copy_hook(app.app(), capture::Skipped{capture::SkipReason::Confidential});
  EXPECT_EQ(stack_items(), std::vector<std::string>{"A"});
  const auto changed = events("pasteStack:state-changed");
  // Two captures were reported but one state change is expected, because the skipped one leaves
  // the entries as they were.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(events("pasteStack:not-added"), std::vector<json::Value>{json::Value("confidential")});
  EXPECT_NE(log_text().find("paste_stack.joined entries=1"), std::string::npos);
}

}  // namespace
}  // namespace tervo::test
