/*
 * Runs the collection functions directly against a database that the fixture builds anew for each
 * test, then checks both the returned values and the raw table rows. Names pass through trimming,
 * a length limit and a case-insensitive uniqueness rule before they are stored. Items reach a
 * collection as positioned entries, and the later tests cover moving them, counting them and
 * fingerprinting them for a save. The last two tests go through the backend instead, where locking
 * and announced events matter as well.
 */
#include "core/src/history/collections.h"

#include <sqlite3.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/ipc/commands.h"
#include "core/tests/support/items_db.h"
#include "core/tests/support/settings_db.h"

namespace tervo::collections {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Repeats a whole string rather than one char, so a multi-byte letter works too: 64 times "ä" is
// 64 characters but 128 bytes. A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class Collections : public ::testing::Test {
 protected:
  test::ItemsDb items;
  sqlite::Connection& conn() { return items.writer(); }
  // Each cell comes back as text, so expected numbers are written as strings such as "100".
  Rows rows(const std::string& sql) { return test::rows(conn(), sql); }
  // A refused create is recorded as a failure but does not stop the test; the caller then gets an
  // empty record.
  dto::CollectionDto make(const std::string& id, const std::string& name, std::int64_t now = 100) {
    auto created = create(conn(), id, name, now);
    EXPECT_TRUE(created) << created.error().message();
    return created ? *created : dto::CollectionDto{};
  }
  // The id doubles as the item's text.
  void item(const std::string& id, std::int64_t captured_at = 1) { test::insert_text_row(conn(), id, id, captured_at); }
  // Writes the entry directly instead of through assign, so a test can set up gaps and repeated
  // items within one collection.
  void entry(const std::string& collection, std::int64_t position, const std::string& item_id) {
    test::add_entry(conn(), collection, position, item_id);
  }
  // Gives "name:order" strings in listing order, so one comparison checks both the sequence and
  // the stored order values.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    const auto listed = list(conn());
    EXPECT_TRUE(listed);
    for (const auto& c : *listed) out.push_back(fmt::format("{}:{}", c.name, c.sort_order));
    return out;
  }
};

TEST(NormalizeName, TrimsUnicodeWhiteSpaceAndCountsCharacters) {
  struct Case {
    std::string name;
    std::string expected;  // or the refusal
  };
  // Trimming comes before counting: the padded "ä" case has 66 characters as given and passes with
  // 64. Inner spaces stay as they are. The limit counts characters, not bytes, and 64 is still
  // allowed.
  const Case cases[] = {
      {"  Work  ", "Work"},
      {"\t\u00A0Work \u3000\u2029", "Work"},
      {" two  words ", "two  words"},
      {"\u200BZero", "\u200BZero"},  // a zero-width space is not white space
      {" \t\r\n ", "collection name is empty"},
      {"", "collection name is empty"},
      {repeat("a", 64), repeat("a", 64)},
      {" " + repeat("ä", 64) + " ", repeat("ä", 64)},
      {repeat("a", 65), "collection name longer than 64 characters"},
  };
  for (const auto& c : cases) {
    const auto got = normalize_name(c.name);
    EXPECT_EQ(got ? *got : got.error().message(), c.expected) << c.name;
    if (!got) {
      EXPECT_EQ(got.error().kind(), HostError::Kind::InvalidArgument);
    }
  }
}

TEST_F(Collections, CreateAnswersTheRecordAndListsInOrder) {
  const auto work = make("C1", "  Work  ", 100);
  EXPECT_EQ(json::dump(work.to_json()), R"({"id":"C1","name":"Work","itemCount":0,"clipCount":0,"sortOrder":0})");
  EXPECT_EQ(make("C2", "Home").sort_order, 1);
  // The table holds the trimmed name, not the text that was passed in.
  EXPECT_EQ(rows("SELECT id, name, created_at, sort_order FROM collections ORDER BY id"),
            (Rows{{"C1", "Work", "100", "0"}, {"C2", "Home", "100", "1"}}));
  EXPECT_EQ(names(), (std::vector<std::string>{"Work:0", "Home:1"}));
  EXPECT_EQ(create(conn(), "C3", " ", 1).error(), HostError::invalid_argument("collection name is empty"));
}

