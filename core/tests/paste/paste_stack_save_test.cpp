/*
 * Saves a stack of item ids into a new or an existing collection in two steps: a plan is computed
 * from the database, then its token is handed back together with the stack. The fixture seeds rows
 * and reads results through one connection, and records collection events beside the item events,
 * so a test can check rows, messages and their order together. A token holds only while the stack
 * and the collections stay as they were planned, so tests seed first, plan next and save last.
 * Refused saves are followed by checks that rows or events are as before.
 */
#include "core/src/paste/paste_stack_save.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/settings/settings.h"
#include "core/tests/support/items_db.h"
#include "core/tests/support/settings_db.h"

namespace tervo::collections {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Ids = std::vector<std::string>;

class PasteStackSave : public ::testing::Test {
 protected:
  test::ItemsDb items;
  // Built from items, so it has to be declared after it: members are initialised in declaration
  // order.
  test::BackendFixture fx{items};
  // "collections:changed <names>" with the number of item events sent before it.
  std::vector<std::string> emitted;
  // Counts the item events already sent at the moment the collection event arrives, so "after=0"
  // proves that the collection event went out first. Each name is followed by a comma, the last
  // one too.
  Emit emit = [this](std::string_view event, const json::Value& payload) {
    std::string names;
    for (const auto& c : payload.as_array()) names += c.find("name")->as_string() + ",";
    emitted.push_back(fmt::format("{} {} after={}", event, names, fx.events->calls().size()));
  };

