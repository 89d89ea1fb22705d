/*
 * Covers removal from the history and the background passes that walk all of it. delete_items
 * works in one transaction and announces the rows once they are gone; clear_captured_before goes
 * in short slices and asks a stop callback before each. AppEvents, Backend::production and
 * blob_remover are then tried with a headless application and real files. The last group runs the
 * reclassification sweep, which finds rows of another engine version, classifies them and writes
 * each back only if it has not changed meanwhile. One test there pins the query plans these passes
 * depend on.
 */
#include <set>
#include <stdexcept>
#include <stop_token>

#include <gtest/gtest.h>

#include "core/src/database/blob.h"
#include "core/src/database/search_index.h"
#include "core/src/history/backend.h"
#include "core/src/history/query.h"
#include "core/src/history/reclassify.h"
#include "core/tests/support/items_db.h"
#include "shell/headless/headless.h"

namespace tervo::backend {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class Removing : public test::BackendTest {
 protected:
  // Text items D0000 .. D<n-1>, captured in that order.
  std::vector<std::string> many(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      // Padding to four digits makes the ids sort as text in the order of capture.
      ids.push_back(fmt::format("D{:04}", i));
      test::insert_text_row(conn(), ids.back(), "x", i);
    }
    return ids;
  }
};

TEST_F(Removing, DeleteByIdInChunksOfOneTransaction) {
  auto ids = many(1234);
  test::exec(conn(),
             "UPDATE items SET pinned = 1, image_path = '/old/D0001.png', pboard_path = 'D0001.pboard' "
             "WHERE id = 'D0001'");
  ids.push_back("missing");
  // At 500 ids a statement, the 1235 ids take three: 500, 500 and 235. The unknown id at the end
  // is passed over without an error.
  ASSERT_TRUE(fx.backend->delete_items(ids).has_value());
  EXPECT_EQ(rows("SELECT count(*) FROM items"), (Rows{{"0"}}));
  // Only rows that existed are announced, so the missing id adds no event. D0001 is among them
  // although it is pinned: deletion by id does not spare pins.
  EXPECT_EQ(fx.events->calls().size(), 1234u);
  EXPECT_EQ(fx.events->calls()[1], "removed D0001");
  // Both stored paths of a row go to the blob remover just as they stand, old folder included;
  // cutting them down to a file name is left to the remover.
  EXPECT_EQ(fx.removed_blobs, (std::vector<std::string>{"/old/D0001.png", "D0001.pboard"}));
  EXPECT_TRUE(fx.events->always_unlocked());
}