// The fold ignores case, also beyond ASCII, but keeps accents: "ete" and "été" can coexist while
// "été" and "ÉTÉ" collide. The refusal quotes the new name trimmed but in its own case, so " ÜBER
// " is reported as ÜBER.
TEST_F(Collections, NamesAreUniqueUnderTheFold) {
  make("C1", "Work");
  make("C2", "über");
  make("C3", "ete");
  EXPECT_EQ(create(conn(), "X", "work", 1).error(),
            HostError::invalid_argument("a collection named work already exists"));
  EXPECT_EQ(create(conn(), "X", " ÜBER ", 1).error(),
            HostError::invalid_argument("a collection named ÜBER already exists"));
  EXPECT_EQ(make("C4", "été").name, "été");
  EXPECT_EQ(create(conn(), "X", "ÉTÉ", 1).error(),
            HostError::invalid_argument("a collection named ÉTÉ already exists"));
  // Whatever reaches the table anyway meets the unique index.
  sqlite::Error constraint{SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed"};
  EXPECT_EQ(map_name_conflict(constraint, "Work"),
            HostError::invalid_argument("a collection named Work already exists"));
  // Only the unique violation turns into a name conflict; a busy database stays a storage error
  // with its own message.
  EXPECT_EQ(map_name_conflict(sqlite::Error{SQLITE_BUSY, SQLITE_BUSY, "database is locked"}, "Work"),
            HostError::storage("database is locked"));
}

TEST_F(Collections, Rename) {
  make("C1", "Work");
  make("C2", "Home");
  // A collection does not conflict with itself, so changing only the case of its name is allowed.
  ASSERT_TRUE(rename(conn(), "C1", "WORK"));
  EXPECT_EQ(rename(conn(), "C1", "home").error(),
            HostError::invalid_argument("a collection named home already exists"));
  // The name is checked before the id: a taken name is reported even for a missing collection, and
  // not found appears only once the name is free.
  EXPECT_EQ(rename(conn(), "missing", "home").error(),
            HostError::invalid_argument("a collection named home already exists"));
  EXPECT_EQ(rename(conn(), "missing", "Free").error(), HostError::not_found("collection missing not found"));
  EXPECT_EQ(rename(conn(), "C1", repeat("x", 65)).error().message(), "collection name longer than 64 characters");
  EXPECT_EQ(names(), (std::vector<std::string>{"WORK:0", "Home:1"}));
}

// A new collection gets the highest remaining order plus one. With B gone, A holds 0 and C gets 1;
// with A gone too, C still holds 1 and D gets 2. Using the number of collections would give D 1,
// the same as C.
TEST_F(Collections, OrderValuesAreNotRenumbered) {
  make("A", "A");
  make("B", "B");
  ASSERT_TRUE(remove(conn(), "B"));
  EXPECT_EQ(make("C", "C").sort_order, 1);
  ASSERT_TRUE(remove(conn(), "A"));
  EXPECT_EQ(make("D", "D").sort_order, 2);
  EXPECT_EQ(remove(conn(), "A").error(), HostError::not_found("collection A not found"));
}

TEST_F(Collections, ReorderNamesOnlyTheGivenCollections) {
  make("A", "A", 1);
  make("B", "B", 2);
  make("C", "C", 3);
  const std::vector<std::string> only_c = {"C"};
  // C takes its index in the list, 0, and the others keep their values. A and C now share 0, so
  // order values need not be unique.
  ASSERT_TRUE(reorder(conn(), only_c));
  EXPECT_EQ(names(), (std::vector<std::string>{"A:0", "C:0", "B:1"}));
  // Unknown ids are skipped but still use up an index, and the last mention of a repeated id wins:
  // nope is 0, C is 1 and then 2, A is 3. B is not named and keeps 1.
  const std::vector<std::string> unknown = {"nope", "C", "C", "A"};
  ASSERT_TRUE(reorder(conn(), unknown));
  EXPECT_EQ(names(), (std::vector<std::string>{"B:1", "C:2", "A:3"}));
  ASSERT_TRUE(reorder(conn(), std::vector<std::string>{}));
  // Not even the empty reorder may leave a transaction open on the connection.
  EXPECT_TRUE(conn().is_autocommit());
}

TEST_F(Collections, RemovingACollectionKeepsItsItemsAndCountsDistinctItems) {
  make("A", "A");
  item("X");
  item("Y");
  // One item filed three times: the item count sees it once, the clip count sees all three
  // entries.
  entry("A", 0, "X");
  entry("A", 1, "X");
  entry("A", 4, "X");
  const auto listed = list(conn());
  EXPECT_EQ(listed->front().item_count, 1);
  EXPECT_EQ(listed->front().clip_count, 3);
  ASSERT_TRUE(remove(conn(), "A"));
  EXPECT_EQ(rows("SELECT count(*) FROM items"), (Rows{{"2"}}));
  EXPECT_EQ(rows("SELECT count(*) FROM item_collections"), (Rows{{"0"}}));
}

TEST_F(Collections, AssignMovesEveryEntryAndAppends) {
  make("A", "A");
  make("B", "B");
  item("X");
  item("Y");
  entry("A", 0, "X");
  entry("A", 5, "X");
  entry("A", 9, "X");
  entry("B", 2, "Y");
  // X's three entries in A collapse into a single one in B. It goes after the highest position
  // there, 2, and so lands on 3 with the time passed in; Y's entry is untouched.
  ASSERT_TRUE(assign(conn(), 500, "X", "B"));
  EXPECT_EQ(rows("SELECT collection_id, position, item_id, assigned_at FROM item_collections ORDER BY 1, 2"),
            (Rows{{"B", "2", "Y", "7"}, {"B", "3", "X", "500"}}));

  // Into the collection that holds it: nothing changes.
  ASSERT_TRUE(assign(conn(), 600, "X", "B"));
  // The time is still 500, not 600, so the repeated assign did not rewrite the entry.
  EXPECT_EQ(rows("SELECT position, assigned_at FROM item_collections WHERE item_id = 'X'"), (Rows{{"3", "500"}}));

  // A missing collection or item leaves the former filing in place.
  EXPECT_EQ(assign(conn(), 700, "X", "nope").error(), HostError::not_found("item X or collection nope not found"));
  EXPECT_EQ(assign(conn(), 700, "ghost", "A").error(), HostError::not_found("item ghost or collection A not found"));
  EXPECT_EQ(rows("SELECT collection_id FROM item_collections WHERE item_id = 'X'"), (Rows{{"B"}}));

  // Out of every collection; unassigning what is filed nowhere is fine too.
  ASSERT_TRUE(assign(conn(), 800, "X", std::nullopt));
  ASSERT_TRUE(assign(conn(), 800, "ghost", std::nullopt));
  EXPECT_EQ(rows("SELECT item_id FROM item_collections"), (Rows{{"Y"}}));
  // A has been empty since X left it, so positions start again at 0.
  ASSERT_TRUE(assign(conn(), 900, "X", "A"));
  EXPECT_EQ(rows("SELECT position FROM item_collections WHERE collection_id = 'A'"), (Rows{{"0"}}));
  EXPECT_TRUE(conn().is_autocommit());
}

// Entries are inserted out of order and read back by position 0, 5, 7. An item filed twice appears
// twice, and an unknown collection gives an empty list rather than an error.
TEST_F(Collections, ItemIdsRunByPosition) {
  make("A", "A");
  item("X");
  item("Y");
  entry("A", 7, "X");
  entry("A", 0, "X");
  entry("A", 5, "Y");
  EXPECT_EQ(*item_ids(conn(), "A"), (std::vector<std::string>{"X", "Y", "X"}));
  EXPECT_TRUE(item_ids(conn(), "none")->empty());
}

// The token depends on the current state alone: equal state gives an equal token, and deleting the
// entries brings the first one back. The order of the ids counts, and so does an entry's position,
// but a collection's name does not.
TEST_F(Collections, TheSaveTokenFingerprintsTheIdsAndEveryEntry) {
  const std::vector<std::string> none;
  EXPECT_EQ(*save_token(conn(), none), "bd60acb658c79e45");  // eight zero bytes

  make("A", "A");
  make("B", "B");
  item("X");
  item("Y");
  const std::vector<std::string> xy = {"X", "Y"}, yx = {"Y", "X"};
  const auto base = *save_token(conn(), xy);
  EXPECT_EQ(base.size(), 16u);
  EXPECT_EQ(*save_token(conn(), xy), base);
  EXPECT_NE(*save_token(conn(), yx), base);
  entry("A", 0, "X");
  const auto added = *save_token(conn(), xy);
  EXPECT_NE(added, base);
  test::exec(conn(), "UPDATE item_collections SET position = 1");
  const auto moved = *save_token(conn(), xy);
  EXPECT_NE(moved, added);
  ASSERT_TRUE(rename(conn(), "A", "Renamed"));
  EXPECT_EQ(*save_token(conn(), xy), moved);
  test::exec(conn(), "DELETE FROM item_collections");
  EXPECT_EQ(*save_token(conn(), xy), base);
}

TEST_F(Collections, SmallRoutinesOfTheSave) {
  const std::vector<std::string> ids = {"A", "B", "A", "C", "B"};
  // The first occurrence of each id decides its place.
  EXPECT_EQ(distinct(ids), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(placeholders(0), "");
  EXPECT_EQ(placeholders(1), "?");
  EXPECT_EQ(placeholders(3), "?, ?, ?");

  make("K", "K");
  make("L", "L");
  item("X");
  item("Y");
  item("Z");
  entry("K", 0, "X");
  entry("K", 1, "X");
  entry("L", 0, "Y");
  const std::vector<std::string> xyz = {"X", "Y", "Z"};
  const auto filed = *filings(conn(), xyz);
  // X has two entries in K but yields one pair, and the unfiled Z yields none.
  EXPECT_EQ(filed, (Filings{{"X", "K"}, {"Y", "L"}}));
  // Update needs at least one of the items to be filed in the target already; Y is in L. With no
  // item there, or no filings at all, the mode is Add.
  EXPECT_EQ(mode(filed, "L"), Mode::Update);
  EXPECT_EQ(mode(filed, "M"), Mode::Add);
  EXPECT_EQ(mode(Filings{}, "K"), Mode::Add);
  EXPECT_EQ(*next_position(conn(), "K"), 2);
  EXPECT_EQ(*next_position(conn(), "none"), 0);
  EXPECT_TRUE(*exists(conn(), "K"));
  EXPECT_FALSE(*exists(conn(), "none"));

  // No ids: no statement at all, so even a missing table does not matter.
  test::exec(conn(), "DROP TABLE item_collections");
  EXPECT_TRUE(filings(conn(), std::vector<std::string>{})->empty());

  // A foreign key failure is read as a missing item, while a trigger's refusal passes through as a
  // storage error with the trigger's text.
  EXPECT_EQ(
      map_entry_insert_error({SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_FOREIGNKEY, "FOREIGN KEY constraint failed"}, "X"),
      HostError::not_found("item X not found"));
  EXPECT_EQ(map_entry_insert_error(
                {SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_TRIGGER, "item is filed in another collection"}, "X"),
            HostError::storage("item is filed in another collection"));
}

TEST_F(Collections, TheBackendListsOnReaderOne) {
  make("A", "A");
  test::BackendFixture fx(items);
  // The lock is held until the end of the test, so the listing has to finish while the writer is
  // taken.
  const auto writer = items.db.write->lock();  // a list never waits for the writer
  const auto listed = fx.backend->list_collections();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
}

}  // namespace
}  // namespace tervo::collections