  sqlite::Connection& conn() { return items.writer(); }
  Rows rows(const std::string& sql) { return test::rows(conn(), sql); }
  void item(const std::string& id, std::int64_t captured_at = 1000) {
    test::insert_text_row(conn(), id, "text of " + id, captured_at);
  }
  // A failed assertion here only leaves this helper; the calling test is marked as failed but runs
  // on.
  void collection(const std::string& id, const std::string& name) { ASSERT_TRUE(create(conn(), id, name, 1)); }
  void entry(const std::string& collection, std::int64_t position, const std::string& item_id) {
    test::add_entry(conn(), collection, position, item_id);
  }
  // Sorted by collection and then position, so expectations don't depend on the order in which
  // rows were inserted.
  Rows entries() { return rows("SELECT collection_id, position, item_id FROM item_collections ORDER BY 1, 2"); }
  // A failed plan is reported and replaced by an empty one, so the caller can go on without a
  // check of its own. The defaults stand for privacy settings that are off, which makes the two
  // privacy counts in Leaving null.
  SavePlan plan(const Ids& stack, std::optional<std::int64_t> cutoff = std::nullopt, bool purge = false) {
    auto p = save_plan(*fx.backend, stack, cutoff, purge);
    EXPECT_TRUE(p) << p.error().message();
    return p ? *p : SavePlan{};
  }
  std::expected<dto::CollectionDto, HostError> save_into(const SaveDestination& to, const Ids& stack) {
    return save(*fx.backend, emit, to, plan(stack).token, stack);
  }
};

SaveDestination into_new(std::string name) { return SaveDestination{NewCollection{std::move(name)}}; }
SaveDestination into(std::string id) { return SaveDestination{ExistingCollection{std::move(id)}}; }

// Planning accepts an empty stack and still lists the collections. K shares no item with the
// stack, so its mode is "add" and there is nothing to count as leaving.
TEST_F(PasteStackSave, AnEmptyStackPlansButDoesNotSave) {
  collection("K", "Keep");
  item("A");
  entry("K", 0, "A");
  const auto p = plan({});
  // The doubled braces come out of fmt as single ones; the lone pair takes the token, whose value
  // the test doesn't pin.
  EXPECT_EQ(
      json::dump(p.to_json()),
      fmt::format(
          R"({{"token":"{}","newCollection":{{"moving":[]}},"collections":[)"
          R"({{"collectionId":"K","mode":"add","leaving":null,"moving":[],"unchanged":false,"overCap":false}}]}})",
          p.token));
  EXPECT_EQ(save(*fx.backend, emit, into_new("N"), p.token, {}).error(),
            HostError::invalid_state("the stack is empty"));
  // The refusal must not leave a transaction open on the connection that later calls share.
  EXPECT_TRUE(conn().is_autocommit());
  EXPECT_TRUE(emitted.empty());
}

// The stack is A, B1, A, while the old collection holds A three times, so counts of rows and
// counts of distinct items differ and can be told apart.
TEST_F(PasteStackSave, IntoANewCollectionWithRepeats) {
  collection("B", "Before");
  item("A");
  item("B1");
  entry("B", 0, "A");
  entry("B", 1, "A");
  entry("B", 2, "A");
  const Ids stack = {"A", "B1", "A"};
  const auto p = plan(stack);
  // Moves count distinct items: the three rows of A in B make one move.
  EXPECT_EQ(p.new_collection_moving, (std::vector<SaveMove>{{"B", 1}}));
  ASSERT_EQ(p.collections.size(), 1u);
  // Sharing one item with the stack is enough for update mode. Nothing would leave B, because its
  // only item, A, is in the stack.
  EXPECT_EQ(p.collections[0].mode, Mode::Update);
  EXPECT_EQ(p.collections[0].leaving, (Leaving{0, std::nullopt, std::nullopt}));

  const auto saved = save(*fx.backend, emit, into_new("  Stack  "), p.token, stack);
  ASSERT_TRUE(saved) << saved.error().message();
  // The name is trimmed. itemCount is 2 for the distinct A and B1, and clipCount is 3 because the
  // repeat of A keeps its own row.
  EXPECT_EQ(json::dump(saved->to_json()),
            R"({"id":"ID0001","name":"Stack","itemCount":2,"clipCount":3,"sortOrder":1})");
  // All three rows of A are gone from B: an item that moves takes its repeats out of the old
  // collection.
  EXPECT_EQ(entries(), (Rows{{"ID0001", "0", "A"}, {"ID0001", "1", "B1"}, {"ID0001", "2", "A"}}));
  // One distinct value means that the whole save is stamped with a single reading of the clock.
  EXPECT_EQ(rows("SELECT DISTINCT assigned_at FROM item_collections"), (Rows{{std::to_string(fx.clock.now->load())}}));
  EXPECT_EQ(emitted, (std::vector<std::string>{"collections:changed Before,Stack, after=0"}));
  // A fills two positions but is announced once, in the order of its first place in the stack.
  EXPECT_EQ(fx.events->calls(), (std::vector<std::string>{"updated A", "updated B1"}));
  EXPECT_TRUE(fx.events->always_unlocked());
}

// The gaps at positions 3 and 8 make the rewrite visible: the same items in the same order end up
// at 0 and 1 with a new time. The plan still says "unchanged", since it compares the items and
// their order and not the positions.
TEST_F(PasteStackSave, ASaveThatChangesNothingStillRewritesTheEntries) {
  collection("C", "Same");
  item("X");
  item("Y");
  entry("C", 3, "X");
  entry("C", 8, "Y");
  const Ids stack = {"X", "Y"};
  const auto p = plan(stack);
  EXPECT_EQ(json::dump(p.collections[0].to_json()),
            R"({"collectionId":"C","mode":"update","leaving":{"rows":0,"pastAutoPurge":null,"secrets":null},)"
            R"("moving":[],"unchanged":true,"overCap":false})");
  ASSERT_TRUE(save(*fx.backend, emit, into("C"), p.token, stack));
  EXPECT_EQ(rows("SELECT position, item_id, assigned_at FROM item_collections ORDER BY position"),
            (Rows{{"0", "X", std::to_string(fx.clock.now->load())}, {"1", "Y", std::to_string(fx.clock.now->load())}}));
  EXPECT_EQ(emitted.size(), 1u);
  // No item joined or left a collection, so only the collection event is sent.
  EXPECT_TRUE(fx.events->calls().empty());
}

// Four items cover the possible fates: keep is in the target already, leave is dropped from it,
// moved comes from D, and fresh was in no collection.
TEST_F(PasteStackSave, UpdateModeReplacesTheCollectionAndAnnouncesEveryMove) {
  collection("C", "Target");
  collection("D", "Other");
  for (const char* id : {"keep", "leave", "moved", "fresh"}) item(id);
  entry("C", 0, "keep");
  entry("C", 1, "leave");
  entry("D", 0, "moved");
  const Ids stack = {"fresh", "keep", "moved"};
  const auto p = plan(stack);
  EXPECT_EQ(p.collections[0].mode, Mode::Update);
  EXPECT_EQ(p.collections[0].moving, (std::vector<SaveMove>{{"D", 1}}));
  EXPECT_EQ(p.collections[1].mode, Mode::Update);
  // Seen from D, the stack would pull keep out of C. The item leave isn't in the stack, so it
  // doesn't count as a move.
  EXPECT_EQ(p.collections[1].moving, (std::vector<SaveMove>{{"C", 1}}));
  EXPECT_EQ(p.new_collection_moving, (std::vector<SaveMove>{{"C", 1}, {"D", 1}}));

  ASSERT_TRUE(save(*fx.backend, emit, into("C"), p.token, stack));
  EXPECT_EQ(entries(), (Rows{{"C", "0", "fresh"}, {"C", "1", "keep"}, {"C", "2", "moved"}}));
  // Items that joined come first, in stack order, and those that left follow. keep stayed in C, so
  // it gets no event although its row was rewritten.
  EXPECT_EQ(fx.events->calls(), (std::vector<std::string>{"updated fresh", "updated moved", "updated leave"}));
  EXPECT_EQ(emitted, (std::vector<std::string>{"collections:changed Target,Other, after=0"}));
}

// Big shares X with the stack and would be updated, while Wide holds only Y and would be added to.
// Only an update is held to the cap: Big is over it with 101 rows, and Wide isn't flagged with
// 150.
TEST_F(PasteStackSave, OverCapCollectionsAndAppending) {
  collection("Big", "Big");
  collection("Wide", "Wide");
  item("X");
  item("Y");
  for (int i = 0; i < 101; ++i) entry("Big", i, "X");
  for (int i = 0; i < 150; ++i) entry("Wide", i, "Y");
  const Ids stack = {"X"};
  const auto p = plan(stack);
  EXPECT_TRUE(p.collections[0].over_cap);
  EXPECT_EQ(p.collections[0].mode, Mode::Update);
  EXPECT_FALSE(p.collections[1].over_cap);
  EXPECT_EQ(p.collections[1].mode, Mode::Add);

  EXPECT_EQ(save(*fx.backend, emit, into("Big"), p.token, stack).error(),
            HostError::invalid_argument("collection Big holds more clips than the stack can"));
  // 101 and 150 rows are still there, so the refusal removed nothing, and the same token serves
  // for the next save.
  EXPECT_EQ(rows("SELECT count(*) FROM item_collections"), (Rows{{"251"}}));
  const auto saved = save(*fx.backend, emit, into("Wide"), p.token, stack);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->clip_count, 151);
  // Positions 0 to 149 are taken, so X is appended at 150. This is its only row left: its 101 rows
  // in Big went with the move.
  EXPECT_EQ(rows("SELECT collection_id, position FROM item_collections WHERE item_id = 'X'"), (Rows{{"Wide", "150"}}));
}

