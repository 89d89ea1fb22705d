/*
 * Pins the exact JSON text that the action, preview, apply and file-preview results write, and how
 * a surface name is read and spelled. Tests mostly fill a struct, dump it and compare the whole
 * string, so key order, left-out optional fields and the spelling of enum words all count. No
 * state is shared between tests, but within one test the same object is often filled further and
 * dumped again, so later expectations rest on earlier assignments.
 */
#include "core/src/actions/action_dto.h"

#include <gtest/gtest.h>

namespace tervo::dto {
namespace {

TEST(ActionDto, WritesOnlyWhatIsSet) {
  ActionDto plain;
  plain.id = "engine:upper";
  plain.label = "Upper";
  plain.priority = 5;
  // Kind and outputDestroys appear with their defaults though nobody set them; the flags, reads
  // and warnings are left out instead.
  EXPECT_EQ(json::dump(plain.to_json()),
            R"({"id":"engine:upper","label":"Upper","priority":5,"kind":"transform","outputDestroys":"none"})");
  // Filled by position, so a change in the order of ActionDto's members shifts these values.
  ActionDto full{"host:save",
                 "Save",
                 -1,
                 ActionDto::Kind::Export,
                 engine::OutputDestroys::all(),
                 true,
                 ActionDto::Reads::Row,
                 true,
                 std::vector<std::string>{"w"}};
  EXPECT_EQ(json::dump(full.to_json()),
            R"({"id":"host:save","label":"Save","priority":-1,"kind":"export","outputDestroys":"all",)"
            R"("pastes":true,"reads":"row","solo":true,"warnings":["w"]})");
  // A set of entity types is written as an array of names, where none and all are single words.
  plain.output_destroys = engine::OutputDestroys::of({engine::EntityType::Email, engine::EntityType::CreditCard});
  plain.kind = ActionDto::Kind::Modify;
  EXPECT_EQ(
      json::dump(plain.to_json()),
      R"({"id":"engine:upper","label":"Upper","priority":5,"kind":"modify","outputDestroys":["email","credit-card"]})");
}

TEST(ProcessResultDto, KeysInOrder) {
  ProcessResultDto r;
  r.item_kind = "text";
  r.target = RawWindowInfo{"Mail", std::nullopt, std::nullopt, std::nullopt};
  r.entities = {{engine::EntityType::Url, "https://a", {0, 9}, std::nullopt}};
  // An absent source is written as null, while the absent fields inside the target are left out.
  EXPECT_EQ(json::dump(r.to_json()),
            R"({"itemKind":"text","source":null,"target":{"appName":"Mail"},"formats":[],)"
            R"("entities":[{"type":"url","value":"https://a","position":[0,9]}],"actions":[]})");
  r.files_only_target_export = "host:paste-as-file";
  r.reads_file_content = true;
  r.target_takes_files_only = true;
  // Only the tail is compared, since the text before it was checked in full above.
  EXPECT_TRUE(
      json::dump(r.to_json())
          .ends_with(
              R"("actions":[],"filesOnlyTargetExport":"host:paste-as-file","readsFileContent":true,"targetTakesFilesOnly":true})"));
}

TEST(PreviewResultDto, AlwaysWritesThePerStepLists) {
  PreviewResultDto p;
  p.per_step_warnings = {{"engine:a", {"careful"}}};
  p.per_step_next_actions = {{}};
  // A step without text becomes null rather than being dropped, so that the list keeps one entry
  // for each step.
  p.per_step_texts = {std::nullopt};
  p.file_content = FileContentDto{};
  // The map sorts its keys, so csv is written before txt although it was added second.
  p.export_labels = std::map<std::string, std::string>{{"txt", "Text"}, {"csv", "CSV"}};
  EXPECT_EQ(json::dump(p.to_json()),
            R"({"perStepWarnings":[{"actionId":"engine:a","warnings":["careful"]}],"perStepNextActions":[[]],)"
            R"("perStepTexts":[null],"fileContent":{},"exportLabels":{"csv":"CSV","txt":"Text"}})");
  p.text = "out";
  // An empty list that is set is still written as []; only an unset one disappears.
  p.result_formats = json::Value(json::Array{});
  p.result_entities = std::vector<engine::Entity>{};
  EXPECT_TRUE(json::dump(p.to_json()).starts_with(R"({"text":"out","perStepWarnings")"));
  EXPECT_NE(json::dump(p.to_json()).find(R"("resultFormats":[],"resultEntities":[],"fileContent")"), std::string::npos);
}

TEST(ApplyResultDto, ArtifactsAreTagged) {
  ApplyResultDto a;
  EXPECT_EQ(json::dump(a.to_json()), "{}");
  a.text = "t";
  // The type held by each artifact picks its kind tag and its key: a path for the two file kinds,
  // a target for the opened address.
  a.artifacts = std::vector<ApplyArtifact>{FileSaved{"/f"}, ExternalOpened{"https://x"}, PastedAsFile{"/p"}};
  a.alt_html = "<b>t</b>";
  EXPECT_EQ(json::dump(a.to_json()),
            R"({"text":"t","artifacts":[{"kind":"file-saved","path":"/f"},{"kind":"external-opened","target":)"
            R"("https://x"},{"kind":"pasted-as-file","path":"/p"}],"altHtml":"<b>t</b>"})");
}

TEST(FilePreviewDto, EveryEntryKind) {
  using namespace file_preview;
  // The total of 12 is independent of the ten entries listed. The pairs b.png and c.png, and f and
  // g, show an optional field absent and present.
  FilePreviewDto d{{Text{"a.txt", 3, "abc", false, json::Array{}, {}}, File{"b.png", 9, std::nullopt},
                    File{"c.png", 9, "tervo://file-preview/I/1/sm?v=1"}, Folder{"d"}, Changed{"e", 1},
                    External{"f", std::nullopt}, External{"g", 2}, Denied{"h", 3}, Missing{"i"}, Unavailable{"j"}},
                   12};
  EXPECT_EQ(json::dump(d.to_json()),
            R"({"entries":[{"kind":"text","name":"a.txt","byteSize":3,"text":"abc","truncated":false,"formats":[],)"
            R"("entities":[]},{"kind":"file","name":"b.png","byteSize":9},{"kind":"file","name":"c.png","byteSize":9,)"
            R"("pictureUrl":"tervo://file-preview/I/1/sm?v=1"},{"kind":"folder","name":"d"},{"kind":"changed",)"
            R"("name":"e","byteSize":1},{"kind":"external","name":"f"},{"kind":"external","name":"g","byteSize":2},)"
            R"({"kind":"denied","name":"h","byteSize":3},{"kind":"missing","name":"i"},{"kind":"unavailable",)"
            R"("name":"j"}],"total":12})");
}

TEST(Surface, ReadsTheTwoSurfaces) {
  EXPECT_EQ(*surface_from_json(json::Value("smart-paste")), Surface::SmartPaste);
  EXPECT_EQ(*surface_from_json(json::Value("history")), Surface::History);
  EXPECT_EQ(surface_from_json(json::Value("popup")).error(),
            "unknown variant `popup`, expected one of `smart-paste`, `history`");
  // The two spellings differ: surface_name gives the capitalised form, surface_text the one that
  // JSON carries.
  EXPECT_EQ(surface_name(Surface::SmartPaste), "SmartPaste");
  EXPECT_EQ(surface_text(Surface::History), "history");
}

}  // namespace
}  // namespace tervo::dto