TEST_F(Removing, AFailingChunkLeavesEverything) {
  const auto ids = many(1234);
  // The third statement (ids 1000..1233) hits a trigger that refuses it.
  test::exec(conn(),
             "CREATE TEMP TRIGGER refuse BEFORE DELETE ON items WHEN old.id = 'D1100' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = fx.backend->delete_items(ids);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), HostError::storage("refused"));
  // The first two statements had already deleted 1000 rows. They are back because all chunks share
  // one transaction, and no event went out because none is sent before that transaction succeeds.
  EXPECT_EQ(rows("SELECT count(*) FROM items"), (Rows{{"1234"}}));
  EXPECT_TRUE(fx.events->calls().empty());
}

TEST_F(Removing, NothingToDeleteSendsNothing) {
  test::LogRecorder log;
  ASSERT_TRUE(fx.backend->delete_items({}).has_value());
  const std::vector<std::string> none = {"a", "b"};
  ASSERT_TRUE(fx.backend->delete_items(none).has_value());
  EXPECT_TRUE(fx.events->calls().empty());
  // A checkpoint follows only a deletion that removed something; neither the empty list nor the
  // unknown ids cause one.
  EXPECT_TRUE(log.messages_starting("storage.wal-checkpoint").empty());
}

TEST_F(Removing, ClearSparesPinnedAndCollectedItems) {
  test::insert_text_row(conn(), "plain", "x", 1);
  test::insert_text_row(conn(), "pinned", "x", 2, "pinned", {std::int64_t{1}});
  test::insert_text_row(conn(), "filed", "x", 3);
  test::insert_text_row(conn(), "pinned-filed", "x", 4, "pinned", {std::int64_t{1}});
  test::exec(conn(), "INSERT INTO collections (id, name, created_at, sort_order) VALUES ('K', 'k', 1, 0)");
  test::exec(conn(), "INSERT INTO item_collections VALUES ('K', 0, 'filed', 1), ('K', 1, 'pinned-filed', 1)");
  test::LogRecorder log;
  // An empty query takes only the plain item. Being pinned or being in a collection is enough on
  // its own to be spared.
  ASSERT_TRUE(fx.backend->clear({}).has_value());
  EXPECT_EQ(rows("SELECT id FROM items ORDER BY captured_at"), (Rows{{"pinned"}, {"filed"}, {"pinned-filed"}}));
  EXPECT_EQ(fx.events->calls(), (std::vector<std::string>{"removed plain"}));
  EXPECT_FALSE(log.messages_starting("storage.wal-checkpoint").empty());
  dto::HistoryQueryDto pinned;
  // Asking for pinned items lifts the protection of the pin but not that of a collection, so
  // pinned goes and pinned-filed stays.
  pinned.pinned = true;
  ASSERT_TRUE(fx.backend->clear(pinned).has_value());
  EXPECT_EQ(rows("SELECT id FROM items ORDER BY captured_at"), (Rows{{"filed"}, {"pinned-filed"}}));
  dto::HistoryQueryDto in_k;
  // Naming a collection lifts only the protection of being filed. The filed item goes, and
  // pinned-filed is still held by its pin.
  in_k.collections = std::vector<std::string>{"K"};
  ASSERT_TRUE(fx.backend->clear(in_k).has_value());
  EXPECT_EQ(rows("SELECT id FROM items"), (Rows{{"pinned-filed"}}));
}

// The auto-purge deletes in short transactions: between two slices the
// write connection is free and the slice before is already announced, and
// pinned and filed items are spared as by `clear`.
TEST_F(Removing, ThePurgeDeletesInSlicesWithTheConnectionFreeBetween) {
  // The plain old items are captured at 10 to 16, all below the cutoff of 50. The pinned one at 5
  // and the filed one at 12 are old enough too and stay only because they are exempt.
  for (int i = 0; i < 7; ++i) test::insert_text_row(conn(), fmt::format("old{}", i), "x", 10 + i);
  test::insert_text_row(conn(), "old-pinned", "x", 5, "pinned", {std::int64_t{1}});
  test::insert_text_row(conn(), "old-filed", "x", 12);
  test::insert_text_row(conn(), "young", "x", 100);
  test::exec(conn(), "UPDATE items SET image_path = 'old3.png' WHERE id = 'old3'");
  test::exec(conn(), "INSERT INTO collections (id, name, created_at, sort_order) VALUES ('K', 'k', 1, 0)");
  test::exec(conn(), "INSERT INTO item_collections VALUES ('K', 0, 'old-filed', 1)");
  test::LogRecorder log;
  std::vector<std::size_t> announced_before_slice;
  const auto stop = [&] {
    // Asked before every slice, with the connection free.
    std::unique_lock free(items.db.write->mutex(), std::try_to_lock);
    EXPECT_TRUE(free.owns_lock());
    // The number of events at each question marks where the next slice begins; the lists are cut
    // at these marks further down.
    announced_before_slice.push_back(fx.events->calls().size());
    return false;
  };
  // At two rows a slice, seven rows go as 2, 2, 2 and 1. The short last slice ends the purge, so
  // the callback is asked four times and not a fifth.
  auto outcome = fx.backend->clear_captured_before(50, stop, SliceRows{2, 2, 2, 2});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->removed, 7u);
  EXPECT_EQ(outcome->slices, 4u);
  EXPECT_FALSE(outcome->stopped);
  EXPECT_EQ(announced_before_slice, (std::vector<std::size_t>{0, 2, 4, 6}));
  EXPECT_EQ(rows("SELECT id FROM items ORDER BY id"), (Rows{{"old-filed"}, {"old-pinned"}, {"young"}}));
  // Newest first, slice by slice, each exactly once, with its blob file.
  const auto calls = fx.events->calls();
  std::vector<std::set<std::string>> slices;
  // Slice k runs from its own mark to the next one, and the last slice to the end of the calls.
  // Sets are compared because the order inside a slice is left open.
  for (std::size_t k = 0; k < announced_before_slice.size(); ++k) {
    const std::size_t end = k + 1 < announced_before_slice.size() ? announced_before_slice[k + 1] : calls.size();
    slices.emplace_back(calls.begin() + static_cast<std::ptrdiff_t>(announced_before_slice[k]),
                        calls.begin() + static_cast<std::ptrdiff_t>(end));
  }
  EXPECT_EQ(slices, (std::vector<std::set<std::string>>{{"removed old6", "removed old5"},
                                                        {"removed old4", "removed old3"},
                                                        {"removed old2", "removed old1"},
                                                        {"removed old0"}}));
  // The removed row old3 is the only one with an image path, so exactly one file is handed on.
  EXPECT_EQ(fx.removed_blobs, (std::vector<std::string>{"old3.png"}));
  EXPECT_TRUE(fx.events->always_unlocked());
  // One checkpoint after the last slice.
  EXPECT_EQ(log.messages_starting("storage.wal-checkpoint").size(), 1u);
}