TEST_F(PasteStackSave, LeavingCountsHonourThePrivacySettings) {
  collection("C", "C");
  item("old", 10);
  item("new", 5000);
  item("secret", 5000);
  item("stack", 5000);
  // One item is marked secret by hand and the oldest one is pinned, to show which of them the
  // counts include.
  test::exec(conn(), "UPDATE items SET manual_secret = 1 WHERE id = 'secret'");
  test::exec(conn(), "UPDATE items SET pinned = 1 WHERE id = 'old'");
  entry("C", 0, "old");
  entry("C", 1, "new");
  entry("C", 2, "secret");
  entry("C", 3, "stack");
  const Ids stack = {"stack"};
  // old, new and secret leave, which makes 3 rows. Only old, captured at 10, lies before the
  // cut-off of 1000, and its pin doesn't exempt it; only secret counts as a secret.
  EXPECT_EQ(plan(stack, 1000, true).collections[0].leaving, (Leaving{3, 1, 1}));
  // With both settings off the counts are null and not 0, which keeps "not applicable" apart from
  // "none".
  EXPECT_EQ(plan(stack, std::nullopt, false).collections[0].leaving, (Leaving{3, std::nullopt, std::nullopt}));
}

TEST_F(PasteStackSave, TheCutOffOfTheAutoPurgeSetting) {
  constexpr std::int64_t kDay = 86'400'000;
  // Far enough from the epoch that going back the maximum of 36500 days still gives a positive
  // time.
  const std::int64_t now = 100 * 36500 * kDay;
  EXPECT_EQ(auto_purge_cutoff(json::Value(), now), std::nullopt);
  // Only an integer switches the purge on: a missing value, the floating-point 30.0 and the string
  // "30" all mean no cut-off.
  EXPECT_EQ(auto_purge_cutoff(json::Value(30.0), now), std::nullopt);
  EXPECT_EQ(auto_purge_cutoff(json::Value("30"), now), std::nullopt);
  EXPECT_EQ(auto_purge_cutoff(json::Value(30), now), now - 30 * kDay);
  // Day counts are clamped to the range 1 to 36500, so 0 and -5 both act as 1 day and 50000 acts
  // as 36500.
  EXPECT_EQ(auto_purge_cutoff(json::Value(0), now), now - kDay);
  EXPECT_EQ(auto_purge_cutoff(json::Value(-5), now), now - kDay);
  EXPECT_EQ(auto_purge_cutoff(json::Value(50000), now), now - 36500 * kDay);
  EXPECT_EQ(auto_purge_cutoff(json::Value(1), -5), -kDay);  // before the epoch reads as 0
}

