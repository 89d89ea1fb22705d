/*
 * Runs the host actions one by one against scripted services and a temporary data directory. A
 * test fetches an action from the registry by its bare id, builds a context by hand and calls the
 * action directly, so the chain rules of prepare() are not involved. Results are then read from
 * three places: the returned text or error, the calls recorded in the fakes, and the files left on
 * disk. The naming, staging and transcoding helpers behind the actions are also tested on their
 * own.
 */
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "core/src/actions/chain.h"
#include "core/src/actions/host_providers/naming.h"
#include "core/src/actions/host_providers/providers.h"
#include "core/src/capture/clipboard.h"
#include "core/src/capture/image_codec.h"
#include "core/tests/actions/host_fakes.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"

namespace tervo::actions::host_providers {
namespace {

using test::files_item;
using test::image_item;
using test::object_item;
using test::text_item;

class HostActionsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::HostFakes fakes{dir.path()};
  HostRegistry registry = build_host_registry(fakes.deps());

  const HostActionProvider& provider(std::string_view id) {
    const auto* p = registry.find(id);
    EXPECT_TRUE(p) << id;
    return *p;
  }
  // The default context has no text, detection or target, which is enough for actions that read
  // the row itself. Detection and target are passed as pointers, so callers keep them in locals
  // that live through the call.
  HostActionContext context(const dto::ClipboardItemDto& item, std::optional<std::string_view> text = std::nullopt,
                            const engine::Detection* detection = nullptr, const engine::AppContext* target = nullptr) {
    return HostActionContext{text, nullptr, target, detection, item, 0, kNoSourceFile, false, dto::Surface::History};
  }
  // Builds a detection with a single format, enough to supply the extension and the format name
  // used for files that have no name of their own.
  static engine::Detection detected(std::string format, std::optional<std::string> extension,
                                    engine::FormatCategory category = engine::FormatCategory::Data) {
    engine::Detection d;
    engine::FormatSignal f;
    f.format = std::move(format);
    f.category = category;
    f.extension = std::move(extension);
    d.formats.push_back(f);
    return d;
  }
  // Writes the bytes under the data directory and scripts the lookup to answer with a path
  // relative to it. The absolute path is returned so that a test can delete the blob again.
  std::filesystem::path blob(const std::string& bytes) {
    std::filesystem::create_directories(dir.path() / "blobs.noindex");
    test::write_bytes(dir.path() / "blobs.noindex" / "I1.png", bytes);
    fakes.image_path = "blobs.noindex/I1.png";
    return dir.path() / "blobs.noindex" / "I1.png";
  }
};

TEST_F(HostActionsTest, PathActionsAndAvailability) {
  const auto one = files_item({"/a/x.txt"});
  const auto two = files_item({"/a/x.txt", "/b/y.txt"});
  // The two path actions split the cases between them: single-path takes one file, and
  // paths-as-text needs more than one and joins them with newlines.
  EXPECT_TRUE(provider("single-path").is_available(context(one)));
  EXPECT_FALSE(provider("paths-as-text").is_available(context(one)));
  EXPECT_TRUE(provider("paths-as-text").is_available(context(two)));
  EXPECT_EQ(provider("paths-as-text").execute(context(two))->text, std::optional<std::string>("/a/x.txt\n/b/y.txt"));
  EXPECT_EQ(provider("single-path").execute(context(one))->text, std::optional<std::string>("/a/x.txt"));
  auto reveal_warnings = provider("reveal-in-finder").warnings_for(context(files_item({"/a", "/b", "/c"})));
  ASSERT_TRUE(reveal_warnings);
  EXPECT_EQ(*reveal_warnings, std::vector<std::string>{"Reveals only the first of 3 paths"});
  EXPECT_FALSE(provider("reveal-in-finder").warnings_for(context(one)));
  // Empty text counts as no contents here, so the action needs at least one character.
  EXPECT_FALSE(provider("file-contents").is_available(context(one, "")));
  EXPECT_TRUE(provider("file-contents").is_available(context(one, "x")));
  // Called directly, the action meets an item kind that prepare() would have refused. It checks
  // the kind itself and returns an error.
  EXPECT_EQ(provider("single-path").execute(context(text_item("t"))).error(),
            HostError::action_failed("single-path: non-files item passed validation unexpectedly"));
}

TEST_F(HostActionsTest, DataUrlsAndTheirCap) {
  const auto path = blob("\x89PNG-bytes");
  const auto item = image_item(10);
  auto out = provider("to-data-url").execute(context(item));
  ASSERT_TRUE(out);
  // The ten bytes written above become 16 base64 characters, the last two of them padding.
  EXPECT_EQ(out->text, std::optional<std::string>("data:image/png;base64,iVBORy1ieXRlcw=="));
  // The cap is inclusive: 10 * 1024 * 1024 = 10,485,760 bytes pass and one more is refused. Both
  // sizes round to 10.0 in the message, which is why it seems to say that 10.0 exceeds 10.0.
  EXPECT_TRUE(provider("to-data-url").is_available(context(image_item(10'485'760))));
  EXPECT_FALSE(provider("to-data-url").is_available(context(image_item(10'485'761))));
  EXPECT_EQ(provider("to-data-url").execute(context(image_item(10'485'761))).error().message(),
            "to-data-url: image is 10.0 MiB, exceeds 10.0 MiB cap");
  std::filesystem::remove(path);
  EXPECT_TRUE(provider("to-data-url").execute(context(item)).error().message().starts_with("to-data-url: read blob: "));
  // This path leads back to the data directory itself, so the action reports that the blob was not
  // found instead of trying to read it.
  fakes.image_path = "blobs.noindex/..";
  EXPECT_EQ(provider("to-data-url").execute(context(item)).error().message(),
            "to-data-url: image blob for I1 not found");
  struct Size {
    std::int64_t bytes;
    std::string text;
  };
  // Units step by 1024. Below 10 a scaled value keeps one decimal, from 10 on it has none:
  // 5,000,000 / 1,048,576 is about 4.77 and prints as 4.8, while 10240 prints as 10. MB is the
  // largest unit, so 2 GiB becomes 2048 MB.
  for (const auto& s : std::vector<Size>{{0, "0 B"},
                                         {1023, "1023 B"},
                                         {1024, "1.0 KB"},
                                         {10240, "10 KB"},
                                         {1048576, "1.0 MB"},
                                         {5000000, "4.8 MB"},
                                         {2147483648, "2048 MB"}}) {
    EXPECT_EQ(human_size(s.bytes), s.text);
  }
  // The preview takes the size from the item and needs no blob: the file is deleted by now and the
  // lookup still gives an unusable path.
  auto synth = provider("to-data-url").preview_synth(context(image_item(1024)));
  ASSERT_TRUE(synth);
  EXPECT_EQ(synth->text, std::optional<std::string>("data:image/png;base64, … (1.0 KB on apply)"));
}

TEST_F(HostActionsTest, SourceFileLabels) {
  struct Case {
    std::optional<std::string> file_name;
    std::optional<std::string> extension;
    std::string save;
    std::string paste;
  };
  // A name without an extension is shown whole. The leading dot of ".env" does not start an
  // extension, so that name is treated like "Makefile". With no name, the detected extension is
  // used, and with neither the label is generic.
  const std::vector<Case> cases = {
      {"notes.md", std::nullopt, "Save as .md file…", "Paste as .md file"},
      {"Makefile", std::nullopt, "Save as Makefile…", "Paste as Makefile"},
      {".env", std::nullopt, "Save as .env file…", "Paste as .env file"},
      {std::nullopt, "json", "Save as .json file…", "Paste as .json file"},
      {std::nullopt, std::nullopt, "Save as source file…", "Paste as source file"},
  };
  for (const auto& c : cases) {
    const LabelContext l{c.extension, c.file_name, dto::ItemKind::Text};
    EXPECT_EQ(provider("save-as-file").label(l), c.save);
    EXPECT_EQ(provider("paste-as-file").label(l), c.paste);
  }
  EXPECT_EQ(provider("save-as-png").label({std::nullopt, std::nullopt, dto::ItemKind::Object}),
            "Save picture as .png file…");
}

// The length that counts is that of the running text in the context, not of the item, whose text
// stays "x" throughout. 2000 characters still get the low number and 2001 the high one. Both
// actions shift by 63, so their order relative to each other stays the same.
TEST_F(HostActionsTest, PastePrioritiesFollowTheTextSize) {
  const std::string at_limit(2000, 'a');
  const std::string over = at_limit + "a";
  const auto item = text_item("x");
  EXPECT_EQ(provider("paste-as-txt-file").priority(context(item, at_limit)), 12);
  EXPECT_EQ(provider("paste-as-txt-file").priority(context(item, over)), 75);
  EXPECT_EQ(provider("paste-as-file").priority(context(item, at_limit)), 13);
  EXPECT_EQ(provider("paste-as-file").priority(context(item, over)), 76);
}

TEST_F(HostActionsTest, FileNames) {
  const auto item = text_item("x");
  const std::regex stamp(R"(tervo-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.txt)");
  // With false the extension is added after the whole name, with true it replaces the old one. A
  // name that already ends in .txt, in whatever case, is left alone.
  EXPECT_EQ(txt_export_name(item, false, "notes.md"), "notes.md.txt");
  EXPECT_EQ(txt_export_name(item, true, "notes.md"), "notes.txt");
  EXPECT_EQ(txt_export_name(item, false, "readme.TXT"), "readme.TXT");
  // Leading dots are dropped so that the export is not a hidden file. "..." has nothing left after
  // that and falls back to a name made from the time.
  EXPECT_EQ(txt_export_name(item, false, ".env"), "env.txt");
  EXPECT_TRUE(std::regex_match(txt_export_name(item, false, "..."), stamp));
  EXPECT_EQ(remade_name(item, "notes.md", "json"), "notes.json");
  // After the leading dot is dropped, a dot file keeps its own extension and gets the new one
  // behind it, unlike "notes.md" above. If it already ends in the wanted extension, nothing is
  // added.
  EXPECT_EQ(remade_name(item, ".config.yaml", "json"), "config.yaml.json");
  EXPECT_EQ(remade_name(item, ".config.json", "json"), "config.json");
  dto::TextItem keyed;
  keyed.common.source = dto::RawWindowInfo{"TextEdit", "texteditor", std::nullopt, std::nullopt};
  EXPECT_TRUE(std::regex_match(default_save_filename(dto::ClipboardItemDto{keyed}, "txt"),
                               std::regex(R"(tervo-texteditor-\d{4}(-\d\d){5}\.txt)")));
  // Long names are cut to 255 UTF-16 units with the extension, whole clusters kept.
  const std::string long_base = test::repeat("a", 300);
  const auto cut = remade_name(item, long_base + ".md", "json");
  // 250 letters plus the five characters of ".json" make 255. For ASCII text the byte count equals
  // the UTF-16 count, so size() can be used here.
  EXPECT_EQ(cut.size(), 255u);
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // two code points, four UTF-16 units
  // "ab" takes two units and the flag four, six together. A limit of 5 therefore drops the whole
  // flag instead of cutting it in half.
  EXPECT_EQ(utf16_prefix("ab" + flag, 5), "ab");
  EXPECT_EQ(utf16_prefix("ab" + flag, 6), "ab" + flag);
  // When the very first cluster does not fit, the cut falls back to whole code points: one half of
  // the flag takes two units and fits within three. Otherwise the result would be empty.
  EXPECT_EQ(utf16_prefix(flag, 3), "\xF0\x9F\x87\xAB");
}

TEST_F(HostActionsTest, SaveAsTextWritesWithTheSourceModeAndMark) {
  const auto item = text_item("hello", "notes.md");
  // The dialog's answer decides where the file goes. The item's own file name is just offered as
  // the default.
  fakes.save_answer = dir.path() / "saved.md";
  auto c = context(item, "hello");
  c.source_bom = 1;
  c.source_mode = 0640;
  auto out = provider("save-as-file").execute(c);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(fakes.save_requests.size(), 1u);
  EXPECT_EQ(fakes.save_requests[0].default_name, "notes.md");
  EXPECT_TRUE(fakes.save_requests[0].extensions.empty());
  // The source mark comes back as the three UTF-8 byte order mark bytes in front of the text.
  EXPECT_EQ(test::read_bytes(*fakes.save_answer), "\xEF\xBB\xBFhello");
  struct stat st {};
  ASSERT_EQ(::stat(fakes.save_answer->c_str(), &st), 0);
  // The source mode 0640 ends up as 0600, so the group's read permission is not carried over to
  // the saved file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without a source name, the detected format supplies the dialog's filter and its extension.
  // With neither, as in the call further down, save-as-file fails, having nothing to name the file
  // by.
  const auto json = detected("json", "json");
  fakes.save_answer = dir.path() / "plain.json";
  ASSERT_TRUE(provider("save-as-file").execute(context(text_item("{}"), "{}", &json)));
  EXPECT_EQ(fakes.save_requests.back().filter_name, "JSON file");
  EXPECT_EQ(fakes.save_requests.back().extensions, std::vector<std::string>{"json"});
  EXPECT_EQ(provider("save-as-file").execute(context(text_item("x"), "x")).error().message(),
            "save-as-file: no extension available");
  // The parent folder does not exist and is not created, so the write fails and the error names
  // the action.
  fakes.save_answer = dir.path() / "missing" / "x.txt";
  EXPECT_TRUE(provider("save-as-txt")
                  .execute(context(item, "hello"))
                  .error()
                  .message()
                  .starts_with("save-as-txt: write file: "));
}

TEST_F(HostActionsTest, OpenInEditorStagesAPrivateFileOutsideTheSweep) {
  const auto json = detected("json", "json");
  auto out = provider("open-in-editor").execute(context(text_item("{}"), "{}", &json));
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(fakes.opened.size(), 1u);
  // Skips the five characters of "open:" that the fake puts before the path.
  const std::filesystem::path staged(fakes.opened[0].substr(5));
  EXPECT_EQ(staged.extension(), ".json");
  // Two levels up is the edits folder, because each staged file sits in a folder of its own. That
  // folder is 0700 and the file 0600, so other users can neither list nor read it.
  EXPECT_EQ(staged.parent_path().parent_path(), dir.path() / "edits.noindex");
  struct stat st {};
  ASSERT_EQ(::stat(staged.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(staged.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fakes.open_error = HostError::action_failed("open path: no handler");
  auto failed = provider("open-in-editor").execute(context(text_item("x"), "x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "open path: no handler");
  // A failed open removes the file together with its folder. The path is still known because the
  // fake records the call before it fails.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(fakes.opened.back().substr(5)).parent_path()));
}

TEST_F(HostActionsTest, PasteAsFileKeepsTheFileOnlyWhenTheKeystrokeFailed) {
  // The target has to accept files for the paste to be offered. The accessibility answer is asked
  // for again on each availability check, so flipping it takes effect at once.
  const engine::AppContext target{.capabilities = {engine::ContentKind::Files}};
  const auto item = text_item("a,b\n1,2\n", "report.csv");
  auto c = context(item, "a,b\n1,2\n", nullptr, &target);
  EXPECT_TRUE(provider("paste-as-file").is_available(c));
  fakes.accessibility = false;
  EXPECT_FALSE(provider("paste-as-file").is_available(c));
  fakes.accessibility = true;

  auto out = provider("paste-as-file").execute(c);
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(fakes.pasted.size(), 1u);
  const auto first = fakes.pasted[0].second.at(0);
  EXPECT_EQ(first.filename(), "report.csv");
  EXPECT_EQ(first.parent_path().parent_path(), dir.path() / "tmp.noindex");

  // Two stagings in the same millisecond get two folders.
  ASSERT_TRUE(provider("paste-as-file").execute(c));
  EXPECT_NE(fakes.pasted[1].second.at(0).parent_path(), first.parent_path());

  // The kind of error decides about clean-up. After a failed keystroke the staged file stays, so
  // the path handed to the paste is still valid. After a failed clipboard write its folder is
  // removed.
  fakes.paste_error = HostError::keystroke_failed("no keystroke");
  ASSERT_FALSE(provider("paste-as-txt-file").execute(c));
  EXPECT_TRUE(std::filesystem::exists(fakes.pasted.back().second.at(0)));
  fakes.paste_error = HostError::action_failed("clipboard write failed: x");
  ASSERT_FALSE(provider("paste-as-txt-file").execute(c));
  EXPECT_FALSE(std::filesystem::exists(fakes.pasted.back().second.at(0).parent_path()));

  // Text alone is not enough: an item with two files gives no single name to stage the file under.
  const auto two = files_item({"/a/x.txt", "/b/y.txt"});
  EXPECT_EQ(provider("paste-as-txt-file").execute(context(two, "t", nullptr, &target)).error().message(),
            "paste-as-txt-file: no single file name");
}

TEST_F(HostActionsTest, StagedNamesNeverLeaveTheirFolder) {
  // The explicit length keeps the zero byte inside the third-last kind of name, "x\0y"; a plain
  // literal would end at it. Whatever the input, the result must be exactly one folder and one
  // file below the staging root.
  for (std::string_view name :
       std::vector<std::string_view>{"../../etc/passwd", "..", ".", "a/b", std::string_view("x\0y", 3), "-rf"}) {
    auto path = stage_named_temp_file(dir.path() / "tmp.noindex", text_item("x"), name);
    ASSERT_TRUE(path) << name;
    EXPECT_EQ(path->parent_path().parent_path(), dir.path() / "tmp.noindex") << name;
    EXPECT_NE(path->filename(), "..");
    EXPECT_NE(path->filename(), ".");
  }
  // The staging folder is made private, like the folder of each file.
  EXPECT_EQ(test::mode_of(dir.path() / "tmp.noindex"), 0700u);
}

TEST_F(HostActionsTest, JpegTranscoding) {
  image_codec::DecodedImage red{std::vector<std::uint8_t>(4 * 4 * 4, 0), 4, 4};
  // Sets the red byte of each four-byte pixel and leaves the other three at zero, the alpha byte
  // included.
  for (std::size_t i = 0; i < red.rgba.size(); i += 4) red.rgba[i] = 255;
  auto png = clipboard::encoded(red);
  ASSERT_TRUE(png);
  auto jpeg = transcode_png_to_jpeg(png->bytes, 85);
  ASSERT_TRUE(jpeg) << jpeg.error().message();
  ASSERT_GT(jpeg->size(), 4u);
  // FF D8 is the marker that opens every JPEG stream, so this proves the output format without
  // comparing pixels.
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  // A PNG's signature and header chunk take 33 bytes, so 30 bytes end inside the header and
  // decoding has to fail.
  auto broken = transcode_png_to_jpeg(std::span(png->bytes).first(30), 85);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("decode png: ")) << broken.error().message();
}

}  // namespace
}  // namespace tervo::actions::host_providers
