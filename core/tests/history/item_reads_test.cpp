/*
 * Checks what single-item reads return for rows written straight into a scratch database. A test
 * inserts a row, reads it back through the list shape or the full shape, and compares the two: the
 * list shape trims long text, clamps entity positions and leaves out alternate formats, while the
 * full shape keeps them whole. Further tests cover the files row, the newest id, missing items and
 * unreadable columns. Rows are written and read through the fixture's one writer connection, so a
 * read sees the test's inserts at once.
 */
#include <gtest/gtest.h>

#include "core/src/history/storage.h"
#include "core/src/util/utf8.h"
#include "core/tests/support/items_db.h"

namespace tervo::storage {
namespace {

class ItemReads : public ::testing::Test {
 protected:
  test::ItemsDb items;
  sqlite::Connection& conn() { return items.writer(); }

  // Reports with EXPECT because gtest's ASSERT macros need a function that returns void.
  dto::TextItem list_text(const std::string& id) {
    auto got = get_list_shape(conn(), id);
    EXPECT_TRUE(got.has_value() && got->has_value());
    return std::get<dto::TextItem>(got->value().item);
  }
};

// The cut counts characters, but full_text_length counts bytes and appears once the text passes
// 20,000 bytes, cut or not. So 15,000 two-byte characters arrive whole as 30,000 bytes and still
// carry a length of 30,000, while 20,001 three-byte ones lose one character: 60,000 bytes
// delivered of 60,003.
TEST_F(ItemReads, ListShapeCutsByCharactersAndMeasuresBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t delivered_bytes;
    std::optional<std::int64_t> full_length;
  };
  const std::vector<Case> cases = {
      {"20,000 a", test::repeat("a", 20000), 20000, std::nullopt},
      {"20,001 a", test::repeat("a", 20001), 20000, 20001},
      {"15,000 two-byte", test::repeat("\u00E9", 15000), 30000, 30000},
      {"20,001 three-byte", test::repeat("\u20AC", 20001), 60000, 60003},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "L" + std::to_string(++n);
    // Without a stored preview the cut is made all the same.
    test::insert_text_row(conn(), id, c.text);
    const auto t = list_text(id);
    EXPECT_EQ(t.text.size(), c.delivered_bytes) << c.name;
    EXPECT_EQ(t.text, c.text.substr(0, c.delivered_bytes)) << c.name;
    EXPECT_EQ(t.full_text_length, c.full_length) << c.name;
    // The full shape always has the whole text and no fullTextLength.
    auto full = get(conn(), id);
    ASSERT_TRUE(full.has_value() && full->has_value());
    EXPECT_EQ(std::get<dto::TextItem>(full->value().item).text, c.text);
    EXPECT_EQ(std::get<dto::TextItem>(full->value().item).full_text_length, std::nullopt);
  }
  // A stored preview is what the list delivers.
  test::insert_text_row(conn(), "P1", test::repeat("b", 20001), 1, "text_preview", {std::string("stored preview")});
  EXPECT_EQ(list_text("P1").text, "stored preview");
}

TEST_F(ItemReads, OversizedByBytesInListShapeOnly) {
  // 393,217 two-byte characters: 786,434 bytes, fewer characters than the limit.
  test::insert_text_row(conn(), "O1", test::repeat("\u00E9", 393217));
  // Twice 393,217 is two bytes over 786,432, so the list shape flags the item although it holds
  // about half that many characters.
  EXPECT_TRUE(list_text("O1").oversized);
  auto full = get(conn(), "O1");
  EXPECT_FALSE(std::get<dto::TextItem>(full->value().item).oversized);
}

// Stored positions are UTF-8 byte offsets, delivered ones are UTF-16 units. Each emoji takes four
// bytes or two units, so with the space the address starts at byte 80,001 and unit 40,001. The
// list text stops after 20,000 emoji, at unit 40,000; both ends clamp there, which leaves an empty
// range, and the entity is kept.
TEST_F(ItemReads, EntitiesPastTheCutEndAtTheCutText) {
  const std::string text = test::repeat("\U0001F600", 20000) + " a@b.c";
  const std::string entities = R"([{"type":"email","value":"a@b.c","position":[80001,80006]}])";
  test::insert_text_row(conn(), "E1", text, 1, "entities_json", {entities});
  const auto listed = list_text("E1");
  ASSERT_EQ(listed.entities.size(), 1u);
  EXPECT_EQ(listed.entities[0].position, (engine::Position{40000, 40000}));
  auto full = get(conn(), "E1");
  const auto& whole = std::get<dto::TextItem>(full->value().item);
  ASSERT_EQ(whole.entities.size(), 1u);
  EXPECT_EQ(whole.entities[0].position, (engine::Position{40001, 40006}));
}

TEST_F(ItemReads, AlternatesOnlyInTheFullRead) {
  test::insert_text_row(conn(), "A1", "x", 1, "text_alt_html, text_alt_rtf",
                        {std::string("<p>x</p>"), std::string("{\\rtf1 x}")});
  auto full = get(conn(), "A1");
  EXPECT_EQ(std::get<dto::TextItem>(full->value().item).alternate_formats,
            (dto::AlternateFormats{"<p>x</p>", "{\\rtf1 x}"}));
  EXPECT_FALSE(std::get<dto::TextItem>(get_without_alternates(conn(), "A1")->value().item).alternate_formats);
  EXPECT_FALSE(list_text("A1").alternate_formats);
}

TEST_F(ItemReads, CollectionAndSourceFileComeFromTheirTables) {
  test::insert_text_row(conn(), "C1", "x");
  test::exec(conn(), "INSERT INTO collections (id, name, created_at, sort_order) VALUES ('K', 'k', 1, 0)");
  test::exec(conn(),
             "INSERT INTO item_collections (collection_id, position, item_id, assigned_at) VALUES ('K', 0, 'C1', 1)");
  ASSERT_TRUE(insert_source_file(conn(), "C1", {"notes.txt", 0644, true}).has_value());
  const auto t = list_text("C1");
  EXPECT_EQ(t.common.collection_id, "K");
  EXPECT_EQ(t.source_file_name, "notes.txt");
  // Mode 0644 is octal, which the query returns as decimal 420.
  EXPECT_EQ(test::rows(conn(), "SELECT file_name, bom, mode FROM item_source_files"),
            (std::vector<std::vector<std::string>>{{"notes.txt", "1", "420"}}));
  // One row per item.
  auto again = insert_source_file(conn(), "C1", {"other.txt", 0600, false});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "storage-error");
}