// Rows captured in one millisecond, more than a slice holds, all go; a stop
// between slices leaves the rest for the next purge, without a checkpoint.
TEST_F(Removing, ThePurgeTakesTiesAcrossSlicesAndStopsBetweenSlices) {
  for (int i = 0; i < 5; ++i) test::insert_text_row(conn(), fmt::format("tie{}", i), "x", 20);
  test::insert_text_row(conn(), "filed", "x", 20);
  test::exec(conn(), "INSERT INTO collections (id, name, created_at, sort_order) VALUES ('K', 'k', 1, 0)");
  test::exec(conn(), "INSERT INTO item_collections VALUES ('K', 0, 'filed', 1)");
  // A slice ends in the middle of the five rows captured at 20. A purge that went on with strictly
  // earlier times would miss the other three, so the next slice has to look at the same time
  // again. The filed item at 20 must not hold it up either.
  auto outcome = fx.backend->clear_captured_before(21, {}, SliceRows{2, 2, 2, 2});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->removed, 5u);
  EXPECT_EQ(rows("SELECT id FROM items"), (Rows{{"filed"}}));

  for (int i = 0; i < 6; ++i) test::insert_text_row(conn(), fmt::format("r{}", i), "x", 30 + i);
  test::LogRecorder log;
  int asked = 0;
  // The callback says no twice and yes the third time, so two slices run: r5 with r4, then r3 with
  // r2. That leaves r0 and r1.
  outcome = fx.backend->clear_captured_before(
      100, [&] { return ++asked > 2; }, SliceRows{2, 2, 2, 2});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->stopped);
  EXPECT_EQ(outcome->slices, 2u);
  EXPECT_EQ(rows("SELECT id FROM items ORDER BY id"), (Rows{{"filed"}, {"r0"}, {"r1"}}));
  EXPECT_TRUE(log.messages_starting("storage.wal-checkpoint").empty());
  // The next purge goes on where this one stopped.
  outcome = fx.backend->clear_captured_before(100, {}, SliceRows{2, 2, 2, 2});
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(rows("SELECT id FROM items"), (Rows{{"filed"}}));
}

// A slice that fails leaves its rows and reports the error; the slices
// before it stay deleted and announced.
TEST_F(Removing, AFailingPurgeSliceKeepsItsRows) {
  for (int i = 0; i < 4; ++i) test::insert_text_row(conn(), fmt::format("p{}", i), "x", i);
  test::exec(conn(),
             "CREATE TEMP TRIGGER refuse BEFORE DELETE ON items WHEN old.id = 'p1' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Newest first, p3 and p2 make the first slice and p1 and p0 the second. The trigger refuses p1,
  // and p0 stays with it because the two share a transaction.
  auto outcome = fx.backend->clear_captured_before(100, {}, SliceRows{2, 2, 2, 2});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), HostError::storage("refused"));
  EXPECT_EQ(rows("SELECT id FROM items ORDER BY id"), (Rows{{"p0"}, {"p1"}}));
  const auto calls = fx.events->calls();
  // The call as a whole returns an error, yet the finished slice was announced. A caller must not
  // read an error as meaning that nothing was deleted.
  EXPECT_EQ(std::set<std::string>(calls.begin(), calls.end()), (std::set<std::string>{"removed p3", "removed p2"}));
}

