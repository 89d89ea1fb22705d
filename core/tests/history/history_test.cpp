// The history filter run against a database: listing, counting, re-checking
// one item, and what the deleting form selects.
#include <algorithm>
#include <chrono>
#include <future>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/database/search_fold.h"
#include "core/src/database/search_index.h"
#include "core/src/history/query.h"
#include "core/src/history/storage.h"
#include "core/tests/support/items_db.h"

namespace tervo::storage {
namespace {

using Ids = std::vector<std::string>;

// Each test fills its own database through the writer connection, while the functions under test
// receive items.db and pick the connection themselves.
class History : public ::testing::Test {
 protected:
  test::ItemsDb items;
  sqlite::Connection& conn() { return items.writer(); }

  // Inserts a row with raw paths JSON, which may be malformed on purpose. The kind can be changed
  // because images can carry file paths too. All these rows share capture time 1, so their order
  // says nothing.
  void files(const std::string& id, const std::string& paths_json, const std::string& kind = "files") {
    test::exec(conn(), "INSERT INTO items (id, kind, captured_at, updated_at, files_paths_json) VALUES (?, ?, 1, 1, ?)",
               {id, kind, paths_json});
  }

  // Runs a filter given as JSON, so parsing the query is covered as well. The ids come back
  // sorted, which makes this a check of which items match; tests about order call list_history
  // directly. A failed listing is recorded as a test failure and yields an empty list.
  Ids listed(const std::string& query_json) {
    auto q = dto::HistoryQueryDto::from_json(*json::parse(query_json));
    EXPECT_TRUE(q.has_value());
    auto got = list_history(items.db, *q, 1'000'000);
    EXPECT_TRUE(got.has_value()) << query_json << ": " << (got ? "" : got.error().message());
    Ids ids;
    if (got) {
      for (const auto& item : *got) ids.push_back(item.id());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(History, SearchesTextsFoldedAndFileNames) {
  test::insert_text_row(conn(), "t1", "The ΣΟΦΙΑ report");
  test::insert_text_row(conn(), "t2", "nothing here");
  files("f1", R"(["/Users/me/Café.txt"])");
  // The é is written here as e plus a combining accent, whereas f1 has the single character. A
  // search for CAFÉ must find both.
  files("f2", "[\"/Users/me/Cafe\u0301 menu.pdf\"]");
  files("f3", R"(["/srv/reports/"])");
  files("f4", R"(["/"])");
  files("f5", R"(["/a/reports/.."])");
  files("i1", R"(["/pics/report.png"])", "image");
  // Neither text that isn't JSON nor a JSON object counts as a list of paths. Both rows must be
  // passed over without failing the search, even though obj contains the word "report".
  files("bad", "not json");
  files("obj", R"({"x":"/report"})");
  EXPECT_EQ(listed(R"({"search":"σοφια"})"), (Ids{"t1"}));
  EXPECT_EQ(listed(R"({"search":"CAFÉ"})"), (Ids{"f1", "f2"}));
  // The trailing slash of f3 is ignored, so its name is "reports". The path of f5 ends in ".." and
  // is found through an earlier part of the path.
  EXPECT_EQ(listed(R"({"search":"reports"})"), (Ids{"f3", "f5"}));
  // Paths without a proper last name, "/" and one ending in "..", are searched as a whole and so
  // contain a slash. f3 is not found, since only "reports" is searched there.
  EXPECT_EQ(listed(R"({"search":"/"})"), (Ids{"f4", "f5"}));
  EXPECT_EQ(listed(R"({"search":"report"})"), (Ids{"f3", "f5", "i1", "t1"}));
  // The directory part of a path is not searched.
  EXPECT_EQ(listed(R"({"search":"users"})"), Ids{});
}

// Lists far past SQLite's limit on parameters select as short ones do.
TEST_F(History, LongListsNeverReachTheParameterLimit) {
  test::insert_text_row(conn(), "t", "a note", 1, "source_app_key, source_app_name",
                        {std::string("k1"), std::string("Notes")});
  test::exec(conn(),
             "INSERT INTO item_facets (item_id, facet_kind, facet_value) VALUES ('t', 'format', 'json'), "
             "('t', 'language', 'EN'), ('t', 'entity', 'email')");
  // Builds 40000 values that match nothing and puts the wanted one last, so a list that was cut
  // short would lose the match. The total of 40001 is above SQLite's default limit of 32766
  // parameters.
  const auto long_list = [](const std::string& last) {
    std::string list = "[";
    for (int i = 0; i < 40000; ++i) list += fmt::format("\"v{}\",", i);
    return list + "\"" + last + "\"]";
  };
  for (const char* key : {"kind", "formats", "langs", "has", "sourceAppKeys", "sourceAppNames", "collections"}) {
    // The value that matches row t for each filter. "en" and "NOTES" differ in case from the
    // stored 'EN' and 'Notes', so those two filters must ignore case for long and short lists
    // alike.
    const std::string hit = std::string(key) == "kind"             ? "text"
                            : std::string(key) == "formats"        ? "json"
                            : std::string(key) == "langs"          ? "en"
                            : std::string(key) == "has"            ? "email"
                            : std::string(key) == "sourceAppKeys"  ? "k1"
                            : std::string(key) == "sourceAppNames" ? "NOTES"
                                                                   : "none";
    // The item is in no collection, so this filter must select nothing at all; a long list that
    // was silently dropped would return t.
    const Ids want = std::string(key) == "collections" ? Ids{} : Ids{"t"};
    EXPECT_EQ(listed(fmt::format(R"({{"{}":{}}})", key, long_list(hit))), want) << key;
    EXPECT_EQ(listed(fmt::format(R"({{"{}":["v1","{}"]}})", key, hit)), want) << key;
  }
}

TEST_F(History, FlagsRangesAndOrder) {
  test::insert_text_row(conn(), "small", "x", 10);
  // 786433 is 768 * 1024 + 1, and a text of this length counts as large.
  test::insert_text_row(conn(), "big", std::string(786433, 'x'), 20);
  test::exec(conn(),
             "INSERT INTO items (id, kind, captured_at, updated_at) VALUES ('img', 'image', 30, 30), "
             "('nul', 'text', 40, 40)");
  test::exec(conn(), "UPDATE items SET pinned = 1 WHERE id = 'small'");
  EXPECT_EQ(listed(R"({"large":true})"), (Ids{"big"}));
  // The image without text is listed as not large, but 'nul', a text item whose text is NULL,
  // appears under neither true nor false.
  EXPECT_EQ(listed(R"({"large":false})"), (Ids{"img", "small"}));
  // Both ends of the range are included, so 20 to 20 finds the item captured at 20. A reversed
  // range is no error and simply matches nothing.
  EXPECT_EQ(listed(R"({"when":{"from":20,"to":20}})"), (Ids{"big"}));
  EXPECT_EQ(listed(R"({"when":{"from":30,"to":20}})"), Ids{});
  auto all = list_history(items.db, {}, 0);
  ASSERT_TRUE(all.has_value());
  Ids order;
  for (const auto& item : *all) order.push_back(item.id());
  // Pinned items come first, then the newest: small was captured at 10 but is pinned, followed by
  // the items from 40, 30 and 20.
  EXPECT_EQ(order, (Ids{"small", "nul", "img", "big"}));
  EXPECT_EQ(count_history(items.db, *dto::HistoryQueryDto::from_json(*json::parse(R"({"kind":["text"]})")), 0).value(),
            3);
}

TEST_F(History, ReadItemWithAndWithoutAListFilter) {
  test::insert_text_row(conn(), "t", "hello", 10, "text_alt_html", {std::string("<b>hello</b>")});
  dto::HistoryQueryDto pinned;
  pinned.pinned = true;
  // An item that exists but does not pass the filter is a success with no value, not an error.
  EXPECT_EQ(read_item(items.db, "t", pinned, 0).value(), std::nullopt);
  auto listed = read_item(items.db, "t", dto::HistoryQueryDto{}, 0);
  ASSERT_TRUE(listed.has_value() && listed->has_value());
  // With a filter, even an empty one, the item comes in its list form and lacks the alternate
  // formats. Passing nullopt as the filter, as below, gives the full item with the HTML.
  EXPECT_FALSE(std::get<dto::TextItem>(listed->value().item).alternate_formats);
  auto full = read_item(items.db, "t", std::nullopt, 0);
  EXPECT_TRUE(std::get<dto::TextItem>(full->value().item).alternate_formats);
}

TEST_F(History, SourceAppNamesMatchComposedAndDecomposed) {
  test::exec(conn(),
             "INSERT INTO items (id, kind, captured_at, updated_at, source_app_name) VALUES "
             "('a', 'text', 1, 1, 'Caf\u00E9'), ('b', 'text', 1, 1, 'CAFE\u0301'), ('c', 'text', 1, 1, 'Cafe')");
  // Names are matched without regard to case and to how the accent is encoded, but the accent
  // itself counts: plain 'Cafe' is not selected by either spelling.
  EXPECT_EQ(listed("{\"sourceAppNames\":[\"cafe\u0301\"]}"), (Ids{"a", "b"}));
  EXPECT_EQ(listed("{\"sourceAppNames\":[\"CAF\u00C9\"]}"), (Ids{"a", "b"}));
}

}  // namespace
}  // namespace tervo::storage

namespace tervo::storage {
namespace {

// Each read takes the connection that serves it: while one reader is held
// elsewhere, the reads of the other one go on.
TEST_F(History, ReadsGoToTheirReader) {
  files("f", R"(["/a"])");
  // image_path_for needs a stored path to return, and the files helper does not set one.
  test::exec(conn(), "UPDATE items SET image_path = 'f.png' WHERE id = 'f'");
  {
    auto held = items.db.reader1->lock();
    // launch::async is required: a deferred task would not start before get(), and wait_for would
    // report deferred instead of ready. A call that needed the held reader would block until the
    // patience runs out.
    auto got = std::async(std::launch::async, [&] {
      return files_row_for(items.db, "f").has_value() && image_path_for(items.db, "f").value() == "f.png";
    });
    ASSERT_EQ(got.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_TRUE(got.get());
  }
  {
    // The other half of the split: listing, counting, reading an item and the known source apps
    // must all finish while reader2 is taken.
    auto held = items.db.reader2->lock();
    auto got = std::async(std::launch::async, [&] {
      return list_history(items.db, {}, 0).has_value() && count_history(items.db, {}, 0).value() == 1 &&
             read_item(items.db, "f", std::nullopt, 0).has_value() && known_source_apps(items.db).has_value();
    });
    ASSERT_EQ(got.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_TRUE(got.get());
  }
}

}  // namespace
}  // namespace tervo::storage

namespace tervo::storage {
namespace {

// The index only preselects: over texts full of case and Unicode traps, and
// through inserts, edits and deletes, the search finds exactly the texts
// whose fold holds the folded needle.
TEST_F(History, IndexedSearchFindsWhatAScanFinds) {
  // These pieces strain folding: final sigma, letters whose lower case has another byte length (Ⱥ
  // takes two bytes, ⱥ three), composed and decomposed accents, a byte that isn't valid UTF-8, and
  // the Kelvin sign, which has to match k.
  const std::vector<std::string> pieces = {
      "ΣΑΣ", "σας", "İstanbul", "ǅemal", "ẞ", "ß", "Straße", "STRASSE",      "Ⱥ", "ⱥ", "É", "e\u0301", "\U0001F600",
      "abc", "ABC", "a\"b",     "\t",    " ", "x", "\xFF",   "Kelvin \u212A"};
  std::uint32_t seed = 12345;
  // The comma operator first stores the new state and then returns bits 16 to 30 of it. Unsigned
  // arithmetic wraps by definition, so the fixed seed gives the same texts on every run.
  const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 300; ++i) {
    std::string t;
    const int parts = 1 + static_cast<int>(next() % 6);
    for (int k = 0; k < parts; ++k) t += pieces[next() % pieces.size()];
    const std::string id = fmt::format("T{:03}", i);
    test::insert_text_row(conn(), id, t, i);
    texts[id] = t;
  }
  // Edit some, delete some, clear one text.
  for (int i = 0; i < 300; i += 7) {
    const std::string id = fmt::format("T{:03}", i);
    // The map must mirror every change made to the table, since the expected results are computed
    // from it alone.
    texts[id] = "edited " + texts[id] + " ΣΑΣ";
    test::exec(conn(), "UPDATE items SET text_content = ? WHERE id = ?", {texts[id], id});
  }
  // Some rows are hit by both loops, such as T014, which is first edited and then deleted. The
  // index has to forget the edited text as well.
  for (int i = 3; i < 300; i += 11) {
    const std::string id = fmt::format("T{:03}", i);
    texts.erase(id);
    test::exec(conn(), "DELETE FROM items WHERE id = ?", {id});
  }
  // Setting the text to NULL keeps the row but must remove it from search. T001 is touched by
  // neither loop above.
  test::exec(conn(), "UPDATE items SET text_content = NULL WHERE id = 'T001'");
  texts.erase("T001");

