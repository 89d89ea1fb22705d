// The program's own pasteboard writes: what reaches the writer for each kind
// of item, the suppression key stamped before it, and the failures.
#include "core/src/paste/paste.h"

#include <gtest/gtest.h>

#include "core/src/capture/pboard.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"
#include "platform/common/file_url.h"

namespace tervo::test {
namespace {

using platform::Bytes;
using platform::Flavour;

// Records each write as one line and its data.
class RecordingWriter final : public clipboard::ClipboardWriter {
 public:
  // Only text writes include their content; the other kinds leave their data in the members below.
  std::vector<std::string> calls;
  std::vector<Flavour> bundle;
  Bytes image;
  std::vector<std::string> files;
  std::optional<std::string> html, rtf;
  // Makes each write report an error after it has been recorded, so a failed write still shows in
  // calls.
  bool fail = false;

  // Overwrites both alternates even when they are absent, so a plain write can't pass with values
  // left from a rich one.
  std::expected<void, std::string> write_text(std::string_view text, const std::optional<std::string>& h,
                                              const std::optional<std::string>& r) override {
    calls.push_back("text:" + std::string(text));
    html = h;
    rtf = r;
    return answer();
  }
  std::expected<void, std::string> write_image(std::span<const std::uint8_t> bytes) override {
    calls.push_back("image");
    image.assign(bytes.begin(), bytes.end());
    return answer();
  }
  std::expected<void, std::string> write_files(std::span<const std::string> paths) override {
    calls.push_back("files");
    files.assign(paths.begin(), paths.end());
    return answer();
  }
  std::expected<void, std::string> write_bundle(std::span<const Flavour> flavours) override {
    calls.push_back("bundle");
    bundle.assign(flavours.begin(), flavours.end());
    return answer();
  }

 private:
  std::expected<void, std::string> answer() const {
    if (fail) return std::unexpected(std::string("writeObjects failed"));
    return {};
  }
};

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

class PasteWrites : public ::testing::Test {
 protected:
  // Item rows name their blobs relative to the data directory, so the folder has to exist before a
  // test puts a blob there.
  PasteWrites() { std::filesystem::create_directories(data.path() / "blobs.noindex"); }

  // Ties one call to the fixture's database, data folder, suppression buffer and writer; plain
  // asks for the version without formatting.
  std::expected<void, HostError> write(std::string_view id, bool plain = false) {
    return paste::write_item_suppressed(*items.db.reader1, data.path(), suppression, writer, id, plain);
  }
  // Whether the key is stamped (and takes it out).
  bool stamped(const std::string& key) { return suppression.lock()->consume(key); }
  // Counts the keys not yet taken out by stamped, so 0 means the write under test left none.
  std::size_t stamps() { return suppression.lock()->size(); }
  void blob(const std::string& name, std::string_view content) {
    write_bytes(data.path() / "blobs.noindex" / name, std::string(content));
  }
  void exec(const std::string& sql) { test::exec(items.writer(), sql); }

  ItemsDb items;
  TempDir data;
  TempDir files;
  Locked<suppression::SuppressionBuffer> suppression;
  RecordingWriter writer;
};

TEST_F(PasteWrites, TextItemWithAlternatesAndPlain) {
  insert_text_row(items.writer(), "T1", "hello", 1, "text_alt_html, text_alt_rtf",
                  {std::string("<b>hello</b>"), std::string("{\\rtf1 hello}")});
  ASSERT_TRUE(write("T1"));
  EXPECT_EQ(writer.html, "<b>hello</b>");
  EXPECT_EQ(writer.rtf, "{\\rtf1 hello}");
  EXPECT_TRUE(stamped("text:hello"));

  // Plain drops both alternates but stamps the same key, which depends on the text alone. The
  // check below proves a new stamp, because the earlier check took the first one out.
  ASSERT_TRUE(write("T1", true));
  EXPECT_EQ(writer.calls.back(), "text:hello");
  EXPECT_EQ(writer.html, std::nullopt);
  EXPECT_EQ(writer.rtf, std::nullopt);
  EXPECT_TRUE(stamped("text:hello"));
}

TEST_F(PasteWrites, UnknownItemAndFailedWrite) {
  auto missing = write("NOPE");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), HostError::not_found("item NOPE not found"));
  // The item is looked up before a key is stamped, so an unknown id leaves the buffer untouched.
  EXPECT_EQ(stamps(), 0u);

