/*
 * Checks how an item's analysis results become facet rows and how stored rows become suggestion
 * lists. Recomputing replaces an item's rows with one per distinct value, and the lookups then
 * offer values with the most recently captured first. Source app suggestions come from the item
 * rows themselves, not from the facet table.
 */
#include "core/src/history/facets.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/history/storage.h"
#include "core/tests/support/items_db.h"

namespace tervo::facets {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Values = std::vector<std::string>;

class Facets : public ::testing::Test {
 protected:
  test::ItemsDb items;
  sqlite::Connection& conn() { return items.writer(); }
  // Ordering by rowid shows the sequence in which the rows were written.
  Rows facet_rows() { return test::rows(conn(), "SELECT facet_kind, facet_value FROM item_facets ORDER BY rowid"); }
};

// Repeated values collapse: json and url each come in twice and are stored once. Formats come
// first, then languages, then entity types, each sorted by bytes, which puts "Code" before "code"
// because capitals have lower byte values.
TEST_F(Facets, OneRowPerDistinctValueInByteOrder) {
  test::insert_text_row(conn(), "T", "x");
  const std::vector<engine::FormatSignal> formats = {
      {.format = "json"}, {.format = "json"}, {.format = "code", .language = "rust"}, {.format = "Code"}};
  const std::vector<engine::Entity> entities = {{engine::EntityType::Url, "u", {}, {}},
                                                {engine::EntityType::Email, "e", {}, {}},
                                                {engine::EntityType::Url, "v", {}, {}}};
  ASSERT_TRUE(recompute_facets(conn(), "T", formats, entities).has_value());
  EXPECT_EQ(facet_rows(), (Rows{{"format", "Code"},
                                {"format", "code"},
                                {"format", "json"},
                                {"language", "rust"},
                                {"entity", "email"},
                                {"entity", "url"}}));
  // A new result without entities drops the entity facets.
  ASSERT_TRUE(recompute_facets(conn(), "T", std::vector<engine::FormatSignal>{{.format = "json"}}, {}).has_value());
  EXPECT_EQ(facet_rows(), (Rows{{"format", "json"}}));
}

TEST_F(Facets, KnownValues) {
  for (int i = 0; i < 60; ++i) {
    const std::string id = fmt::format("I{:02}", i);
    test::insert_text_row(conn(), id, "x", 1000 + i);
    test::exec(conn(), "INSERT INTO item_facets VALUES (?, 'language', ?), (?, 'format', ?)",
               {id, fmt::format("lang{:02}", i), id, fmt::format("fmt{:02}", i)});
  }
  // With this row present, the empty answer for "entity" below shows that the kind is not offered,
  // not that data is lacking.
  test::exec(conn(), "INSERT INTO item_facets VALUES ('I00', 'entity', 'email')");
  auto languages = known_facet_values(items.db, "language");
  ASSERT_TRUE(languages.has_value());
  // Languages stop at 50, newest capture first: of lang00 to lang59, the ten oldest drop out and
  // lang10 is last. All 60 formats come back.
  ASSERT_EQ(languages->size(), 50u);
  EXPECT_EQ(languages->front(), "lang59");
  EXPECT_EQ(languages->back(), "lang10");
  auto formats = known_facet_values(items.db, "format");
  ASSERT_EQ(formats->size(), 60u);
  EXPECT_EQ(formats->front(), "fmt59");
  // Kinds match exactly, including case, and any of these others gives an empty list rather than
  // an error.
  for (const char* other : {"entity", "FORMAT", ""}) EXPECT_EQ(known_facet_values(items.db, other).value(), Values{});
}

TEST_F(Facets, SourceAppSuggestions) {
  // One suggestion per name. Editor ranks by its newest capture, 300, although that row has no
  // key; its key is the newest one present, B from 200. Alpha and Zed tie at 250 and Alpha comes
  // first, although it was inserted later. The row without a name is left out despite being the
  // newest.
  test::exec(conn(),
             "INSERT INTO items (id, kind, captured_at, updated_at, source_app_name, source_app_key) VALUES "
             "('a', 'text', 100, 0, 'Editor', 'A'), ('b', 'text', 200, 0, 'Editor', 'B'), "
             "('c', 'text', 300, 0, 'Editor', NULL), ('d', 'text', 250, 0, 'Zed', NULL), "
             "('e', 'text', 250, 0, 'Alpha', 'al'), ('f', 'text', 900, 0, NULL, 'ghost')");
  auto got = storage::known_source_apps(items.db);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<storage::SourceAppSuggestion>{{"Editor", "B"}, {"Alpha", "al"}, {"Zed", std::nullopt}}));
  // A missing key is written as null, not omitted.
  EXPECT_EQ(json::dump(got->back().to_json()), R"({"name":"Zed","appKey":null})");
}

}  // namespace
}  // namespace tervo::facets
