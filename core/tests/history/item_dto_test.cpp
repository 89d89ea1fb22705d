/*
 * Fixes how a stored ItemRow becomes the JSON item that is handed out. The tests build rows in
 * memory with base, convert them with row_to_dto and compare the text from to_json, so both key
 * order and the choice between null and a missing key are part of what they check. Further tests
 * cover entity positions, which are stored as UTF-8 byte offsets and delivered in UTF-16 units,
 * fallbacks for unreadable stored JSON, the mark for oversized texts, and an unknown kind. The
 * last one reads and writes RawWindowInfo, which involves no row.
 */
#include <gtest/gtest.h>

#include "core/src/history/storage.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"

namespace tervo::storage {
namespace {

std::string dumped(ItemRow row) { return json::dump(row_to_dto(std::move(row)).to_json()); }

// Fills only what these tests need in each row. The capture and update times differ, 1 and 2, so
// swapping them would show in the output.
ItemRow base(std::string kind, std::string id = "X1") {
  ItemRow r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.captured_at = 1;
  r.updated_at = 2;
  return r;
}

TEST(ItemDto, TextKeysInOrder) {
  ItemRow r = base("text", "T1");
  r.source_app_name = "Editor";
  r.source_app_key = "com.ed";
  r.source_window_title = "Doc";
  r.pinned = 1;
  // The é takes two bytes and the emoji four, but one and two UTF-16 units. The address therefore
  // starts at byte 12 and at unit 9, and its stored span [12,17] must be delivered as [9,14].
  r.text_content = "h\u00E9llo \U0001F600 a@b.c";
  r.text_alt_html = "<b>";
  r.formats_json = R"([{"format":"json","category":"data","confidence":0.9}])";
  r.entities_json =
      R"( [{"type":"email","value":"a@b.c","position":[12,17]},
           {"type":"secret","value":"\u00e9-key","position":[1,3],"attributes":{"platform":"x","prefixEnd":2}}] )";
  r.engine_version = "2.6.0";
  r.source_file_name = "notes.txt";
  EXPECT_EQ(dumped(r),
            R"({"kind":"text","id":"T1","source":{"appName":"Editor","appKey":"com.ed","windowTitle":"Doc"},)"
            R"("capturedAt":1,"updatedAt":2,"pinned":true,"collectionId":null,"sourceFileName":"notes.txt",)"
            "\"text\":\"h\u00E9llo \U0001F600 a@b.c\","
            R"("formats":[{"format":"json","category":"data","confidence":0.9}],)"
            R"("entities":[{"type":"email","value":"a@b.c","position":[9,14]},)"
            "{\"type\":\"secret\",\"value\":\"\u00E9-key\",\"position\":[1,2],"
            R"("attributes":{"platform":"x","prefixEnd":1}}],)"
            R"("manualSecret":false,"engineVersion":"2.6.0","alternateFormats":{"html":"<b>"}})");
}