  insert_text_row(items.writer(), "T1", "x");
  // The item is found and its key stamped, and only then does the writer refuse; its message is
  // passed on inside the returned error.
  writer.fail = true;
  auto failed = write("T1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), HostError::action_failed("clipboard write failed: writeObjects failed"));
  EXPECT_TRUE(stamped("text:x"));  // the stamp stays and expires on its own
}

TEST_F(PasteWrites, ImageItemWithAndWithoutItsSourceFile) {
  const std::string png = "\x89PNG fake image bytes";
  blob("I1.png", png);
  const auto source = (files.path() / "shot one.png").string();
  write_bytes(source, "x");
  // Four cases: a source file that exists, one that is gone, no image path at all, and a path to a
  // blob that isn't there.
  exec(
      "INSERT INTO items (id, kind, captured_at, updated_at, image_path, files_paths_json) VALUES "
      "('I1', 'image', 1, 1, 'blobs.noindex/I1.png', '[\"" +
      source +
      "\"]'), "
      "('I2', 'image', 1, 1, 'blobs.noindex/I1.png', '[\"/gone/for/good.png\"]'), "
      "('I3', 'image', 1, 1, NULL, NULL), ('I4', 'image', 1, 1, 'blobs.noindex/none.png', NULL)");

  ASSERT_TRUE(write("I1"));
  ASSERT_EQ(writer.calls.back(), "bundle");
  ASSERT_EQ(writer.bundle.size(), 2u);
  // The image comes first and the file second, so the same bundle offers the pixels and the
  // original file.
  EXPECT_EQ(writer.bundle[0], (Flavour{"public.png", bytes_of(png)}));
  EXPECT_EQ(writer.bundle[1].type, "public.file-url");
  EXPECT_EQ(std::string(writer.bundle[1].data.begin(), writer.bundle[1].data.end()),
            platform::path_to_file_url(source));
  // Shows that the space in the name is escaped, without depending on the temporary folder's path.
  EXPECT_TRUE(std::string(writer.bundle[1].data.begin(), writer.bundle[1].data.end()).ends_with("shot%20one.png"));
  // The key covers the image bytes alone; the added file URL isn't part of it.
  EXPECT_TRUE(stamped(suppression::image_key(bytes_of(png))));

  ASSERT_TRUE(write("I2"));
  // With the source file gone a plain image is written in place of a bundle, and the missing file
  // isn't an error.
  EXPECT_EQ(writer.calls.back(), "image");
  EXPECT_EQ(writer.image, bytes_of(png));

  auto no_path = write("I3");
  ASSERT_FALSE(no_path);
  // No stored path and a stored path without a file are told apart by their messages, though both
  // are "not found".
  EXPECT_EQ(no_path.error(), HostError::not_found("image blob for item I3 not found"));
  auto no_file = write("I4");
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().code(), "not-found");
  EXPECT_TRUE(no_file.error().message().starts_with("image blob file missing for item I4: "))
      << no_file.error().message();
}

TEST_F(PasteWrites, FilesKeepOnlyThoseStillThere) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) paths.push_back((files.path() / ("f" + std::to_string(i))).string());
  // Only files 0, 2 and 4 are created, so the gaps show that the kept paths stay in order.
  for (int i : {0, 2, 4}) write_bytes(paths[i], "x");
  std::string json = "[";
  // The opening bracket alone has length 1, so the first path gets no comma before it.
  for (const auto& p : paths) json += (json.size() > 1 ? ",\"" : "\"") + p + "\"";
  json += "]";
  exec("INSERT INTO items (id, kind, captured_at, updated_at, files_paths_json) VALUES ('F1', 'files', 1, 1, '" + json +
       "'), ('F2', 'files', 1, 1, '[\"/gone/a\",\"/gone/b\"]')");

  // The plain flag makes no difference to an item of files: they are still written as files.
  ASSERT_TRUE(write("F1", true));
  const std::vector<std::string> kept{paths[0], paths[2], paths[4]};
  EXPECT_EQ(writer.files, kept);
  // The key is made from the three paths that were written, not from the five that were stored.
  EXPECT_TRUE(stamped(suppression::files_key(kept)));

  // A path holding a NUL names no file, even when the part before it does.
  const std::vector<std::string> with_nul{paths[0] + std::string(1, '\0') + "tail", paths[2]};
  ASSERT_TRUE(paste::write_files_suppressed(suppression, writer, with_nul));
  const std::vector<std::string> only{paths[2]};
  EXPECT_EQ(writer.files, only);
  EXPECT_TRUE(stamped(suppression::files_key(only)));

  // Emptied so that the check below sees only what F2 does. The earlier keys have been taken out
  // as well, so a stamp left behind would show.
  writer.calls.clear();
  auto gone = write("F2");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), HostError::not_found("none of the copied files is still there"));
  EXPECT_TRUE(writer.calls.empty());
  EXPECT_EQ(stamps(), 0u);
}

