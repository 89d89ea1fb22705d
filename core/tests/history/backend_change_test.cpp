/*
 * Tests the changes the backend makes to an item already stored: its pin, its secret flag, its
 * classification and its text. Tests insert rows by hand, make the call, then compare the columns,
 * the facet rows and the announced events. The updated_at stamp ties them together: the flags
 * leave it alone, while a new text or classification sets it to the clock. write_classification
 * also takes the stamp its caller last saw and writes only if the row still has it. A refused call
 * announces nothing.
 */
#include <gtest/gtest.h>

#include "core/src/history/backend.h"
#include "core/tests/support/items_db.h"

namespace tervo::backend {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class Changing : public test::BackendTest {
 protected:
  // One row for each kind other than text. Their updated_at values 1, 2 and 3 come back below,
  // both as stamps that must not change and as the ones passed to write_classification.
  void kinds() {
    test::exec(conn(),
               "INSERT INTO items (id, kind, captured_at, updated_at) VALUES ('img', 'image', 1, 1), "
               "('fil', 'files', 2, 2), ('obj', 'object', 3, 3)");
  }
};

TEST_F(Changing, PinnedFlag) {
  test::insert_text_row(conn(), "T", "x", 7);
  ASSERT_TRUE(fx.backend->set_pinned("T", true).has_value());
  // Setting a flag that is already set succeeds and is announced again, hence two events. The
  // stamp stays 7, so pinning does not count as an edit.
  ASSERT_TRUE(fx.backend->set_pinned("T", true).has_value());
  EXPECT_EQ(rows("SELECT pinned, updated_at FROM items"), (Rows{{"1", "7"}}));
  EXPECT_EQ(fx.events->calls(), (std::vector<std::string>{"updated T", "updated T"}));
  EXPECT_TRUE(fx.events->items().back().common().pinned);
  EXPECT_TRUE(fx.events->always_unlocked());
  // An unknown id is an error, not a silent success, and the event count stays at the 2 from
  // before.
  EXPECT_EQ(fx.backend->set_pinned("nope", true).error(), HostError::not_found("item nope not found"));
  EXPECT_EQ(fx.events->calls().size(), 2u);
}

TEST_F(Changing, ManualSecretFlag) {
  test::insert_text_row(conn(), "T", "x", 7);
  kinds();
  ASSERT_TRUE(fx.backend->set_manual_secret_flag("T", true).has_value());
  ASSERT_TRUE(fx.backend->set_manual_secret_flag("T", false).has_value());
  ASSERT_TRUE(fx.backend->set_manual_secret_flag("obj", true).has_value());
  const auto announced = fx.events->items();
  // Text takes the flag on and off and an object takes it too: three accepted calls, three events
  // in that order. Image and files items refuse it below.
  ASSERT_EQ(announced.size(), 3u);
  EXPECT_TRUE(std::get<dto::TextItem>(announced[0].item).manual_secret);
  EXPECT_FALSE(std::get<dto::TextItem>(announced[1].item).manual_secret);
  EXPECT_TRUE(std::get<dto::ObjectItem>(announced[2].item).manual_secret);
  EXPECT_EQ(fx.backend->set_manual_secret_flag("img", true).error(),
            HostError::invalid_argument("setManualSecretFlag on image item img"));
  EXPECT_EQ(fx.backend->set_manual_secret_flag("fil", true).error(),
            HostError::invalid_argument("setManualSecretFlag on files item fil"));
  EXPECT_EQ(fx.backend->set_manual_secret_flag("nope", true).error(), HostError::not_found("item nope not found"));
  // T is back at 0 after being set and cleared, and each stamp is still the one from the insert.
  EXPECT_EQ(rows("SELECT id, manual_secret, updated_at FROM items ORDER BY id"),
            (Rows{{"T", "0", "7"}, {"fil", "0", "2"}, {"img", "0", "1"}, {"obj", "1", "3"}}));
  EXPECT_EQ(fx.events->calls().size(), 3u);
}

TEST_F(Changing, WriteClassificationIsOptimistic) {
  test::insert_text_row(conn(), "T", "x", 7, "engine_version", {std::string("1.0.0")});
  kinds();
  // A clock value unlike any stored stamp makes it plain which rows were written after this point.
  fx.clock.set(900);
  const Classification c{{engine::FormatSignal{.format = "csv", .extension = "csv"}},
                         {{engine::EntityType::Url, "http://a", {0, 8}, std::nullopt}}};
  // The last argument is the updated_at the caller saw. The row has 7, so 6 is out of date: the
  // answer is false rather than an error, and the row keeps its version and stamp.
  auto stale = Backend::write_classification(fx.clock.clock(), conn(), "T", c, "2.6.0", 6);
  EXPECT_EQ(stale.value(), false);
  EXPECT_EQ(rows("SELECT engine_version, updated_at FROM items WHERE id = 'T'"), (Rows{{"1.0.0", "7"}}));
  // With the matching 7 the formats, entities, version and stamp are all written. The stamp
  // becomes 900, so a second writer still holding 7 would now be turned away.
  auto fresh = Backend::write_classification(fx.clock.clock(), conn(), "T", c, "2.6.0", 7);
  EXPECT_EQ(fresh.value(), true);
  EXPECT_EQ(rows("SELECT formats_json, entities_json, engine_version, updated_at FROM items WHERE id = 'T'"),
            (Rows{{R"([{"format":"csv","category":"data","confidence":0.0,"extension":"csv"}])",
                   R"([{"type":"url","value":"http://a","position":[0,8]}])", "2.6.0", "900"}}));
  // An object keeps no format signals.
  EXPECT_EQ(Backend::write_classification(fx.clock.clock(), conn(), "obj", c, "2.6.0", 3).value(), true);
  // The same classification gives T a format and an entity facet, but obj only the entity one: the
  // csv signal is left out of both its column and its facets.
  EXPECT_EQ(rows("SELECT item_id, facet_kind, facet_value FROM item_facets ORDER BY item_id, rowid"),
            (Rows{{"T", "format", "csv"}, {"T", "entity", "url"}, {"obj", "entity", "url"}}));
  EXPECT_EQ(rows("SELECT formats_json FROM items WHERE id = 'obj'"), (Rows{{"[]"}}));
  // The stamps passed for img and fil are the ones stored, so these refusals come from the kind
  // and not from an outdated stamp.
  EXPECT_EQ(Backend::write_classification(fx.clock.clock(), conn(), "img", c, "2.6.0", 1).error(),
            HostError::invalid_argument("setClassification on image item img"));
  EXPECT_EQ(Backend::write_classification(fx.clock.clock(), conn(), "fil", c, "2.6.0", 2).error(),
            HostError::invalid_argument("setClassification on files item fil"));
  EXPECT_EQ(Backend::write_classification(fx.clock.clock(), conn(), "no", c, "2.6.0", 2).error(),
            HostError::not_found("item no not found"));
  EXPECT_TRUE(fx.events->calls().empty());
}

TEST_F(Changing, SetTextRewritesTextClassificationAndFacets) {
  // The row starts with both rich forms, both flags, a version and an email facet, so the checks
  // can tell what a new text replaces from what it keeps.
  test::insert_text_row(
      conn(), "T", "old a@b.c", 7, "text_alt_html, text_alt_rtf, pinned, manual_secret, engine_version",
      {std::string("<b>"), std::string("{\\rtf1}"), std::int64_t{1}, std::int64_t{1}, std::string("2.6.0")});
  test::exec(conn(), "INSERT INTO item_facets VALUES ('T', 'entity', 'email')");
  fx.clock.set(1234);
  ASSERT_TRUE(fx.backend->set_text("T", "{ http://x").has_value());
  // The HTML and RTF forms belonged to the old text and become NULL. The pin, the secret flag and
  // captured_at stay; only updated_at moves, to 1234.
  EXPECT_EQ(rows("SELECT text_content, text_alt_html, text_alt_rtf, pinned, manual_secret, captured_at, updated_at, "
                 "engine_version, text_preview FROM items"),
            (Rows{{"{ http://x", "NULL", "NULL", "1", "1", "7", "1234", "2.6.0", "NULL"}}));
  // Facets are replaced, not added to: the email facet of the old text is gone.
  EXPECT_EQ(rows("SELECT facet_kind, facet_value FROM item_facets ORDER BY rowid"),
            (Rows{{"format", "json"}, {"entity", "url"}}));
  EXPECT_EQ(fx.events->calls(), (std::vector<std::string>{"updated T"}));
  EXPECT_TRUE(fx.events->always_unlocked());
  EXPECT_EQ(std::get<dto::TextItem>(fx.events->items().at(0).item).text, "{ http://x");

  // Empty text; a long text gets its preview.
  ASSERT_TRUE(fx.backend->set_text("T", "").has_value());
  EXPECT_EQ(rows("SELECT text_content, text_preview FROM items"), (Rows{{"", "NULL"}}));
  // One character more than 20,000 gives a preview cut to 20,000, whereas the short texts above
  // leave the column NULL.
  ASSERT_TRUE(fx.backend->set_text("T", test::repeat("z", 20001)).has_value());
  EXPECT_EQ(rows("SELECT length(text_preview) FROM items"), (Rows{{"20000"}}));
}

TEST_F(Changing, SetTextOverTheLimitSkipsClassifying) {
  test::LogRecorder log;
  test::insert_text_row(conn(), "T", "a@b.c", 7, "engine_version", {std::string("2.6.0")});
  test::exec(conn(), "INSERT INTO item_facets VALUES ('T', 'entity', 'email')");
  const std::string big = "a@b.c " + test::repeat("\u00E9", 786427);  // 786,433 characters
  ASSERT_TRUE(fx.backend->set_text("T", big).has_value());
  EXPECT_EQ(*fx.classifier.calls, 0);
  // Old results have to go even when no new ones are made, or they would describe a text that is
  // no longer there. The version becomes NULL as well, which marks the row as unclassified.
  EXPECT_EQ(rows("SELECT formats_json, entities_json, engine_version FROM items"), (Rows{{"[]", "[]", "NULL"}}));
  EXPECT_TRUE(rows("SELECT * FROM item_facets").empty());
  // The line reports bytes, not characters: 6 + 2 * 786,427 = 1,572,860.
  EXPECT_TRUE(log.has("INFO tervo_lib::backend storage.set-text.classification-skipped id=T bytes=" +
                      std::to_string(big.size())));
}

TEST_F(Changing, SetTextRefusals) {
  kinds();
  for (const auto& [id, kind] :
       std::vector<std::pair<std::string, std::string>>{{"img", "image"}, {"fil", "files"}, {"obj", "object"}}) {
    EXPECT_EQ(fx.backend->set_text(id, "x").error(), HostError::invalid_argument("setText on " + kind + " item " + id));
  }
  EXPECT_EQ(fx.backend->set_text("nope", "x").error(), HostError::not_found("item nope not found"));
  EXPECT_TRUE(fx.events->calls().empty());
  // The kind and the id are checked before the classifier is called, so a refused text costs no
  // classification.
  EXPECT_EQ(*fx.classifier.calls, 0);
}

TEST_F(Changing, SetTextKeepsTheLineEndsOfTheSourceFile) {
  struct Case {
    const char* name;
    std::string stored;
    bool from_file;
    std::string given;
    std::string expected;
  };
  // An edit is converted only if the item has a source file and its stored text uses CRLF
  // throughout. Line ends that are CRLF already are not doubled: x\r\ny\nz becomes x\r\ny\r\nz. A
  // mixed or LF file takes the edit as given, CRLF included.
  const std::vector<Case> cases = {
      {"CRLF file, LF edit", "a\r\nb\r\n", true, "x\ny\n", "x\r\ny\r\n"},
      {"CRLF file, CRLF edit", "a\r\nb\r\n", true, "x\r\ny", "x\r\ny"},
      {"CRLF file, mixed edit", "a\r\nb", true, "x\r\ny\nz", "x\r\ny\r\nz"},
      {"mixed file", "a\r\nb\nc", true, "x\ny", "x\ny"},
      {"LF file", "a\nb", true, "x\r\ny", "x\r\ny"},
      {"no source file", "a\r\nb\r\n", false, "x\ny", "x\ny"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets an id of its own, S1, S2 and so on, since the rows of earlier cases stay in
    // the table.
    const std::string id = "S" + std::to_string(++n);
    test::insert_text_row(conn(), id, c.stored);
    if (c.from_file) {
      ASSERT_TRUE(storage::insert_source_file(conn(), id, {"f.txt", 0644, false}).has_value());
    }
    ASSERT_TRUE(fx.backend->set_text(id, c.given).has_value()) << c.name;
    EXPECT_EQ(test::rows(conn(), "SELECT text_content FROM items WHERE id = ?", {id}), (Rows{{c.expected}})) << c.name;
  }
}

}  // namespace
}  // namespace tervo::backend