TEST_F(PasteStackSave, AStalePlanIsRefused) {
  collection("C", "C");
  item("X");
  item("Y");
  const Ids stack = {"X"};
  const auto p = plan(stack);
  entry("C", 0, "Y");  // another window files an item meanwhile
  // The added row concerns neither the stack's item nor the new collection, yet the token no
  // longer matches: it covers the existing collections' contents as well.
  EXPECT_EQ(save(*fx.backend, emit, into_new("N"), p.token, stack).error(),
            HostError::invalid_state("the stack or its collections changed since the save plan"));
  EXPECT_EQ(save(*fx.backend, emit, into_new("N"), p.token, Ids{"X", "X"}).error().kind(),
            HostError::Kind::InvalidState);
  EXPECT_EQ(entries(), (Rows{{"C", "0", "Y"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM collections"), (Rows{{"1"}}));
  EXPECT_TRUE(emitted.empty());
}

TEST_F(PasteStackSave, TheCommandBodiesAndTheirRefusals) {
  test::LogRecorder log;
  const auto settings = settings::SettingsStore::create(items.db.write);
  collection("C", "Taken");
  item("X");
  item("Y");
  Ids stack = {"X", "Y", "X"};
  // Reads the stack at the time of each call, so assigning to it below changes what the next
  // command sees.
  const StackSnapshot snapshot = [&] { return stack; };
  const auto p = paste_stack_save_plan(*settings, snapshot, *fx.backend, 0);
  ASSERT_TRUE(p);
  const std::string token = p->token;
  const auto body = [&](SaveDestination to, std::string_view t) {
    return paste_stack_save(*fx.backend, emit, snapshot, std::move(to), t);
  };

  const std::string long_id(129, 'x');
  // Both arguments are bad here, and the length of the token is reported before the empty name.
  EXPECT_EQ(body(into_new(""), long_id).error(), HostError::invalid_argument("id length 129 exceeds max 128"));
  EXPECT_EQ(body(into(long_id), token).error(), HostError::invalid_argument("id length 129 exceeds max 128"));
  EXPECT_EQ(body(into_new(" \t"), token).error(), HostError::invalid_argument("collection name is empty"));
  EXPECT_EQ(body(into_new(std::string(65, 'n')), token).error(),
            HostError::invalid_argument("collection name longer than 64 characters"));
  EXPECT_EQ(body(into("nope"), token).error(), HostError::not_found("collection nope not found"));
  // Names are compared without regard to case, so TAKEN clashes with Taken.
  EXPECT_EQ(body(into_new("TAKEN"), token).error(),
            HostError::invalid_argument("a collection named TAKEN already exists"));
  stack = {};
  // The token is out of date for this stack too, but emptiness is checked first and gives the
  // clearer message.
  EXPECT_EQ(body(into_new("N"), token).error(), HostError::invalid_state("the stack is empty"));
  stack = {"X", "ghost"};
  // Planning accepts an id that has no item row; the save is where it is refused.
  const auto ghost_plan = paste_stack_save_plan(*settings, snapshot, *fx.backend, 0);
  EXPECT_EQ(body(into_new("N"), ghost_plan->token).error(), HostError::not_found("item ghost not found"));
  // Still only the seeded collection: N isn't left behind when one of its items turns out to be
  // missing.
  EXPECT_EQ(rows("SELECT count(*) FROM collections"), (Rows{{"1"}}));
  EXPECT_TRUE(emitted.empty());

  stack = {"X", "Y", "X"};
  // The token from the start works again, because the stack has its old content back and the
  // refusals changed no collection.
  const auto saved = body(into_new("Fresh"), token);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(log.messages_starting("paste_stack.saved"),
            std::vector<std::string>{"INFO tervo_lib::commands paste_stack.saved clips=3 rows=2"});
}

TEST_F(PasteStackSave, ThePlanReadsThePrivacySettings) {
  const auto settings = settings::SettingsStore::create(items.db.write);
  collection("C", "C");
  item("old", 0);
  item("X", fx.clock.now->load());
  entry("C", 0, "old");
  entry("C", 1, "X");
  const StackSnapshot snapshot = [] { return Ids{"X"}; };
  const std::int64_t now = fx.clock.now->load();
  auto p = paste_stack_save_plan(*settings, snapshot, *fx.backend, now);
  // Neither setting has been stored yet, so both privacy counts are null while the leaving row is
  // still counted.
  EXPECT_EQ(p->collections[0].leaving, (Leaving{1, std::nullopt, std::nullopt}));
  ASSERT_TRUE(settings->set("privacy.autoPurgeDays", json::Value(30)));
  ASSERT_TRUE(settings->set("privacy.purgeSensitiveOnQuit", json::Value(true)));
  p = paste_stack_save_plan(*settings, snapshot, *fx.backend, now);
  // old was captured at 0 and falls before the 30-day cut-off. The secrets count is 0 and no
  // longer null: the setting is on, but no leaving item is secret.
  EXPECT_EQ(p->collections[0].leaving, (Leaving{1, 1, 0}));
}

TEST(SaveDestination, ReadsItsTwoKinds) {
  EXPECT_EQ(*SaveDestination::from_json(*json::parse(R"({"kind":"new","name":"N"})")), into_new("N"));
  EXPECT_EQ(*SaveDestination::from_json(*json::parse(R"({"kind":"existing","collectionId":"C"})")), into("C"));
  // The message names the rejected value and lists the accepted ones, so the text has to change
  // along with the set of kinds.
  EXPECT_EQ(SaveDestination::from_json(*json::parse(R"({"kind":"old"})")).error(),
            "unknown variant `old`, expected one of `new`, `existing`");
  EXPECT_EQ(SaveDestination::from_json(*json::parse(R"({"kind":"new"})")).error(), "missing field `name`");
}

}  // namespace
}  // namespace tervo::collections
