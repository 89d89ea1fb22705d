// Smart Paste: where the popup goes, what its cache keeps for the next
// summon, and the summon in the assembled program: its payloads, the
// parking for a page that is not ready, supersession and dismissal.
#include "core/src/paste/smart_paste.h"

#include <gtest/gtest.h>

#include "core/src/database/db.h"
#include "core/src/settings/privacy_settings.h"
#include "core/src/windows/smart_paste_summon.h"
#include "core/tests/support/items_db.h"
#include "core/tests/support/started_app.h"

namespace tervo::smart_paste {
namespace {

// The work area loses work_top from its top and its height, so work_top must lie between 0 and h;
// a larger one would wrap the unsigned height.
shell::Monitor screen_of(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, std::int32_t work_top = 0) {
  shell::Monitor m;
  m.position = {x, y};
  m.size = {w, h};
  m.work_area = {{x, y + work_top}, {w, h - static_cast<std::uint32_t>(work_top)}};
  return m;
}

// The popup measures 480 by 428 points. It is centred on the target, then held inside the work
// area of the target's screen; with no usable target, or with the screen setting, it is centred in
// a work area instead.
TEST(PopupPlacement, CentredOnTheTargetAndKeptOnItsScreen) {
  const std::vector<shell::Monitor> screens = {screen_of(0, 0, 1280, 800, 25), screen_of(1280, 0, 1920, 1080)};
  const auto pointer = screens[1];
  struct PlaceCase {
    const char* name;
    std::optional<placement::Frame> target;
    const char* setting;
    std::optional<shell::LogicalPosition> point;
  };
  // Near the right edge, the target's centre 1125 less 240 gives 885, held to 1280 - 480 = 800,
  // and y is 450 - 214 = 236. For the target smaller than the popup both results are negative, so
  // they rise to the area's origin, 0 and 25. In the overlap case 80 points of the width lie on
  // the first screen and 520 on the second.
  const std::vector<PlaceCase> cases = {
      {"no target: the screen under the pointer", std::nullopt, "window", shell::LogicalPosition{1280 + 720, 326}},
      {"near the right edge", placement::Frame{1000, 300, 250, 300}, "window", shell::LogicalPosition{800, 236}},
      {"screen placement", placement::Frame{1000, 300, 250, 300}, "screen", shell::LogicalPosition{400, 198.5}},
      {"smaller than the popup", placement::Frame{100, 100, 100, 100}, "window", shell::LogicalPosition{0, 25}},
      {"centre off every screen", placement::Frame{5000, 5000, 100, 100}, "window",
       shell::LogicalPosition{1280 + 720, 326}},
      {"the screen it overlaps most", placement::Frame{1200, 100, 600, 400}, "screen",
       shell::LogicalPosition{1280 + 720, 326}},
      {"any other setting is window", placement::Frame{500, 300, 480, 428}, "other", shell::LogicalPosition{500, 300}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(popup_point(screens, pointer, screens[0], c.target, c.setting), c.point) << c.name;
  }
  // A work area smaller than the popup: its origin.
  const std::vector<shell::Monitor> tiny = {screen_of(10, 20, 300, 300)};
  EXPECT_EQ(popup_point(tiny, std::nullopt, std::nullopt, placement::Frame{20, 30, 100, 100}, "window"),
            (shell::LogicalPosition{10, 20}));
  EXPECT_EQ(popup_point({}, std::nullopt, std::nullopt, std::nullopt, "window"), std::nullopt);
}

TEST(PopupCacheRestore, ChainsForTheSameItemAndAppWithinAMinute) {
  // Shared with the cache's clock, so writing *now moves the time it reads.
  auto now = std::make_shared<std::int64_t>(1'000);
  PopupCache cache([now] { return *now; });
  cache.set_live_chain(LiveChain{"I", {"engine:upper"}, std::string("editor")});
  cache.set_live_draft(LiveDraft{"I", "edited", {"engine:upper"}});
  // Turns the live chain and draft into kept ones, at time 1000, from which the ages below are
  // counted.
  cache.preserve();
  EXPECT_EQ(cache.live_chain(), std::nullopt);
  EXPECT_EQ(cache.live_draft(), std::nullopt);
  struct RestoreCase {
    std::int64_t age;
    const char* item;
    std::optional<std::string> app_key;
    bool offered;
  };
  // The minute is inclusive: 60,000 ms still offers the chain, 60,001 does not. A missing app key
  // is no wildcard; it does not match the stashed editor.
  const std::vector<RestoreCase> cases = {
      {60'000, "I", "editor", true}, {60'001, "I", "editor", false}, {0, "other", "editor", false},
      {0, "I", std::nullopt, false}, {0, "I", "mail", false},
  };
  for (const auto& c : cases) {
    *now = 1'000 + c.age;
    EXPECT_EQ(cache.restore_chain(c.item, c.app_key).has_value(), c.offered) << c.age << " " << c.item;
  }
  // Drafts know no age and no application.
  *now = 10'000'000;
  // Nearly three hours later, long past the chain's minute, the draft comes back whole.
  EXPECT_EQ(cache.restore_draft("I"), (LiveDraft{"I", "edited", {"engine:upper"}}));

  // A chain stashed without an app key is offered only without one.
  cache.set_live_chain(LiveChain{"J", {"engine:lower"}, std::nullopt});
  cache.preserve();
  // Asking does not use the chain up: J is offered here and again after the next preserve.
  EXPECT_TRUE(cache.restore_chain("J", std::nullopt));
  EXPECT_FALSE(cache.restore_chain("J", std::string("editor")));
  // A chain of no steps keeps the earlier one.
  cache.set_live_chain(LiveChain{"K", {}, std::nullopt});
  cache.preserve();
  EXPECT_TRUE(cache.restore_chain("J", std::nullopt));
  // The terminal dismissal forgets the chain; a draft for another item empties the kept draft.
  cache.set_live_chain(LiveChain{"L", {"engine:lower"}, std::nullopt});
  cache.set_live_draft(LiveDraft{"M", "other", {}});
  cache.forget();
  EXPECT_FALSE(cache.restore_chain("J", std::nullopt));
  EXPECT_EQ(cache.restore_draft("I"), std::nullopt);
}

// Runs the program headless with one 1280 by 800 screen and an editor in front. A press only sets
// a summon going; settle must run before its results are read, and popup_events takes what was
// emitted since the last call.
class Summon : public ::testing::Test {
 protected:
  static constexpr std::int32_t kSummonEditor = 6161;
  Summon() {
    started.app().set_monitors({screen_of(0, 0, 1280, 800)});
    started.windows().set_front(
        platform::FrontWindow{kSummonEditor, "Editor", "/usr/bin/editor", "editor", 100, 100, 600, 400});
    started.focus().add_process(kSummonEditor);
    started.focus().set_front(kSummonEditor);
    started.settle();
    session = started.app().try_state<PopupSession>();
  }
  void insert(const std::string& id, const std::string& text, std::int64_t at) {
    auto db = started.app().try_state<db::Db>();
    auto conn = db->write->lock();
    test::insert_text_row(*conn, id, text, at);
  }
  void press() { on_press(started.app()); }
  // Once this has run, a show payload goes out as an event; before it, the payload is parked and
  // handed over as the answer to this very call.
  void ready() { ASSERT_NE(started.call("popup", "smart_paste_notify_ready"), "no answer"); }
  // Taking the events also discards those of other parts of the program, and a call whose result
  // is unused clears the earlier ones.
  std::vector<shell::headless::EmittedEvent> popup_events() {
    std::vector<shell::headless::EmittedEvent> out;
    for (auto& e : started.app().take_events())
      if (e.event.starts_with("smart-paste:")) out.push_back(std::move(e));
    return out;
  }
  // For show events only: the payload must hold an item with an id, or find gives null.
  static std::string item_of(const shell::headless::EmittedEvent& e) {
    return e.payload.as_object().find("item")->as_object().find("id")->as_string();
  }

  // Declared before session, so the pointer taken from the program is released first: members are
  // destroyed in reverse order.
  test::Started started;
  std::shared_ptr<PopupSession> session;
};

// The editor's window at 100, 100 measures 600 by 400, which puts the popup at 160, 86. Presses
// alternate between showing and closing, so the third one here is a new summon.
TEST_F(Summon, OffersTheNewestItemOrTheProgramsOwnLastWrite) {
  insert("OLD", "older text", 1000);
  insert("NEW", "newer text", 2000);
  ready();
  press();
  started.settle();
  auto events = popup_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "smart-paste:show");
  EXPECT_EQ(item_of(events[0]), "NEW");
  EXPECT_EQ(json::dump(*events[0].payload.as_object().find("summonSeq")), "1");
  EXPECT_EQ(events[0].payload.as_object().find("target")->as_object().find("appName")->as_string(), "Editor");
  EXPECT_TRUE(session->shown.load());
  EXPECT_EQ(session->target_pid(), kSummonEditor);
  // Centred on the editor's window.
  EXPECT_EQ(started.app().headless_window("popup")->snapshot().position,
            (shell::LogicalPosition{100 + (600 - 480) / 2.0, 100 + (400 - 428) / 2.0}));
  ASSERT_TRUE(started.app().panel_snapshot("popup"));
  EXPECT_TRUE(started.app().panel_snapshot("popup")->visible);

  // A press while it shows closes it.
  press();
  started.settle();
  events = popup_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "smart-paste:dismissed");
  EXPECT_FALSE(session->shown.load());

  // The cursor names the program's own last write: offered although older.
  settings::set_clipboard_cursor(started.app().try_state<db::Db>()->write, "OLD");
  // NEW still has the later time, 2000 against 1000, so only the cursor can make OLD win.
  press();
  started.settle();
  events = popup_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(item_of(events[0]), "OLD");
}

// The fixture starts on a first run, its first-run window not drawn yet: no
// popup has been made. A press makes it, shows it, and its page pulls the
// summon once ready; the first-run window's drawing makes no second one.
TEST_F(Summon, APressBeforeThePopupIsMadeShowsItOnceItsPageIsReady) {
  insert("NEW", "newer text", 2000);
  auto& app = started.app();
  ASSERT_TRUE(app.window("firstrun"));
  EXPECT_FALSE(app.window("popup"));
  press();
  started.settle();
  auto popup = app.window("popup");
  ASSERT_TRUE(popup);
  ASSERT_TRUE(app.panel_snapshot("popup"));
  EXPECT_TRUE(app.panel_snapshot("popup")->visible);
  // Visible without an event: the payload waits until the page reports that it is ready.
  EXPECT_TRUE(popup_events().empty());
  const std::string answer = started.call("popup", "smart_paste_notify_ready");
  EXPECT_NE(answer.find(R"("id":"NEW")"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("summonSeq":1)"), std::string::npos) << answer;
  app.window_event("firstrun", shell::WindowEvent::Kind::Drawn);
  started.settle();
  EXPECT_EQ(app.window("popup"), popup);
  EXPECT_TRUE(app.panel_snapshot("popup")->visible);
}

TEST_F(Summon, ACursorOnADeletedItemFallsBackToTheNewest) {
  insert("NEW", "newer text", 2000);
  settings::set_clipboard_cursor(started.app().try_state<db::Db>()->write, "GONE");
  ready();
  press();
  started.settle();
  auto events = popup_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(item_of(events[0]), "NEW");
}

TEST_F(Summon, EmptyHistoryIsParkedUntilThePageIsReady) {
  press();
  started.settle();
  EXPECT_TRUE(popup_events().empty());
  EXPECT_EQ(started.call("popup", "smart_paste_notify_ready"), R"({"resolve":{"reason":"no-history","summonSeq":1}})");
  // The first answer took the parked payload, so the second has nothing to hand over.
  EXPECT_EQ(started.call("popup", "smart_paste_notify_ready"), R"({"resolve":null})");
}

TEST_F(Summon, OnlyTheLaterOfTwoParkedPayloadsIsKept) {
  insert("NEW", "newer text", 2000);
  press();
  started.settle();
  press();  // dismisses
  // This is summon 2, as the press that closed the popup took no number. The page never collected
  // the payload of summon 1, yet the answer below carries only the later one.
  press();
  started.settle();
  const std::string answer = started.call("popup", "smart_paste_notify_ready");
  EXPECT_NE(answer.find(R"("summonSeq":2)"), std::string::npos) << answer;
}

TEST_F(Summon, ASecondPressCancelsASummonInFlight) {
  insert("NEW", "newer text", 2000);
  ready();
  press();
  press();  // before the first is delivered: cancels it, starts nothing
  started.settle();
  EXPECT_TRUE(popup_events().empty());
  EXPECT_FALSE(session->shown.load());
  EXPECT_EQ(session->in_flight.load(), 0u);
  press();
  started.settle();
  auto events = popup_events();
  ASSERT_EQ(events.size(), 1u);
  // The cancelled summon took 1 and the cancelling press 2, so this is 3; a press that merely
  // closes a shown popup takes no number.
  EXPECT_EQ(json::dump(*events[0].payload.as_object().find("summonSeq")), "3");
}

TEST_F(Summon, AKeptDraftIsOfferedToTheNextSummonOfItsItem) {
  insert("NEW", "newer text", 2000);
  ready();
  press();
  started.settle();
  // Drops the first show event so that the count below starts afresh.
  popup_events();
  EXPECT_EQ(started.call("popup", "smart_paste_notify_chain", R"({"itemId":"NEW","chain":[]})"), R"({"resolve":null})");
  EXPECT_EQ(started.call("popup", "smart_paste_notify_draft", R"({"itemId":"NEW","draft":"my edit","chain":[]})"),
            R"({"resolve":null})");
  press();  // preserving dismissal
  started.settle();
  press();
  started.settle();
  auto events = popup_events();
  // The dismissal comes first, then the new show.
  ASSERT_EQ(events.size(), 2u);
  const auto& payload = events[1].payload.as_object();
  EXPECT_EQ(payload.find("restoreDraft")->as_string(), "my edit");
  EXPECT_EQ(json::dump(*payload.find("restoreDraftChain")), "[]");
  // The empty chain reported for the item is not offered, so its field is left out, while the
  // draft's own empty chain is sent as [].
  EXPECT_EQ(payload.find("restoreChain"), nullptr);
  // A delivered show payload took what was kept.
  press();
  started.settle();
  press();
  started.settle();
  events = popup_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload.as_object().find("restoreDraft"), nullptr);
}

// A stash over a limit is dropped whole and the earlier one stays. Each refused call goes just one
// over: an id of 129 characters, a chain of 33 steps, a draft of 8 MiB plus one byte.
TEST_F(Summon, StashesOverTheirLimitsAreDropped) {
  auto cache = started.app().try_state<PopupCache>();
  started.call("popup", "smart_paste_notify_chain", R"({"itemId":"I","chain":["a"]})");
  const std::string long_id(129, 'x');
  started.call("popup", "smart_paste_notify_chain", R"({"itemId":")" + long_id + R"(","chain":["b"]})");
  std::string chain33 = "[";
  for (int i = 0; i < 33; ++i) chain33 += std::string(i ? "," : "") + "\"s\"";
  chain33 += "]";
  started.call("popup", "smart_paste_notify_chain", R"({"itemId":"I","chain":)" + chain33 + "}");
  EXPECT_EQ(cache->live_chain(), (LiveChain{"I", {"a"}, std::nullopt}));
  std::string chain32 = "[";
  for (int i = 0; i < 32; ++i) chain32 += std::string(i ? "," : "") + "\"" + std::string(128, 'a') + "\"";
  chain32 += "]";
  started.call("popup", "smart_paste_notify_chain", R"({"itemId":"I","chain":)" + chain32 + "}");
  // The limit itself is allowed: 32 steps, here of 128 characters each.
  EXPECT_EQ(cache->live_chain()->chain.size(), 32u);

  started.call("popup", "smart_paste_notify_draft", R"({"itemId":"I","draft":"d","chain":[]})");
  started.call("popup", "smart_paste_notify_draft",
               R"({"itemId":"I","draft":")" + std::string(8 * 1024 * 1024 + 1, 'd') + R"(","chain":[]})");
  EXPECT_EQ(cache->live_draft()->draft, "d");
  // A null draft clears the live one, even when a chain comes with it.
  started.call("popup", "smart_paste_notify_draft", R"({"itemId":"I","draft":null,"chain":["a"]})");
  EXPECT_EQ(cache->live_draft(), std::nullopt);
}

TEST_F(Summon, WithoutAScreenThePopupIsNotLeftShown) {
  insert("NEW", "newer text", 2000);
  // Without screens popup_point has no position to give, so the popup cannot be placed.
  started.app().set_monitors({});
  ready();
  press();
  started.settle();
  auto events = popup_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "smart-paste:show");
  // The page was already told to show, so a dismissal has to follow to take that back.
  EXPECT_EQ(events[1].event, "smart-paste:dismissed");
  EXPECT_FALSE(session->shown.load());
}

}  // namespace
}  // namespace tervo::smart_paste
