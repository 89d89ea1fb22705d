/*
 * Tests how a new item becomes a row, its facets and an event. insert_capture_row writes a
 * finished capture of any kind inside the caller's transaction, while insert_text on the backend
 * classifies a text, stores it and then announces it. The lookups read the kind and the source
 * back. The last test puts two small plug-ins into an engine and calls it through
 * engine_processor, to see what reaches them and what comes back.
 */
#include <gtest/gtest.h>

#include "core/src/history/backend.h"
#include "core/tests/support/items_db.h"
#include "engine/src/core/interfaces.h"

namespace tervo::backend {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class Inserting : public test::BackendTest {
 protected:
  // An ASSERT leaves only this helper, so after a failed insert the test itself goes on and its
  // later checks report the missing row too.
  void insert(CaptureInput input) {
    auto tx = sqlite::Transaction::begin(conn());
    ASSERT_TRUE(tx.has_value());
    auto r = insert_capture_row(conn(), input);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_TRUE(tx->commit().has_value());
  }
};

TEST_F(Inserting, EachKindWritesItsColumns) {
  const SourceInfo source{"App", "com.app", "Win", "https://u"};
  engine::FormatSignal json{.format = "json", .confidence = 0.5, .language = "JSON", .extension = "json"};
  engine::Entity mail{engine::EntityType::Email, "a@b.c", {0, 5}, std::nullopt};
  // The same json signal is given twice: formats_json must keep both, while the facets at the end
  // of the test must hold it once.
  insert({"T", source, 10, CaptureText{"a@b.c", {json, json}, {mail}, "<i>", std::nullopt, "2.6.0"}});
  // The quotes in the path show that it is stored as escaped JSON. For an image, files_paths_json
  // holds a list of that one path, or NULL when there is none, as with J.
  insert({"I", {}, 11, CaptureImage{"I.png", "image/png", "/p/a \"q\".png", 3, 4, 50}});
  insert({"J", {}, 12, CaptureImage{"J.png", "image/png", std::nullopt, 1, 1, 1}});
  // Identities go by position with the paths, so the missing second one is stored as null to hold
  // its place. Without any identities, as in G, the column is an empty list.
  insert({"F", {}, 13, CaptureFiles{{"/x", "/y"}, {storage::FileIdentity{9}, std::nullopt}}});
  insert({"G", {}, 14, CaptureFiles{{"/z"}, {}}});
  insert({"O",
          {},
          15,
          CaptureObject{"O.pboard",
                        70,
                        "O.png",
                        "image/png",
                        5,
                        6,
                        "{\"k\": 1} a@b.c",
                        "public.utf8-plain-text",
                        std::nullopt,
                        {mail},
                        "2.6.0"}});
  // The single time in the input, 10, fills both captured_at and updated_at; the two flags start
  // at 0.
  EXPECT_EQ(rows("SELECT id, kind, source_app_name, source_app_key, source_window_title, source_url, captured_at, "
                 "updated_at, pinned, manual_secret FROM items WHERE id = 'T'"),
            (Rows{{"T", "text", "App", "com.app", "Win", "https://u", "10", "10", "0", "0"}}));
  EXPECT_EQ(rows("SELECT text_preview, text_content, text_alt_html, text_alt_rtf, formats_json, entities_json, "
                 "engine_version FROM items WHERE id = 'T'"),
            (Rows{{"NULL", "a@b.c", "<i>", "NULL",
                   R"([{"format":"json","category":"data","confidence":0.5,"language":"JSON","extension":"json"},)"
                   R"({"format":"json","category":"data","confidence":0.5,"language":"JSON","extension":"json"}])",
                   R"([{"type":"email","value":"a@b.c","position":[0,5]}])", "2.6.0"}}));
  EXPECT_EQ(rows("SELECT id, image_path, image_mime, image_width, image_height, image_byte_size, files_paths_json "
                 "FROM items WHERE kind = 'image' ORDER BY id"),
            (Rows{{"I", "I.png", "image/png", "3", "4", "50", R"(["/p/a \"q\".png"])"},
                  {"J", "J.png", "image/png", "1", "1", "1", "NULL"}}));
  EXPECT_EQ(rows("SELECT id, files_paths_json, files_identity_json FROM items WHERE kind = 'files' ORDER BY id"),
            (Rows{{"F", R"(["/x","/y"])", R"([{"ino":9},null])"}, {"G", R"(["/z"])", "[]"}}));
  // The object's own size, 70, goes into image_byte_size, the column images use for theirs. Its
  // text contains JSON, yet formats_json is an empty list, as CaptureObject was given no format
  // signals.
  EXPECT_EQ(rows("SELECT pboard_path, image_byte_size, image_path, image_mime, image_width, image_height, "
                 "object_text_uti, object_label_uti, text_content, formats_json, entities_json, engine_version, "
                 "manual_secret FROM items WHERE id = 'O'"),
            (Rows{{"O.pboard", "70", "O.png", "image/png", "5", "6", "public.utf8-plain-text", "NULL",
                   "{\"k\": 1} a@b.c", "[]", R"([{"type":"email","value":"a@b.c","position":[0,5]}])", "2.6.0", "0"}}));
  // Text: one format facet for two equal signals, its language; object: entities only.
  EXPECT_EQ(
      rows("SELECT item_id, facet_kind, facet_value FROM item_facets ORDER BY rowid"),
      (Rows{{"T", "format", "json"}, {"T", "language", "JSON"}, {"T", "entity", "email"}, {"O", "entity", "email"}}));
}