TEST_F(PasteWrites, ObjectItemAsBundleOrPreview) {
  const std::vector<Flavour> flavours{{"public.utf8-plain-text", bytes_of("label text")},
                                      {"org.example.thing", bytes_of("\x01\x02")}};
  const auto sidecar = pboard::serialize(flavours);
  blob("O1.pboard", std::string(sidecar.begin(), sidecar.end()));
  blob("O1.png", "preview-png");
  exec(
      "INSERT INTO items (id, kind, captured_at, updated_at, pboard_path, image_path, image_width, image_height) "
      "VALUES ('O1', 'object', 1, 1, 'blobs.noindex/O1.pboard', 'blobs.noindex/O1.png', 4, 4), "
      "('O2', 'object', 1, 1, NULL, NULL, NULL, NULL)");

  ASSERT_TRUE(write("O1"));
  ASSERT_EQ(writer.calls.back(), "bundle");
  // The stored flavours keep their order and the preview image is added at the end.
  auto expected = flavours;
  expected.push_back({"public.png", bytes_of("preview-png")});
  EXPECT_EQ(writer.bundle, expected);
  EXPECT_TRUE(stamped(suppression::bundle_key(flavours)));  // over the stored flavours alone
  // A second key is stamped because the bundle also offers plain text.
  EXPECT_TRUE(stamped("text:label text"));

  // Plain leaves the bundle out and writes only the preview, so the key now comes from the image
  // bytes.
  ASSERT_TRUE(write("O1", true));
  EXPECT_EQ(writer.calls.back(), "image");
  EXPECT_EQ(writer.image, bytes_of("preview-png"));
  EXPECT_TRUE(stamped(suppression::image_key(bytes_of("preview-png"))));

  auto missing = write("O2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), HostError::not_found("pboard bundle for item O2 not found"));
}

TEST(ReplayedAsText, FirstPlainTextEntryOnly) {
  struct Case {
    std::vector<Flavour> entries;
    std::optional<std::string> text;
  };
  // The first plain-text entry decides, wherever it stands. If it is empty or not valid UTF-8
  // there is no text, even when a later entry has some.
  const std::vector<Case> cases{
      {{{"public.utf8-plain-text", bytes_of("hi")}}, "hi"},
      {{{"public.html", bytes_of("<p>")}, {"public.utf8-plain-text", bytes_of("x")}}, "x"},
      {{{"public.utf8-plain-text", bytes_of("")}, {"public.utf8-plain-text", bytes_of("later")}}, std::nullopt},
      {{{"public.utf8-plain-text", bytes_of("\xff\xfe")}}, std::nullopt},
      {{{"public.png", bytes_of("x")}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(paste::replayed_as_text(c.entries), c.text);
}

TEST(PresentWithin, AnswersAndRefusesAtTheCap) {
  TempDir dir;
  write_bytes(dir / "here", "x");
  EXPECT_TRUE(paste::present_within(dir / "here"));
  EXPECT_FALSE(paste::present_within(dir / "missing"));

  // A full gate refuses at once: not after the deadline, here ten minutes.
  constexpr auto kDeadline = std::chrono::minutes(10);
  // Starts with four probes in flight out of four allowed, so there is no room for another.
  paste::ProbeGate full{"tervo-paste-stat", {4}, 4};
  const auto start = std::chrono::steady_clock::now();
  // The file exists, yet the answer is false: false means that presence wasn't confirmed, not that
  // the file is missing.
  EXPECT_FALSE(paste::present_within(dir / "here", kDeadline, full));
  // Half the deadline is five minutes, a bound that a slow machine meets easily and a call that
  // waited for the deadline would break.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline / 2);
  // A refused probe gives back no place it never took, so the count is still four.
  EXPECT_EQ(full.in_flight.load(), 4u);
}

TEST(TextAndFileWrites, StampBeforeWriting) {
  Locked<suppression::SuppressionBuffer> suppression;
  RecordingWriter writer;
  ASSERT_TRUE(paste::write_text_suppressed(suppression, writer, "a b", std::string("<i>a b</i>"), std::nullopt));
  EXPECT_EQ(writer.html, "<i>a b</i>");
  // The key is built from the text and not from the HTML written beside it.
  EXPECT_TRUE(suppression.lock()->consume("text:a b"));
}

}  // namespace
}  // namespace tervo::test