TEST(ItemDto, OtherKindsInOrder) {
  ItemRow image = base("image", "I1");
  image.collection_id = "C1";
  image.parent_id = "P1";
  image.files_paths_json = "[]";
  // Text on an image row is not delivered. The empty path list likewise leaves out filePath
  // instead of writing an empty one.
  image.text_content = "ignored";
  ItemRow image_from_file = base("image", "I2");
  image_from_file.image_mime = "image/png";
  image_from_file.image_width = 3;
  image_from_file.image_height = 4;
  image_from_file.image_byte_size = 99;
  // Only the first path becomes the image's filePath; "/c" is dropped. The quotes in the name must
  // be escaped in the output.
  image_from_file.files_paths_json = R"(["/tmp/a \"b\".png","/c"])";
  ItemRow files = base("files", "F1");
  files.files_paths_json = R"(["/a","/b/"])";
  ItemRow object = base("object", "O1");
  object.image_byte_size = 5;
  object.image_width = 3;
  object.image_height = 4;
  object.manual_secret = 1;
  object.object_text_uti = "public.utf8-plain-text";
  object.object_label_uti = "com.adobe.pdf";
  object.engine_version = "2.6.0";
  object.formats_json = "{}";
  ItemRow object_no_preview = base("object", "O2");
  // A width without a height is not enough for a preview, so this object has none, unlike O1 with
  // both.
  object_no_preview.image_width = 3;
  object_no_preview.text_content = "t";
  const std::string head = R"("source":null,"capturedAt":1,"updatedAt":2,"pinned":false,)";
  EXPECT_EQ(dumped(image), R"({"kind":"image","id":"I1",)" + head +
                               R"("collectionId":"C1","parentId":"P1","imageUrl":"tervo://blob/I1","mimeType":"",)"
                               R"("dimensions":{"width":0,"height":0},"byteSize":0})");
  EXPECT_EQ(dumped(image_from_file), R"({"kind":"image","id":"I2",)" + head +
                                         R"("collectionId":null,"imageUrl":"tervo://blob/I2","mimeType":"image/png",)"
                                         R"("dimensions":{"width":3,"height":4},"byteSize":99,)"
                                         R"("filePath":"/tmp/a \"b\".png"})");
  EXPECT_EQ(dumped(files), R"({"kind":"files","id":"F1",)" + head + R"("collectionId":null,"paths":["/a","/b/"]})");
  EXPECT_EQ(dumped(object), R"({"kind":"object","id":"O1",)" + head +
                                R"("collectionId":null,"byteSize":5,"preview":{"imageUrl":"tervo://blob/O1",)"
                                R"("dimensions":{"width":3,"height":4}},"text":"","formats":[],"entities":[],)"
                                R"("manualSecret":true,"textUti":"public.utf8-plain-text","labelUti":"com.adobe.pdf",)"
                                R"("engineVersion":"2.6.0"})");
  EXPECT_EQ(dumped(object_no_preview), R"({"kind":"object","id":"O2",)" + head +
                                           R"("collectionId":null,"byteSize":0,"text":"t","formats":[],)"
                                           R"("entities":[],"manualSecret":false})");
}

TEST(ItemDto, SourcePinnedAndAlternates) {
  ItemRow r = base("text");
  r.source_url = "https://x";
  // Only a stored 1 counts as pinned: the 2 must be delivered as false.
  r.pinned = 2;
  r.text_alt_rtf = "{\\rtf1}";
  const json::Value v = row_to_dto(r).to_json();
  // One source field is enough to produce the source object. appName is then present even without
  // a stored name, as an empty string, while a missing appKey or title leaves no key.
  EXPECT_EQ(json::dump(*v.find("source")), R"({"appName":"","url":"https://x"})");
  EXPECT_EQ(*v.find("pinned"), json::Value(false));
  EXPECT_EQ(json::dump(*v.find("alternateFormats")), R"({"rtf":"{\\rtf1}"})");
  // Without HTML or RTF the key is missing altogether, whereas a missing text is still delivered
  // as an empty string.
  EXPECT_EQ(row_to_dto(base("text")).to_json().find("alternateFormats"), nullptr);
  EXPECT_EQ(*row_to_dto(base("text")).to_json().find("text"), json::Value(""));
}

TEST(ItemDto, UnreadableStoredJsonGivesEmptyLists) {
  struct Case {
    std::optional<std::string> stored;
    bool formats_array;  // the stored text is a JSON array, which formats pass on
  };
  // One bad entity empties the entity list as a whole. The last three cases are valid arrays that
  // fail on a missing position, an unknown type and a repeated key, so the good entity in the
  // first of them is lost as well.
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {"{\"a\":1}", false},
      {"not json", false},
      {"[1] x", false},
      {R"([{"type":"email","value":"a","position":[0,1]},{"type":"email","value":"b"}])", true},
      {R"([{"type":"nope","value":"a","position":[0,1]}])", true},
      {R"([{"type":"email","value":"a","position":[0,1],"type":"url"}])", true},
  };
  for (const auto& c : cases) {
    ItemRow r = base("text");
    r.text_content = "abc";
    r.formats_json = c.stored;
    r.entities_json = c.stored;
    ItemRow f = base("files");
    f.files_paths_json = c.stored;
    const auto dto = row_to_dto(std::move(r));
    const auto& t = std::get<dto::TextItem>(dto.item);
    // The formats are passed on without looking at their elements, so only input that isn't an
    // array must give an empty list here.
    if (!c.formats_array) {
      EXPECT_EQ(t.formats, json::Value(json::Array{})) << c.stored.value_or("null");
    }
    EXPECT_TRUE(t.entities.empty()) << c.stored.value_or("null");
    EXPECT_TRUE(std::get<dto::FilesItem>(row_to_dto(std::move(f)).item).paths.empty());
  }
  // A single element that isn't a string discards the complete list, while blanks around the array
  // do no harm.
  EXPECT_TRUE(parse_string_array(R"(["a", 1])").empty());
  EXPECT_EQ(parse_string_array(R"( ["a","b"] )"), (std::vector<std::string>{"a", "b"}));
}