namespace tervo::collections {
namespace {

// The write wrapper runs the callback on a connection and then announces the item by id.
// Unassigning ghost succeeds without an event because there is no such item, and the failed assign
// announces nothing either. That leaves two events from four calls.
TEST_F(Collections, AssignThroughTheWriteWrapperAnnouncesTheItem) {
  test::BackendFixture fx(items);
  make("A", "A");
  item("X");
  const auto assign_to = [&](std::string_view id, std::optional<std::string_view> collection) {
    return commands::write(*fx.backend, id,
                           [&](sqlite::Connection& c) { return assign(c, fx.backend->clock()(), id, collection); });
  };
  ASSERT_TRUE(assign_to("X", "A"));
  ASSERT_TRUE(assign_to("X", "A"));  // unchanged, announced all the same
  ASSERT_TRUE(assign_to("ghost", std::nullopt));
  EXPECT_EQ(assign_to("ghost", "A").error(), HostError::not_found("item ghost or collection A not found"));
  EXPECT_EQ(fx.events->calls(), (std::vector<std::string>{"updated X", "updated X"}));
  EXPECT_TRUE(fx.events->always_unlocked());
  ASSERT_EQ(fx.events->items().size(), 2u);
  // The announced item already carries its new collection, so it reflects the state after the
  // write.
  EXPECT_EQ(fx.events->items()[0].common().collection_id, "A");
}

}  // namespace
}  // namespace tervo::collections
