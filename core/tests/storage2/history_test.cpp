// The history filter run against a database: listing, counting, re-checking
// one item, and what the deleting form selects.
#include "core/src/query.h"
#include "core/src/storage.h"

#include "core/tests/storage2/items_test_support.h"

#include <gtest/gtest.h>

namespace tervo::storage {
namespace {

using Ids = std::vector<std::string>;

// Each test gets its own instance of this fixture, and with it a new database, so ids such as "t1"
// can be reused between tests.
class History : public ::testing::Test {
 protected:
  test::ItemsDb items;
  sqlite::Connection& conn() { return items.writer(); }

  // The row has no text and both its times are 1. `kind` lets an image row carry file paths as
  // well.
  void files(const std::string& id, const std::string& paths_json, const std::string& kind = "files") {
    test::exec(conn(), "INSERT INTO items (id, kind, captured_at, updated_at, files_paths_json) VALUES (?, ?, 1, 1, ?)",
               {id, kind, paths_json});
  }

  // Takes the same JSON path as a real query, with the time fixed at 1'000'000. `query_json` must
  // parse, since the parse result is dereferenced unchecked.
  Ids listed(const std::string& query_json) {
    auto q = dto::HistoryQueryDto::from_json(*json::parse(query_json));
    EXPECT_TRUE(q.has_value());
    auto got = list_history(items.db, *q, 1'000'000);
    EXPECT_TRUE(got.has_value()) << query_json << ": " << (got ? "" : got.error().message());
    Ids ids;
    if (got) {
      for (const auto& item : *got) ids.push_back(item.id());
    }
    // Sorting makes the result a set to compare; a test of the list's own order has to call
    // list_history itself.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(History, SearchesTextsFoldedAndFileNames) {
  test::insert_text_row(conn(), "t1", "The ΣΟΦΙΑ report");
  test::insert_text_row(conn(), "t2", "nothing here");
  files("f1", R"(["/Users/me/Café.txt"])");
  files("f2", "[\"/Users/me/Cafe\u0301 menu.pdf\"]");
  files("f3", R"(["/srv/reports/"])");
  files("f4", R"(["/"])");
  // f5 ends in "..", which is no file name, so its whole path is searched: both "reports" and "/"
  // find it. For f3 the closing slash is dropped, so "/" does not.
  files("f5", R"(["/a/reports/.."])");
  files("i1", R"(["/pics/report.png"])", "image");
  // Unparsable JSON and a JSON object must neither match nor make the query fail; "obj" holds
  // "report" to prove it.
  files("bad", "not json");
  files("obj", R"({"x":"/report"})");
  EXPECT_EQ(listed(R"({"search":"σοφια"})"), (Ids{"t1"}));
  EXPECT_EQ(listed(R"({"search":"CAFÉ"})"), (Ids{"f1", "f2"}));
  EXPECT_EQ(listed(R"({"search":"reports"})"), (Ids{"f3", "f5"}));
  EXPECT_EQ(listed(R"({"search":"/"})"), (Ids{"f4", "f5"}));
  EXPECT_EQ(listed(R"({"search":"report"})"), (Ids{"f3", "f5", "i1", "t1"}));
  // The directory part of a path is not searched.
  EXPECT_EQ(listed(R"({"search":"users"})"), Ids{});
}

TEST_F(History, FlagsRangesAndOrder) {
  test::insert_text_row(conn(), "small", "x", 10);
  // 786433 is 768 * 1024 + 1 bytes.
  test::insert_text_row(conn(), "big", std::string(786433, 'x'), 20);
  test::exec(conn(), "INSERT INTO items (id, kind, captured_at, updated_at) VALUES ('img', 'image', 30, 30), "
                     "('nul', 'text', 40, 40)");
  test::exec(conn(), "UPDATE items SET pinned = 1 WHERE id = 'small'");
  EXPECT_EQ(listed(R"({"large":true})"), (Ids{"big"}));
  // "nul" is a text row whose text is NULL: it is neither large nor not large, while an image
  // without text counts as not large.
  EXPECT_EQ(listed(R"({"large":false})"), (Ids{"img", "small"}));
  // Both ends of the range are inclusive; a reversed range gives an empty list, not an error.
  EXPECT_EQ(listed(R"({"when":{"from":20,"to":20}})"), (Ids{"big"}));
  EXPECT_EQ(listed(R"({"when":{"from":30,"to":20}})"), Ids{});
  auto all = list_history(items.db, {}, 0);
  ASSERT_TRUE(all.has_value());
  Ids order;
  for (const auto& item : *all) order.push_back(item.id());
  // The pinned row comes first although it is the oldest (10), then the rest from newest to
  // oldest: 40, 30, 20.
  EXPECT_EQ(order, (Ids{"small", "nul", "img", "big"}));
  EXPECT_EQ(count_history(items.db, *dto::HistoryQueryDto::from_json(*json::parse(R"({"kind":["text"]})")), 0).value(),
            3);
}

TEST_F(History, ReadItemWithAndWithoutAListFilter) {
  test::insert_text_row(conn(), "t", "hello", 10, "text_alt_html", {std::string("<b>hello</b>")});
  dto::HistoryQueryDto pinned;
  pinned.pinned = true;
  // An item that exists but fails the filter is a successful read of nothing, not an error.
  EXPECT_EQ(read_item(items.db, "t", pinned, 0).value(), std::nullopt);
  auto listed = read_item(items.db, "t", dto::HistoryQueryDto{}, 0);
  ASSERT_TRUE(listed.has_value() && listed->has_value());
  // Even an empty filter selects the list form, which leaves out alternate formats; only
  // std::nullopt gives the full item.
  EXPECT_FALSE(std::get<dto::TextItem>(listed->value().item).alternate_formats);
  auto full = read_item(items.db, "t", std::nullopt, 0);
  EXPECT_TRUE(std::get<dto::TextItem>(full->value().item).alternate_formats);
}

TEST_F(History, SourceAppNamesMatchComposedAndDecomposed) {
  // 'a' is composed, 'b' is decomposed and upper case, 'c' has no accent. Case and composition are
  // ignored, but the accent still counts, so 'c' must not match.
  test::exec(conn(), "INSERT INTO items (id, kind, captured_at, updated_at, source_app_name) VALUES "
                     "('a', 'text', 1, 1, 'Caf\u00E9'), ('b', 'text', 1, 1, 'CAFE\u0301'), ('c', 'text', 1, 1, 'Cafe')");
  EXPECT_EQ(listed("{\"sourceAppNames\":[\"cafe\u0301\"]}"), (Ids{"a", "b"}));
  EXPECT_EQ(listed("{\"sourceAppNames\":[\"CAF\u00C9\"]}"), (Ids{"a", "b"}));
}

}  // namespace
}  // namespace tervo::storage