// With the search index's triggers live, the purge looks at what is to go
// first: a few rows, long texts included, go one row per slice with the
// index kept; many rows set the index aside before the first slice.
TEST_F(Removing, ThePurgeSetsTheIndexAsideForManyRowsAndElseGoesRowByRow) {
  struct Case {
    const char* name;
    std::int64_t rows;
    std::size_t longest;
    bool set_aside;
  };
  // The limit counts rows and includes its own value: one row fewer keeps the index. Length has no
  // say, as the single text of 40,000 characters shows.
  const std::vector<Case> cases = {
      {"a few short texts", 5, 40, false},
      {"just below the row limit", SET_ASIDE_INDEX_ROWS - 1, 40, false},
      {"the row limit", SET_ASIDE_INDEX_ROWS, 40, true},
      {"one long text", 1, 40'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ItemsDb fresh;
    test::BackendFixture backend(fresh);
    auto& writer = fresh.writer();
    // The index and its triggers must exist before the rows go in, so that the inserts below are
    // indexed as they happen.
    ASSERT_TRUE(search_index::ensure(writer).has_value());
    {
      // One transaction for all inserts avoids a commit per row in the cases near the limit.
      auto tx = sqlite::Transaction::begin(writer);
      ASSERT_TRUE(tx.has_value());
      for (std::int64_t i = 0; i < c.rows; ++i) {
        // Only the first row gets the long text, which is enough to show whether length matters.
        const std::string text = i == 0 ? test::repeat("y", c.longest) : fmt::format("note {}", i);
        test::insert_text_row(writer, fmt::format("old{:04}", i), text, 10 + i);
      }
      ASSERT_TRUE(tx->commit().has_value());
    }
    test::insert_text_row(writer, "young", "a young note", 1'000'000);
    ASSERT_TRUE(search_index::keeps(writer));
    // No slice sizes are given, so the purge picks its own. The cutoff equals the capture time of
    // young, which stays because the comparison is strict.
    auto outcome = backend.backend->clear_captured_before(1'000'000, {});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->removed, static_cast<std::size_t>(c.rows));
    EXPECT_EQ(outcome->index_set_aside, c.set_aside);
    EXPECT_EQ(search_index::keeps(writer), !c.set_aside);
    // Row by row, a last slice finds nothing more.
    if (!c.set_aside) {
      // One row a slice and then an empty slice that finds the end: 5 rows give 6 slices.
      EXPECT_EQ(outcome->slices, static_cast<std::size_t>(c.rows) + 1);
    }
    // The checkpoint holds the connection as well and counts towards the longest hold, so it can
    // never exceed it.
    EXPECT_GE(outcome->longest_hold, outcome->checkpoint_hold);
    EXPECT_EQ(test::rows(writer, "SELECT id FROM items"), (Rows{{"young"}}));
    // The index still kept agrees with what is left.
    if (!c.set_aside) {
      // The triggers lowered the index's own count with each deletion, down to the one text that
      // is left.
      EXPECT_EQ(test::rows(writer, "SELECT texts FROM search.item_search_meta"), (Rows{{"1"}}));
    }
  }
}

TEST(AppEvents, EmitsInOrderAndDropsFromThePasteStack) {
  std::vector<std::string> emitted;
  std::vector<std::string> dropped;
  AppEvents events(
      [&](std::string_view name, const json::Value& payload) {
        emitted.push_back(std::string(name) + " " + json::dump(payload));
      },
      [&](std::string_view id) { dropped.emplace_back(id); });
  dto::FilesItem f;
  f.common.id = "F1";
  const dto::ClipboardItemDto item{f};
  // The expected payload comes from the item's own to_json, so this test is about names and order
  // and not about the fields of an item.
  const std::string body = json::dump(item.to_json());
  test::LogRecorder log;
  // A new item is sent twice with the same body, as storage:item-added and then as
  // clipboard:capture. A change is sent once, and a removal carries just the id.
  events.added(item);
  events.updated(item);
  events.removed("F1");
  EXPECT_EQ(emitted, (std::vector<std::string>{"storage:item-added " + body, "clipboard:capture " + body,
                                               "storage:item-updated " + body, "storage:item-removed \"F1\""}));
  // Only the removal reaches the paste stack; added and updated leave it alone.
  EXPECT_EQ(dropped, (std::vector<std::string>{"F1"}));
  EXPECT_TRUE(log.has("DEBUG tervo_lib::backend emit storage:item-added id=F1"));
  EXPECT_TRUE(log.has("DEBUG tervo_lib::backend emit storage:item-updated id=F1"));
  EXPECT_TRUE(log.has("DEBUG tervo_lib::backend emit storage:item-removed id=F1"));
  // Without a paste stack, a removal only emits.
  AppEvents bare([&](std::string_view name, const json::Value&) { emitted.emplace_back(name); }, nullptr);
  // The callback is null here, so removed must check for one before calling it.
  bare.removed("F2");
  EXPECT_EQ(emitted.back(), "storage:item-removed");
}

