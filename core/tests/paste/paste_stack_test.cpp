// The paste stack's model: its state, slots, order, cap and edits, loading
// collections, the collecting join of copies, the press line, and how
// paste-all joins texts.
#include "core/src/paste/paste_stack.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/src/paste/stack_press.h"

namespace tervo::paste_stack {
namespace {

// A stack service that records what its listeners hear.
class StackModel : public ::testing::Test {
 protected:
  // Listens from the start, so the number of states equals the number of announced changes until a
  // test clears the list. An event carries either a whole state or the reason why a copy wasn't
  // added.
  StackModel() {
    service.add_listener([this](const Event& event) {
      if (const auto* state = std::get_if<PasteStackState>(&event)) {
        states.push_back(*state);
      } else {
        not_added.push_back(std::string(wire_text(std::get<NotAddedReason>(event))));
      }
    });
  }
  // Opening also turns collecting on, so tests that need it off must switch it off afterwards.
  void open() { service.apply_open(true); }
  std::vector<std::string> slots() const {
    std::vector<std::string> out;
    for (const auto& e : service.snapshot().entries) out.push_back(e.slot_id);
    return out;
  }
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    for (const auto& e : service.snapshot().entries) out.push_back(e.item_id);
    return out;
  }
  // Goes through change once per id, and returning true reports a change. Each id therefore raises
  // the version by one and makes its own announcement.
  void push(std::initializer_list<std::string_view> ids) {
    for (auto id : ids)
      service.change([&](Stack& s) {
        s.push(id);
        return true;
      });
  }
  // Builds distinct ids, not copies of one: prefix "c", from 0 and count 150 give c0 to c149.
  static std::vector<std::string> repeated(std::string_view prefix, int from, int count) {
    std::vector<std::string> out;
    for (int i = from; i < from + count; ++i) out.push_back(std::string(prefix) + std::to_string(i));
    return out;
  }