TEST(ItemDto, EntitySpansInUtf16Units) {
  // After one character outside the BMP (byte offset 4) an entity starts at 2;
  // spans beyond the delivered text end at its UTF-16 length.
  const auto entities = entities_for_dto(
      R"([{"type":"url","value":"x","position":[4,5]},{"type":"email","value":"y","position":[40,90]}])",
      "\U0001F600xyz");
  ASSERT_EQ(entities.size(), 2u);
  // The emoji takes four bytes but two units, so bytes 4 to 5, the x, become units 2 to 3. The
  // whole text has 2 + 3 = 5 units, which is where the span [40,90] ends up.
  EXPECT_EQ(entities[0].position, (engine::Position{2, 3}));
  EXPECT_EQ(entities[1].position, (engine::Position{5, 5}));
  EXPECT_TRUE(entities_for_dto(std::nullopt, "abc").empty());
}

TEST(ItemDto, OversizedOnlyAboveTheLimitAndNeverFalse) {
  struct Case {
    std::optional<std::int64_t> full_length;
    std::size_t chars;
    bool oversized;
  };
  // 786432 is the largest length that isn't oversized. A stored full length takes precedence over
  // the text at hand: ten characters count as oversized when the full length is 786433.
  for (const Case& c : {Case{std::nullopt, 786432, false}, Case{std::nullopt, 786433, true}, Case{786432, 10, false},
                        Case{786433, 10, true}}) {
    ItemRow r = base("text");
    r.text_content = std::string(c.chars, 'a');
    r.full_text_length = c.full_length;
    const json::Value v = row_to_dto(std::move(r)).to_json();
    if (c.oversized) {
      ASSERT_NE(v.find("oversized"), nullptr);
      EXPECT_EQ(*v.find("oversized"), json::Value(true));
    } else {
      // The key is left out when the text is within the limit; it is never written as false.
      EXPECT_EQ(v.find("oversized"), nullptr) << c.chars;
    }
    EXPECT_EQ(v.find("fullTextLength") != nullptr, c.full_length.has_value());
  }
}

TEST(ItemDto, UnknownKindIsLoggedAndDeliveredAsFiles) {
  // The recorder has to exist before the conversion, which is when the error is logged.
  test::LogRecorder log;
  ItemRow r = base("video", "V1");
  r.files_paths_json = R"(["/v.mp4"])";
  const auto dto = row_to_dto(std::move(r));
  EXPECT_EQ(dto.kind(), dto::ItemKind::Files);
  EXPECT_EQ(json::dump(dto.to_json()), R"({"kind":"files","id":"V1","source":null,"capturedAt":1,"updatedAt":2,)"
                                       R"("pinned":false,"collectionId":null,"paths":["/v.mp4"]})");
  EXPECT_TRUE(log.has("ERROR tervo_lib::storage storage.row-to-dto.unknown-kind kind=video"));
}

TEST(RawWindowInfo, ReadsAndWrites) {
  // A null appKey is treated like a missing one and is not written back, and the unknown key x is
  // ignored.
  auto info = dto::RawWindowInfo::from_json(*json::parse(R"({"appName":"A","appKey":null,"url":"u","x":1})"));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(json::dump(info->to_json()), R"({"appName":"A","url":"u"})");
  // appName is the one field whose absence is shown to be an error. A value of the wrong type is
  // rejected and not converted to text.
  EXPECT_EQ(dto::RawWindowInfo::from_json(*json::parse(R"({"appKey":"k"})")).error(), "missing field `appName`");
  EXPECT_EQ(dto::RawWindowInfo::from_json(*json::parse(R"({"appName":"A","url":3})")).error(),
            "invalid type: integer `3`, expected a string");
}

}  // namespace
}  // namespace tervo::storage