TEST(AppEvents, EmitsThroughTheApplication) {
  auto app = shell::headless::HeadlessBuilder().build(shell::AppConfig{});
  ASSERT_TRUE(app.has_value());
  // The builder hands out the general application type; the list of emitted events belongs to the
  // headless one.
  auto headless = std::static_pointer_cast<shell::headless::HeadlessApp>(*app);
  const auto events = AppEvents::for_app(*app, nullptr);
  dto::FilesItem f;
  f.common.id = "F1";
  events->added(dto::ClipboardItemDto{f});
  events->removed("F1");
  const auto emitted = headless->events();
  // Two calls give three events, because added sends two.
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[0].event, "storage:item-added");
  EXPECT_EQ(emitted[1].event, "clipboard:capture");
  EXPECT_EQ(emitted[1].payload, dto::ClipboardItemDto{f}.to_json());
  EXPECT_EQ(emitted[2], (shell::headless::EmittedEvent{"storage:item-removed", std::nullopt, json::Value("F1")}));
  headless->shutdown();
}

TEST(BackendProduction, WiresTheApplicationTheEngineAndTheBlobFolder) {
  test::ItemsDb items;
  auto app = shell::headless::HeadlessBuilder().build(shell::AppConfig{});
  ASSERT_TRUE(app.has_value());
  auto headless = std::static_pointer_cast<shell::headless::HeadlessApp>(*app);
  std::vector<std::string> dropped;
  // Unlike the fixture, this backend gets its events, classifier and blob remover from production
  // wiring; the test supplies only the database, application, folder, engine and drop callback.
  const auto backend =
      Backend::production(items.db, *app, items.dir.path(), std::make_shared<const engine::TervoEngine>(),
                          [&](std::string_view id) { dropped.emplace_back(id); });
  std::filesystem::create_directory(items.dir / "blobs.noindex");
  test::write_bytes(items.dir / "blobs.noindex" / "img.png", "png");
  // The stored path names a folder that has nothing to do with this one. The file still goes at
  // the end, since its name alone is looked up in blobs.noindex.
  test::exec(items.writer(),
             "INSERT INTO items (id, kind, captured_at, updated_at, image_path) "
             "VALUES ('img', 'image', 1, 1, '/elsewhere/img.png')");
  auto id = backend->insert_text("hello", false);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->size(), 26u);
  EXPECT_EQ(test::rows(items.writer(), "SELECT engine_version FROM items WHERE id = ?", {*id}),
            (std::vector<std::vector<std::string>>{{"2.6.0"}}));
  const std::vector<std::string> ids = {"img"};
  ASSERT_TRUE(backend->delete_items(ids).has_value());
  EXPECT_FALSE(std::filesystem::exists(items.dir / "blobs.noindex" / "img.png"));
  // The deletion also reaches the paste stack callback, once, with the id of the item.
  EXPECT_EQ(dropped, ids);
  std::vector<std::string> names;
  for (const auto& e : headless->events()) names.push_back(e.event);
  EXPECT_EQ(names, (std::vector<std::string>{"storage:item-added", "clipboard:capture", "storage:item-removed"}));
  headless->shutdown();
}