  const std::vector<std::string> needles = {"σας",    "ΣΑΣ",      "i̇st", "İST",     "ǆem",        "ß",      "strasse",
                                            "straße", "ⱥ",        "é",   "e\u0301", "\U0001F600", "abcabc", "A\"B",
                                            "\t ",    "edited s", "k k", "\uFFFD",  "ab",         "x"};
  for (const auto& needle : needles) {
    Ids expected;
    const std::string folded = search_fold::fold(needle);
    for (const auto& [id, text] : texts) {
      // The reference is a plain scan with the fold functions. The map iterates by id, and the ids
      // are padded to three digits, so expected is already in the sorted order that listed
      // returns.
      if (search_fold::folded_contains(text, folded)) expected.push_back(id);
    }
    json::Object q;
    // The query is built as a JSON object and not by formatting a string, so that needles with a
    // quote or a tab are escaped properly.
    q.set("search", needle);
    // Well above the 300 rows, so that no match is cut off by a page limit.
    q.set("limit", 10000);
    EXPECT_EQ(listed(json::dump(json::Value(std::move(q)))), expected) << needle;
  }
}

}  // namespace
}  // namespace tervo::storage

namespace tervo::storage {
namespace {

// Pages come from the list-order index, also on a database whose search
// index was made before it, and the order is the one the filter asks for.
TEST_F(History, PagesAreReadInListOrderFromTheIndex) {
  test::exec(conn(), "DROP INDEX idx_items_list_order");
  // ensure has to bring back the dropped list-order index; the query plan below relies on it.
  ASSERT_TRUE(search_index::ensure(conn()).has_value());
  for (int i = 0; i < 50; ++i) {
    test::insert_text_row(conn(), fmt::format("T{:02}", i), i % 2 ? "Ex odd" : "ex even", i, "pinned",
                          {std::int64_t{i % 10 == 0 ? 1 : 0}});
  }
  const auto plan = test::rows(conn(),
                               "EXPLAIN QUERY PLAN SELECT rowid FROM items WHERE tervo_contains(text_content, 'ex') "
                               "ORDER BY pinned DESC, captured_at DESC LIMIT 3");
  std::string details;
  for (const auto& row : plan) details += row.back() + ";";
  EXPECT_NE(details.find("idx_items_list_order"), std::string::npos) << details;
  // SQLite reports a temporary B-tree when it has to sort. Its absence shows that rows already
  // arrive in list order, so the LIMIT can end the read early.
  EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;

  auto page = list_history(items.db, *dto::HistoryQueryDto::from_json(*json::parse(R"({"search":"EX","limit":4})")), 0);
  ASSERT_TRUE(page.has_value());
  Ids ids;
  for (const auto& item : *page) ids.push_back(item.id());
  // Five items are pinned, T00 to T40 in steps of ten. The limit of 4 leaves out the oldest of
  // them, T00, and no unpinned match gets onto the page.
  EXPECT_EQ(ids, (Ids{"T40", "T30", "T20", "T10"}));  // pinned first, newest first
}

// A term found in more texts than the index probe counts is searched by
// testing rows in list order; a rare one through the index. Both give the
// page a full scan would give.
TEST_F(History, CommonAndRareTermsGiveTheSamePagesAsAScan) {
  ASSERT_TRUE(search_index::ensure(conn()).has_value());
  struct Row {
    std::string id;
    bool pinned;
    int at;
    std::string text;
  };
  std::vector<Row> rows;
  // Of the 1200 rows, 172 say "nothing here" and 1028 contain the common term. The rare word is
  // appended to 13 rows, those with i = 5, 102, 199 and so on.
  for (int i = 0; i < 1200; ++i) {
    std::string text = i % 7 == 0 ? "nothing here" : "Lorem ipsum DOLORE magna";
    if (i % 97 == 5) text += " rare-word";
    rows.push_back({fmt::format("R{:04}", i), i % 250 == 3, i, text});
    test::insert_text_row(conn(), rows.back().id, text, i, "pinned", {std::int64_t{rows.back().pinned ? 1 : 0}});
  }
  // Sorts the copy the way the list is ordered: pinned first, then newest. No two rows share a
  // time, so the order is unambiguous.
  std::ranges::sort(rows, [](const Row& a, const Row& b) { return a.pinned != b.pinned ? a.pinned : a.at > b.at; });
  // The needle is spelled as in the stored text because the reference uses a case-sensitive find,
  // while the search term deliberately differs in case in the first three cases.
  const struct {
    std::string search, needle;
    int limit, offset;
  } cases[] = {
      {"dolore", "DOLORE", 5, 0},
      {"Dolore", "DOLORE", 4, 1000},  // a page deep in the common term
      {"RARE-WORD", "rare-word", 20, 0},
      {"nothing", "nothing", 3, 100},
  };
  for (const auto& c : cases) {
    Ids expected;
    int skipped = 0;
    for (const auto& row : rows) {
      if (row.text.find(c.needle) == std::string::npos) continue;
      // The counter advances on each match only, so with offset 100 the first 100 matches are
      // passed over and the 101st opens the page.
      if (skipped++ < c.offset) continue;
      if (static_cast<int>(expected.size()) < c.limit) expected.push_back(row.id);
    }
    auto query = dto::HistoryQueryDto::from_json(
        *json::parse(fmt::format(R"({{"search":"{}","limit":{},"offset":{}}})", c.search, c.limit, c.offset)));
    auto page = list_history(items.db, *query, 0);
    ASSERT_TRUE(page.has_value()) << c.search;
    Ids ids;
    for (const auto& item : *page) ids.push_back(item.id());
    EXPECT_EQ(ids, expected) << c.search << " offset " << c.offset;
  }
}

}  // namespace
}  // namespace tervo::storage