TEST_F(ItemReads, MissingItemsAndBadColumns) {
  // An unknown id is a successful read with no value, not an error. The newest-id check has to run
  // before B1 is inserted, while the table is still empty.
  EXPECT_EQ(get_list_shape(conn(), "nope").value(), std::nullopt);
  EXPECT_EQ(get(conn(), "nope").value(), std::nullopt);
  EXPECT_EQ(most_recent_id(conn()).value(), std::nullopt);
  // A capture time stored as text cannot be read as an integer: the read fails.
  test::exec(conn(), "INSERT INTO items (id, kind, captured_at, updated_at) VALUES ('B1', 'text', 'x', 1)");
  auto bad = get_list_shape(conn(), "B1");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code(), "storage-error");
}

TEST_F(ItemReads, FilesRowAndNewestId) {
  // F2 has the highest captured_at but is neither first nor last in the insert, so newest means
  // capture time, not row order.
  test::exec(
      conn(),
      "INSERT INTO items (id, kind, captured_at, updated_at, files_paths_json, files_identity_json, "
      "source_app_name, source_url) VALUES ('F1', 'files', 5, 5, '[\"/a\",\"/b\"]', '[{\"ino\":7},null]', "
      "'Finder', 'u'), ('F2', 'files', 6, 6, '[\"/c\"]', NULL, NULL, NULL), "
      "('F3', 'files', 4, 4, 'bad', '[{\"ino\":-1}]', NULL, NULL), ('I1', 'image', 3, 3, NULL, NULL, NULL, NULL)");
  auto f1 = files_row_for(conn(), "F1");
  ASSERT_TRUE(f1.has_value() && f1->has_value());
  EXPECT_EQ(**f1, (FilesRow{{"/a", "/b"}, {FileIdentity{7}, std::nullopt}, SourceInfo{"Finder", {}, {}, "u"}}));
  auto f2 = files_row_for(conn(), "F2");
  EXPECT_EQ(**f2, (FilesRow{{"/c"}, {}, {}}));
  auto f3 = files_row_for(conn(), "F3");
  // Unparsable paths and a negative inode give empty lists, and the read itself still succeeds.
  EXPECT_EQ(**f3, (FilesRow{{}, {}, {}}));
  EXPECT_EQ(files_row_for(conn(), "I1").value(), std::nullopt);
  EXPECT_EQ(most_recent_id(conn()).value(), "F2");
}

// An empty result means the text needs no cut. The last two checks show that longer_than counts
// characters as well: 786,432 two-byte ones take 1,572,864 bytes yet are not longer than the
// limit.
TEST(TextPreview, CutsByCharacters) {
  EXPECT_EQ(text_preview_for(test::repeat("a", 20000)), std::nullopt);
  EXPECT_EQ(text_preview_for(test::repeat("\u20AC", 20000)), std::nullopt);
  EXPECT_EQ(text_preview_for(test::repeat("a", 20001)), test::repeat("a", 20000));
  EXPECT_EQ(text_preview_for(test::repeat("\U0001F600", 20001)), test::repeat("\U0001F600", 20000));
  EXPECT_FALSE(utf8::longer_than(test::repeat("\u00E9", 786432), 786432));
  EXPECT_TRUE(utf8::longer_than(test::repeat("a", 786433), 786432));
}

}  // namespace
}  // namespace tervo::storage