TEST(BlobRemover, DeletesByLastComponentAndIgnoresFailures) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "blobs.noindex");
  test::write_bytes(dir / "blobs.noindex" / "a.png", "x");
  std::filesystem::create_directory(dir / "blobs.noindex" / "sub");
  const auto remove = blob_remover(dir.path());
  // Only a.png is used of this path, so a path stored for another folder still finds its file in
  // blobs.noindex.
  remove("/some/old/blobs/a.png");
  remove("missing.png");
  // Taken as a name inside blobs.noindex, two dots would mean the parent folder, so this must
  // delete nothing.
  remove("..");
  // The folder is empty, and std::filesystem::remove would delete an empty folder just like a
  // file. That it survives shows that folders are left out.
  remove("sub");
  EXPECT_FALSE(std::filesystem::exists(dir / "blobs.noindex" / "a.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "blobs.noindex" / "sub"));
}

// Adds nothing of its own; the separate name groups the tests of the passes over the history.
class Sweeping : public Removing {};

TEST_F(Sweeping, NothingStale) {
  test::LogRecorder log;
  // Neither row is stale: T has the current version and N has none at all, which means it was
  // never classified and is not the sweep's business.
  test::insert_text_row(conn(), "T", "x", 1, "engine_version", {std::string("2.6.0")});
  test::insert_text_row(conn(), "N", "x", 2);
  const auto counts = reclassify::run_sweep(*fx.backend);
  EXPECT_EQ(counts.stale, 0u);
  // The first count shows that a sweep with nothing to do writes one line in total, and the next
  // check that it is the short one without a summary.
  EXPECT_EQ(log.messages_starting("classification.sweep").size(), 1u);
  EXPECT_FALSE(log.messages_starting("classification.sweep nothing stale scan_ms=").empty());
  EXPECT_EQ(*fx.classifier.calls, 0);
}

TEST_F(Sweeping, RewritesStaleRowsNewestFirstWithoutEvents) {
  test::insert_text_row(conn(), "old", "{ a@b.c", 1, "engine_version", {std::string("2.5.0")});
  test::insert_text_row(conn(), "new", "http://x", 2, "engine_version", {std::string("2.5.0")});
  test::insert_text_row(conn(), "none", "a@b.c", 3);
  // obj shows that objects are swept as well. nul has an old version but no text, so there is
  // nothing in it to classify.
  test::exec(conn(),
             "INSERT INTO items (id, kind, captured_at, updated_at, text_content, engine_version) "
             "VALUES ('obj', 'object', 0, 0, '{ x@y.z', '1.0.0'), ('nul', 'text', 4, 4, NULL, '1.0.0')");
  fx.clock.set(777);
  test::LogRecorder log;
  const auto counts = reclassify::run_sweep(*fx.backend);
  // The four stale rows are new, old, obj and nul. Three are rewritten and nul is passed over, so
  // stale may exceed rewritten plus failed.
  EXPECT_EQ(counts.stale, 4u);
  EXPECT_EQ(counts.rewritten, 3u);
  EXPECT_EQ(counts.failed, 0u);
  // Rewritten rows carry the new version and the clock's 777. none and nul keep their old stamps,
  // which shows that they were not written at all.
  EXPECT_EQ(
      rows("SELECT id, engine_version, updated_at, formats_json FROM items ORDER BY captured_at"),
      (Rows{{"obj", "2.6.0", "777", "[]"},
            {"old", "2.6.0", "777", R"([{"format":"json","category":"data","confidence":0.9,"extension":"json"}])"},
            {"new", "2.6.0", "777", "[]"},
            {"none", "NULL", "3", "NULL"},
            {"nul", "1.0.0", "4", "NULL"}}));
  EXPECT_EQ(rows("SELECT item_id, facet_kind, facet_value FROM item_facets ORDER BY item_id, rowid"),
            (Rows{{"new", "entity", "url"},
                  {"obj", "entity", "email"},
                  {"old", "format", "json"},
                  {"old", "entity", "email"}}));
  // A sweep changes rows without telling anyone, unlike set_text, so listeners are not flooded by
  // a background pass.
  EXPECT_TRUE(fx.events->calls().empty());
  const auto summary = log.messages_starting("classification.sweep stale=");
  ASSERT_EQ(summary.size(), 1u);
  // Only the start of the line is compared, because the times that follow differ from run to run.
  EXPECT_TRUE(
      summary[0].starts_with("INFO tervo_lib::reclassify classification.sweep stale=4 rewritten=3 failed=0 "
                             "scan_ms="));
  EXPECT_NE(summary[0].find(" elapsed_ms="), std::string::npos);
}

TEST_F(Sweeping, AThrowingClassifierCountsOneFailureAndGoesOn) {
  test::insert_text_row(conn(), "a", "boom", 1, "engine_version", {std::string("1")});
  test::insert_text_row(conn(), "b", "fine", 2, "engine_version", {std::string("1")});
  // The fixture's classifier is wrapped, not replaced, so the row that does not throw still gets
  // its usual result.
  auto inner = fx.classifier.classifier();
  BackendParts parts{"2.6.0",
                     items.db,
                     [inner](std::string_view text, const SourceInfo& source) {
                       if (text == "boom") throw std::runtime_error("boom");
                       return inner(text, source);
                     },
                     test::counting_ids(),
                     fx.clock.clock(),
                     fx.events,
                     std::nullopt,
                     {}};
  Backend backend(std::move(parts));
  test::LogRecorder log;
  const auto counts = reclassify::run_sweep(backend);
  // The exception is caught for the one row and counted. Row a keeps version 1, so it is still
  // stale and a later sweep will try it again.
  EXPECT_EQ(counts.failed, 1u);
  EXPECT_EQ(counts.rewritten, 1u);
  EXPECT_TRUE(log.has("WARN tervo_lib::reclassify classification.sweep.row-panicked id=a"));
  EXPECT_EQ(rows("SELECT id, engine_version FROM items ORDER BY id"), (Rows{{"a", "1"}, {"b", "2.6.0"}}));
  // The write connection is free again.
  EXPECT_TRUE(items.db.write->mutex().try_lock());
  // try_lock leaves no guard behind, so the mutex has to be unlocked by hand before the test goes
  // on.
  items.db.write->mutex().unlock();
}

TEST_F(Sweeping, SkipsRowsChangedSinceTheScanAndOverlongTexts) {
  // The capture times set the order of the sweep, newest first: first, then edited, then long. The
  // edit can therefore land after the scan but before its row is reached.
  test::insert_text_row(conn(), "first", "x", 3, "engine_version", {std::string("1")});
  test::insert_text_row(conn(), "edited", "y", 2, "engine_version", {std::string("1")});
  test::insert_text_row(conn(), "long", test::repeat("x", 786433), 1, "engine_version", {std::string("1")});
  // Classifying the first row, another writer edits the second one.
  int seen = 0;
  auto inner = fx.classifier.classifier();
  auto write = items.db.write;
  Backend backend(BackendParts{"2.6.0",
                               items.db,
                               [&, inner](std::string_view text, const SourceInfo& source) {
                                 if (++seen == 1) {
                                   // The classifier takes the write connection here, which works
                                   // only because the sweep does not hold it while classifying.
                                   // Holding it would block this test for good.
                                   auto guard = write->lock();
                                   (void)guard->execute("UPDATE items SET updated_at = 99 WHERE id = 'edited'");
                                 }
                                 return inner(text, source);
                               },
                               test::counting_ids(),
                               fx.clock.clock(),
                               fx.events,
                               std::nullopt,
                               {}});
  test::LogRecorder log;
  const auto counts = reclassify::run_sweep(backend);
  EXPECT_EQ(counts.stale, 3u);
  // Of the three stale rows only first is written. edited has the stamp 99 instead of the 2 seen
  // by the scan, and long is one character over the limit of 786,432.
  EXPECT_EQ(counts.rewritten, 1u);
  EXPECT_EQ(counts.failed, 0u);
  // Neither skipped row reaches the classifier: the change is noticed before edited is classified,
  // not just when its result would be written.
  EXPECT_EQ(seen, 1);
  // A skipped row is normal and gets no warning; the row- prefix would match the line of a failed
  // one.
  EXPECT_TRUE(log.messages_starting("classification.sweep.row-").empty());
  EXPECT_EQ(rows("SELECT id, engine_version FROM items ORDER BY id"),
            (Rows{{"edited", "1"}, {"first", "2.6.0"}, {"long", "1"}}));
}

// The passes over the whole history must cost one walk of the table: each
// slice of the sweep reads its own range of row ids, never an index whose
// every entry it would visit again; the auto-purge reaches the old unpinned
// items through the list-order index, and their derived items by parent.
TEST_F(Sweeping, BackgroundQueriesWalkRowIdRangesOrTheirIndex) {
  // The old-items query is built by the same builder the history uses, so a change to its filter
  // shows up in the plan below.
  dto::HistoryQueryDto old_items;
  old_items.captured_before = 1000;
  const auto purge = query::build_query_with(old_items, true, 2000, false);
  // Each plan lists, in order, the steps expected on the items table. The texts are SQLite's own
  // wording, and they change when an index is renamed or its columns are.
  const struct {
    std::string name;
    std::string sql;
    std::vector<std::string> plan;
  } cases[] = {
      {"sweep slice",
       std::string(reclassify::SCAN_SLICE_SQL),
       {"SEARCH items USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)"}},
      {"auto-purge",
       "DELETE FROM items " + purge.filter,
       {"SEARCH items USING INDEX idx_items_list_order (pinned=? AND captured_at<?)",
        "SEARCH items USING COVERING INDEX idx_items_parent_id (parent_id=?)"}},
      {"orphan-blob names slice",
       std::string(blob::REFERENCED_SLICE_SQL),
       {"SEARCH items USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)"}},
      {"orphan-blob own item",
       std::string(blob::OWN_ITEM_SQL),
       {"SEARCH items USING INDEX sqlite_autoindex_items_1 (id=?)"}},
      {"search index pass",
       std::string(search_index::ROWS_FROM_SQL),
       {"SEARCH main.items USING INTEGER PRIMARY KEY (rowid>?)"}},
      // A slice reads its rows in the index's own order (no sort of every
      // old row), and each slice starts below the one before.
      {"auto-purge slice",
       backend::captured_before_slice_sql(),
       {"SEARCH items USING INTEGER PRIMARY KEY (rowid=?)",
        "SEARCH items USING INDEX idx_items_list_order (pinned=? AND captured_at<?)",
        "SEARCH items USING COVERING INDEX idx_items_parent_id (parent_id=?)"}},
  };
  for (const auto& c : cases) {
    // EXPLAIN QUERY PLAN only describes a statement and does not run it, so the DELETE cases
    // remove nothing.
    auto plan = rows("EXPLAIN QUERY PLAN " + c.sql);
    std::vector<std::string> details;
    for (const auto& row : plan) {
      // The last column of a plan row holds the readable description; the ones before it are
      // numbers.
      const auto& detail = row.back();
      // Steps on other tables are left out of the comparison. Scans are collected along with
      // searches, so a full walk of items makes the lists differ instead of going unseen.
      for (const char* table : {"SEARCH items", "SCAN items", "SEARCH main.items", "SCAN main.items"}) {
        if (detail.starts_with(table)) {
          details.push_back(detail);
          break;
        }
      }
      // SQLite reports a sort it has to do itself as a temporary B-tree. For a slice that would
      // mean reading every old row before the first one could be deleted.
      EXPECT_FALSE(row.back().starts_with("USE TEMP B-TREE")) << c.name;
    }
    EXPECT_EQ(details, c.plan) << c.name;
  }
}

TEST_F(Sweeping, AStopEndsTheSweepBetweenRowsWithoutItsSummary) {
  for (int i = 0; i < 3; ++i) {
    test::insert_text_row(conn(), fmt::format("s{}", i), "x", i, "engine_version", {std::string("1")});
  }
  std::stop_source stop;
  auto inner = fx.classifier.classifier();
  Backend backend(BackendParts{"2.6.0",
                               items.db,
                               [&, inner](std::string_view text, const SourceInfo& source) {
                                 // The stop is requested in the middle of the first row, the
                                 // earliest point at which the sweep has something unfinished.
                                 stop.request_stop();
                                 return inner(text, source);
                               },
                               test::counting_ids(),
                               fx.clock.clock(),
                               fx.events,
                               std::nullopt,
                               {}});
  test::LogRecorder log;
  const auto counts = reclassify::run_sweep(backend, stop.get_token());
  // The stop is looked at between rows, so the row in hand is finished and written, and the other
  // two keep version 1 for the next sweep.
  EXPECT_EQ(counts.rewritten, 1u);
  // Newest first: the row being classified when the stop came is written.
  EXPECT_EQ(rows("SELECT id, engine_version FROM items ORDER BY id"),
            (Rows{{"s0", "1"}, {"s1", "1"}, {"s2", "2.6.0"}}));
  // The prefix covers the summary as well as the nothing-stale line, so a stopped sweep writes
  // neither and cannot be taken for a complete one.
  EXPECT_TRUE(log.messages_starting("classification.sweep").empty());

  // Stopped before it began, it reads nothing.
  const auto none = reclassify::run_sweep(backend, stop.get_token());
  // Two rows are still stale at this point, so a count of 0 means that the scan never ran. The
  // single classifier call is the one from the first sweep.
  EXPECT_EQ(none.stale, 0u);
  EXPECT_EQ(*fx.classifier.calls, 1);
}

// Across many slices of the scan the sweep still finds every stale row.
TEST_F(Sweeping, TheScanCoversEverySliceOfALongHistory) {
  {
    // All 2500 rows go in with one commit, which keeps the setup short.
    auto tx = sqlite::Transaction::begin(conn());
    for (int i = 0; i < 2500; ++i) {
      // Every 600th row is stale: 0, 600, 1200, 1800 and 2400. Spread out like this, they show
      // whether a part of the table was left out of the scan.
      test::insert_text_row(conn(), fmt::format("r{:04}", i), "x", i, "engine_version",
                            {std::string(i % 600 == 0 ? "1" : "2.6.0")});
    }
    ASSERT_TRUE(tx->commit());
  }
  const auto counts = reclassify::run_sweep(*fx.backend);
  EXPECT_EQ(counts.stale, 5u);
  EXPECT_EQ(counts.rewritten, 5u);
  // Counting the rows still at the old version checks the table itself and not only the numbers
  // that the sweep reports.
  EXPECT_EQ(rows("SELECT count(*) FROM items WHERE engine_version = '1'"), (Rows{{"0"}}));
}

}  // namespace
}  // namespace tervo::backend