  PasteStackService service;
  std::vector<PasteStackState> states;
  std::vector<std::string> not_added;
};

TEST_F(StackModel, AFreshStateAndItsJson) {
  EXPECT_EQ(json::dump(service.snapshot().to_json()),
            R"({"open":false,"collecting":false,"entries":[],"nextSlotId":null,"cap":100,"openOnSlotId":null,)"
            R"("version":0})");
  open();
  push({"A", "B"});
  service.mark_all_pasted(std::vector<std::string>{"1"});
  // Version 4 is one step for opening, two for the pushes and one for the mark. The next slot is
  // 2, the first entry not yet pasted.
  EXPECT_EQ(json::dump(service.snapshot().to_json()),
            R"({"open":true,"collecting":true,"entries":[{"slotId":"1","itemId":"A","pasted":true},)"
            R"({"slotId":"2","itemId":"B","pasted":false}],"nextSlotId":"2","cap":100,"openOnSlotId":null,)"
            R"("version":4})");
  EXPECT_EQ(states.size(), 4u);
}

TEST_F(StackModel, SlotIdsNeverRepeatAndReversedStacksGrowInFront) {
  // Slots are numbered from 1 in the order of pushing. Reversing reorders the entries but leaves
  // each with its own slot id.
  push({"A", "B", "C"});
  EXPECT_EQ(slots(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(service.reverse());
  EXPECT_EQ(slots(), (std::vector<std::string>{"3", "2", "1"}));
  push({"D"});
  // While the stack is reversed the newest entry goes to the front, so reversing again restores
  // the order of pushing.
  EXPECT_EQ(slots(), (std::vector<std::string>{"4", "3", "2", "1"}));
  EXPECT_TRUE(service.reverse());
  push({"E"});
  EXPECT_EQ(slots(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_TRUE(service.clear());
  // Clearing an empty stack reports no change.
  EXPECT_FALSE(service.clear());
  push({"F"});
  // The counter goes on after a clear: five slots were used, so F gets 6. A listener that still
  // holds an old id can't mistake a new entry for it.
  EXPECT_EQ(slots(), (std::vector<std::string>{"6"}));
  // A reversed stack of one entry forgets the order and appends.
  push({"G"});
  EXPECT_TRUE(service.reverse());
  // G has slot 7, so the reversed stack is 7, 6 and only 6 remains after this. H then lands behind
  // it; had the reversed order been kept, the result would be 8, 6.
  service.remove("7");
  push({"H"});
  EXPECT_EQ(slots(), (std::vector<std::string>{"6", "8"}));
}

TEST_F(StackModel, EditsChangeOnlyWhatTheyChange) {
  struct MoveCase {
    std::string slot;
    std::uint64_t index;
    std::vector<std::string> after;
    bool changed;
  };
  // The index is the place the entry has after the move: slot 1 to index 2 gives 2, 3, 1. An index
  // past the end, like 99, means the last place. A move to its present place or of an unknown slot
  // changes nothing.
  const std::vector<MoveCase> moves = {
      {"1", 2, {"2", "3", "1"}, true},  {"3", 0, {"3", "1", "2"}, true},  {"2", 99, {"1", "3", "2"}, true},
      {"2", 1, {"1", "2", "3"}, false}, {"9", 0, {"1", "2", "3"}, false},
  };
  for (const auto& c : moves) {
    PasteStackService fresh;
    for (auto id : {"A", "B", "C"})
      fresh.change([&](Stack& s) {
        s.push(id);
        return true;
      });
    const auto version = fresh.snapshot().version;
    EXPECT_EQ(fresh.move(c.slot, c.index), c.changed) << c.slot << " to " << c.index;
    std::vector<std::string> order;
    for (const auto& e : fresh.snapshot().entries) order.push_back(e.slot_id);
    EXPECT_EQ(order, c.after) << c.slot << " to " << c.index;
    // The version rises only with a real change, so a refused move can't look like news to a
    // listener.
    EXPECT_EQ(fresh.snapshot().version, version + (c.changed ? 1 : 0));
  }

  push({"A", "B", "C"});
  states.clear();
  EXPECT_TRUE(service.mark_all_pasted(std::vector<std::string>{"1", "2"}));
  // Slot 1 is already marked and slot 9 doesn't exist, so there is nothing to change and nothing
  // is announced.
  EXPECT_FALSE(service.mark_all_pasted(std::vector<std::string>{"1", "9"}));
  EXPECT_FALSE(service.mark_all_pasted({}));
  EXPECT_EQ(service.snapshot().next_slot_id, "3");
  EXPECT_TRUE(service.mark_all_pasted(std::vector<std::string>{"3"}));
  // With all entries pasted there is no next slot, until start_over takes the marks off and slot 1
  // is next again.
  EXPECT_EQ(service.snapshot().next_slot_id, std::nullopt);
  EXPECT_TRUE(service.start_over());
  EXPECT_FALSE(service.start_over());
  EXPECT_EQ(service.snapshot().next_slot_id, "1");
  EXPECT_FALSE(service.remove("9"));
  // Two marks and one start_over; the calls that returned false added no state.
  EXPECT_EQ(states.size(), 3u);
  // A reverse of one entry changes nothing.
  PasteStackService single;
  single.change([](Stack& s) {
    s.push("A");
    return true;
  });
  EXPECT_FALSE(single.reverse());
  EXPECT_EQ(single.snapshot().version, 1u);
}

TEST_F(StackModel, OpeningClosingAndCollecting) {
  // Collecting can't be switched on while the stack is closed, and the attempt isn't announced.
  service.set_collecting(true);
  EXPECT_FALSE(service.snapshot().collecting);
  EXPECT_TRUE(states.empty());
  ASSERT_TRUE(service.apply_open(true));
  EXPECT_FALSE(service.apply_open(true));
  EXPECT_TRUE(service.snapshot().collecting);
  service.set_collecting(true);
  service.set_collecting(false);
  // Opening is one state and switching collecting off is the other. Setting it to true in between
  // changed nothing, since opening had done so already.
  EXPECT_EQ(states.size(), 2u);
  EXPECT_FALSE(service.snapshot().collecting);
  ASSERT_TRUE(service.apply_open(false));
  EXPECT_FALSE(service.apply_open(false));
  EXPECT_EQ(service.snapshot().version, 3u);
}

TEST_F(StackModel, AddingRemembersTheSlotToShowWhileClosed) {
  // Adding to a closed stack remembers the slot of the latest entry. The same item may be added
  // twice and gets a slot of its own each time.
  EXPECT_EQ(service.add("A"), AddOutcome::Added);
  EXPECT_EQ(service.snapshot().open_on_slot_id, "1");
  EXPECT_EQ(service.add("A"), AddOutcome::Added);
  EXPECT_EQ(service.snapshot().open_on_slot_id, "2");
  EXPECT_EQ(items(), (std::vector<std::string>{"A", "A"}));
  service.remove("2");
  // The remembered slot must not point at an entry that is gone, and it doesn't fall back to slot
  // 1.
  EXPECT_EQ(service.snapshot().open_on_slot_id, std::nullopt);
  service.add("B");
  open();
  service.add("C");
  // B took slot 3 while the stack was closed. C is added to an open stack, so it doesn't replace
  // the remembered slot; closing then forgets it.
  EXPECT_EQ(service.snapshot().open_on_slot_id, "3");
  service.apply_open(false);
  EXPECT_EQ(service.snapshot().open_on_slot_id, std::nullopt);

  PasteStackService full;
  for (int i = 0; i < 99; ++i) EXPECT_EQ(full.add("X" + std::to_string(i)), AddOutcome::Added);
  EXPECT_EQ(full.add("last"), AddOutcome::Added);
  const auto version = full.snapshot().version;
  // Entry 100 still fits and entry 101 is refused without a new version.
  EXPECT_EQ(full.add("over"), AddOutcome::Full);
  EXPECT_EQ(full.snapshot().entries.size(), 100u);
  EXPECT_EQ(full.snapshot().version, version);
}

TEST_F(StackModel, LoadingCollections) {
  const auto collection = repeated("c", 0, 150);
  // Into an empty stack: the first 100, then the next toggle takes them out.
  auto load = service.toggle_collection(collection);
  EXPECT_EQ(json::dump(load.to_json()), R"({"kind":"added","added":100,"wanted":150,"rest":false})");
  EXPECT_EQ(load.debug_text(), "Added { added: 100, wanted: 150, rest: false }");
  EXPECT_EQ(service.snapshot().entries.size(), 100u);
  // The stack is full and holds nothing but clips of this collection, so the toggle takes them out
  // although 50 were never loaded.
  load = service.toggle_collection(collection);
  EXPECT_EQ(json::dump(load.to_json()), R"({"kind":"removed","removed":100})");
  EXPECT_EQ(load.debug_text(), "Removed { removed: 100 }");
  EXPECT_TRUE(service.snapshot().entries.empty());

  // Into a stack of 40 others: 60 join; then the full stack holds others.
  for (const auto& id : repeated("other", 0, 40)) service.add(id);
  // 40 entries are taken, so 60 of the 150 fit below the cap of 100.
  load = service.toggle_collection(collection);
  EXPECT_EQ(json::dump(load.to_json()), R"({"kind":"added","added":60,"wanted":150,"rest":false})");
  const auto version = service.snapshot().version;
  states.clear();
  // Now nothing more fits, but 40 entries belong to others. This toggle removes nothing, unlike
  // the one for a stack filled by the collection alone.
  load = service.toggle_collection(collection);
  EXPECT_EQ(json::dump(load.to_json()), R"({"kind":"full"})");
  EXPECT_EQ(load.debug_text(), "Full");
  EXPECT_EQ(service.snapshot().version, version);
  EXPECT_TRUE(states.empty());
  // A collection without clips gets an answer of its own, and no listener hears about it.
  load = service.toggle_collection({});
  EXPECT_EQ(json::dump(load.to_json()), R"({"kind":"empty"})");
  EXPECT_TRUE(states.empty());
}

TEST_F(StackModel, CollectionsCountRepeatsAndRemoveEveryEntryOfTheirItems) {
  push({"A", "X"});
  const std::vector<std::string> twice = {"A", "A", "B"};
  auto load = service.toggle_collection(twice);
  // The collection needs A twice and the stack has it once, so one A and one B are missing: wanted
  // is 2. "rest" is true because part of the collection was already there.
  EXPECT_EQ(json::dump(load.to_json()), R"({"kind":"added","added":2,"wanted":2,"rest":true})");
  EXPECT_EQ(items(), (std::vector<std::string>{"A", "X", "A", "B"}));
  push({"B"});
  load = service.toggle_collection(twice);
  // The stack is A, X, A, B, B, and nothing of the collection is missing. Removal goes by item and
  // not by count, so the extra B goes too: four entries out, X left.
  EXPECT_EQ(json::dump(load.to_json()), R"({"kind":"removed","removed":4})");
  EXPECT_EQ(items(), (std::vector<std::string>{"X"}));

  // 99 entries and 3 missing clips: one joins.
  PasteStackService nearly;
  for (const auto& id : repeated("n", 0, 99)) nearly.add(id);
  load = nearly.toggle_collection(repeated("m", 0, 3));
  EXPECT_EQ(json::dump(load.to_json()), R"({"kind":"added","added":1,"wanted":3,"rest":false})");
}

TEST_F(StackModel, CopiesJoinWhileCollectingUpToTheCap) {
  // A closed stack ignores copies and also stays silent about skipped ones, so "confidential"
  // isn't reported later.
  service.captured("closed");
  service.skipped("confidential");
  EXPECT_TRUE(states.empty());
  EXPECT_TRUE(not_added.empty());
  open();
  service.set_collecting(false);
  service.captured("not collecting");
  service.set_collecting(true);
  states.clear();
  // Exactly the cap. All 100 join only because the two copies ignored earlier took no place.
  for (const auto& id : repeated("copy", 0, 100)) service.captured(id);
  EXPECT_EQ(states.size(), 100u);
  service.captured("one too many");
  service.skipped("blocklist");
  service.skipped("transient");
  // A copy turned away by the full stack reports "cap"; a skipped copy passes its own reason on,
  // even when the stack is full.
  EXPECT_EQ(not_added, (std::vector<std::string>{"cap", "blocklist", "transient"}));
  EXPECT_EQ(service.snapshot().entries.size(), 100u);
}

TEST_F(StackModel, ADeletedItemLeavesEveryEntryWithOneAnnouncement) {
  push({"A", "B", "A"});
  states.clear();
  // Both entries of A go in one change, so listeners never see a state with just one of them
  // removed.
  service.drop_item("A");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(items(), (std::vector<std::string>{"B"}));
  service.drop_item("A");
  EXPECT_EQ(states.size(), 1u);
}

TEST(PressLine, TicketsAreServedInOrderAndGivenUpTicketsSkipped) {
  // Tickets are held by pointer so that a test can destroy one at a chosen moment, which gives up
  // its place. Numbers start at 0, so third has number 2.
  auto line = std::make_shared<PressLine>();
  auto first = std::make_unique<Ticket>(line->draw_ticket());
  auto second = std::make_unique<Ticket>(line->draw_ticket());
  auto third = std::make_unique<Ticket>(line->draw_ticket());
  auto fourth = std::make_unique<Ticket>(line->draw_ticket());
  // Further back: only recorded.
  third.reset();
  EXPECT_EQ(line->serving(), 0u);
  EXPECT_EQ(line->abandoned(), (std::set<std::uint64_t>{2}));
  {
    // The turn lasts as long as this object. The line moves on when it goes out of scope at the
    // closing brace.
    Turn turn = first->wait_turn();
    EXPECT_EQ(line->serving(), 0u);
  }
  EXPECT_EQ(line->serving(), 1u);
  // The one being served: the line passes on at once, past the recorded one.
  second.reset();
  // The line stood at 1. Giving that ticket up moves it to 2, which is recorded as abandoned, so
  // it goes on to 3 and drops the record.
  EXPECT_EQ(line->serving(), 3u);
  EXPECT_TRUE(line->abandoned().empty());
  { Turn turn = fourth->wait_turn(); }
  EXPECT_EQ(line->serving(), 4u);
}

TEST(PressLine, PressesRunOneAtATimeInTicketOrder) {
  auto line = std::make_shared<PressLine>();
  std::vector<std::unique_ptr<Ticket>> tickets;
  // All numbers are drawn on this thread before a worker starts, so the expected order doesn't
  // depend on scheduling.
  for (int i = 0; i < 6; ++i) tickets.push_back(std::make_unique<Ticket>(line->draw_ticket()));
  std::mutex mutex;
  std::vector<std::uint64_t> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  // Started in reverse: the line still serves them by number.
  for (int i = 5; i >= 0; --i) {
    threads.emplace_back([&, ticket = std::move(tickets[static_cast<std::size_t>(i)])] {
      // Declared first so that it is destroyed last: the next thread is let in only after the
      // counter has gone back down.
      Turn turn = ticket->wait_turn();
      // fetch_add returns the value before the addition, so anything but 0 means another press is
      // still inside. The yield that follows invites such an overlap.
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::this_thread::yield();
      {
        // Guards the vector on its own, so that a broken line shows up as a wrong order and not as
        // a data race.
        std::lock_guard lock(mutex);
        order.push_back(ticket->number());
      }
      inside.fetch_sub(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(overlapped);
}

TEST(PasteAllJoin, SeparatorsAndLineBreaks) {
  struct JoinCase {
    const char* setting;
    std::vector<std::string> texts;
    std::string joined;
  };
  // One line break is taken off each text except the last, and "\r\n" counts as one. "a\n\n"
  // joined to "b" by a newline keeps one of its own breaks and gives "a\n\nb". An unknown setting
  // falls back to a newline.
  const std::vector<JoinCase> cases = {
      {"commaSpace", {"a\n", "b\r\n", "c\n"}, "a, b, c\n"},
      {"blankLine", {"a", "b"}, "a\n\nb"},
      {"newline", {"a\n\n", "b"}, "a\n\nb"},
      {"space", {"a", "b"}, "a b"},
      {"tab", {"a", "b"}, "a\tb"},
      {"unknown", {"a", "b"}, "a\nb"},
      {"newline", {"only\n"}, "only\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_texts(c.texts, separator_for(json::Value(c.setting))), c.joined) << c.setting;
  }
  // A setting that isn't a string, or isn't set, gives the same fallback.
  EXPECT_EQ(separator_for(json::Value(3)), "\n");
  EXPECT_EQ(separator_for(json::Value()), "\n");
}

}  // namespace
}  // namespace tervo::paste_stack