TEST_F(Inserting, AnExistingIdFails) {
  insert({"T", {}, 1, CaptureFiles{{"/a"}, {}}});
  // Called directly instead of through the helper, whose ASSERT would fail the test before the
  // error could be looked at. The taken id comes back as an error value.
  auto r = insert_capture_row(conn(), {"T", {}, 1, CaptureFiles{{"/a"}, {}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "storage-error");
}

TEST_F(Inserting, InsertTextClassifiesStoresAndAnnounces) {
  fx.clock.set(5000);
  auto id = fx.backend->insert_text("{ mail me: x@y.z", true);
  ASSERT_TRUE(id.has_value()) << id.error().message();
  // The fixture's generator counts upwards, so the first id is known beforehand.
  EXPECT_EQ(*id, "ID0001");
  EXPECT_EQ(rows("SELECT captured_at, updated_at, pinned, manual_secret, engine_version, text_preview FROM items"),
            (Rows{{"5000", "5000", "0", "1", "2.6.0", "NULL"}}));
  EXPECT_EQ(rows("SELECT facet_kind, facet_value FROM item_facets ORDER BY rowid"),
            (Rows{{"format", "json"}, {"entity", "email"}}));
  EXPECT_EQ(fx.events->calls(), (std::vector<std::string>{"added ID0001"}));
  EXPECT_TRUE(fx.events->always_unlocked());
  const auto all = fx.events->items();
  const auto& announced = std::get<dto::TextItem>(all.at(0).item);
  EXPECT_TRUE(announced.manual_secret);
  // Positions start at 0 and exclude the end: x is at 11 and z at 15, so the address spans 11 to
  // 16.
  EXPECT_EQ(announced.entities.at(0).position, (engine::Position{11, 16}));
}

TEST_F(Inserting, InsertTextSkipsClassifyingOverTheLimit) {
  // Exactly 786,432 characters are still classified, which raises the call count to 1.
  ASSERT_TRUE(fx.backend->insert_text(test::repeat("{", 786432), false).has_value());
  EXPECT_EQ(*fx.classifier.calls, 1);
  // One character more is over the limit, so the count stays at 1. The text begins with a brace,
  // as the first one does, so the missing json signal below comes from skipping and not from the
  // content.
  ASSERT_TRUE(fx.backend->insert_text("{" + test::repeat("\u00E9", 786432), false).has_value());
  EXPECT_EQ(*fx.classifier.calls, 1);
  EXPECT_EQ(rows("SELECT id, formats_json, entities_json, engine_version, length(text_preview) FROM items ORDER BY id"),
            (Rows{{"ID0001", R"([{"format":"json","category":"data","confidence":0.9,"extension":"json"}])", "[]",
                   "2.6.0", "20000"},
                  {"ID0002", "[]", "[]", "NULL", "20000"}}));
  EXPECT_EQ(rows("SELECT item_id FROM item_facets"), (Rows{{"ID0001"}}));
}

TEST_F(Inserting, AFailedInsertLeavesNothing) {
  // The id generator hands out an id that is already taken.
  test::insert_text_row(conn(), "ID0001", "old");
  // The text holds an email address and would get a facet, so the empty facet table below shows
  // that nothing of the failed insert was kept.
  auto r = fx.backend->insert_text("x@y.z", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "storage-error");
  EXPECT_EQ(rows("SELECT id, text_content FROM items"), (Rows{{"ID0001", "old"}}));
  EXPECT_TRUE(rows("SELECT * FROM item_facets").empty());
  EXPECT_TRUE(fx.events->calls().empty());
}

TEST_F(Inserting, KindAndSourceLookups) {
  insert({"T", SourceInfo{"App", std::nullopt, "W", std::nullopt}, 1, CaptureText{"x", {}, {}, {}, {}, {}}});
  auto ks = fetch_kind_and_source(conn(), "T");
  ASSERT_TRUE(ks.has_value());
  EXPECT_EQ(ks->kind, "text");
  // Fields that were absent come back absent, not as empty strings: here the app key and the URL.
  EXPECT_EQ(ks->source, (SourceInfo{"App", std::nullopt, "W", std::nullopt}));
  EXPECT_EQ(fetch_kind_and_source(conn(), "Q").error(), HostError::not_found("item Q not found"));
  EXPECT_EQ(fetch_kind(conn(), "Q").error(), HostError::not_found("item Q not found"));
  EXPECT_EQ(fetch_kind(conn(), "T").value(), "text");
}

// A detector that reports the window it was shown, and an extractor of one
// entity at a fixed place.
struct WindowEcho final : engine::FormatDetector {
  std::string_view id() const override { return "echo"; }
  std::int32_t priority() const override { return 0; }
  std::optional<engine::FormatSignal> detect(const engine::DetectInput& input) const override {
    // What the detector saw is packed into the language field as app|title|url|target, with a dash
    // for an absent title or URL, because the signal is all that the test gets back.
    return engine::FormatSignal{.format = "echo",
                                .language = input.source.app_name + "|" + input.source.window_title.value_or("-") +
                                            "|" + input.source.url.value_or("-") + "|" +
                                            (input.target ? "target" : "no target")};
  }
};
struct FirstWord final : engine::EntityExtractor {
  std::string_view id() const override { return "first-word"; }
  std::vector<engine::Entity> extract(std::string_view text) const override {
    // std::string::find counts bytes, so the end of the entity is a byte offset.
    const std::size_t end = text.find(' ');
    return {{engine::EntityType::Username, std::string(text.substr(0, end)), {0, end}, std::nullopt}};
  }
};

TEST(ClassifyWith, RunsTheEngineOnTheSourceWindowWithoutTarget) {
  auto engine = std::make_shared<engine::TervoEngine>();
  engine->register_format_detector(std::make_unique<WindowEcho>());
  engine->register_entity_extractor(std::make_unique<FirstWord>());
  const auto classify = engine_processor(engine);
  const Classification c = classify("\u00e9l\u00e8ve rest", SourceInfo{"Terminal", "key", "Title", std::nullopt});
  ASSERT_EQ(c.formats.size(), 1u);
  EXPECT_EQ(c.formats[0].language, "Terminal|Title|-|no target");
  ASSERT_EQ(c.entities.size(), 1u);
  // The first word has 5 characters but takes 7 bytes in UTF-8, as two of its letters need 2 bytes
  // each. The position comes through as bytes, unchanged.
  EXPECT_EQ(c.entities[0].position, (engine::Position{0, 7}));
  // An empty app name is passed on as empty, while the absent title and URL show as dashes.
  EXPECT_EQ(classify("x", SourceInfo{}).formats.at(0).language, "|-|-|no target");
}

}  // namespace
}  // namespace tervo::backend
