/*
 * Feeds made-up pasteboard contents to the change reader and checks which capture comes out: text,
 * files, an object, an image or nothing. Most tests make one read_change call. The PDF table runs
 * the same work in two stages, read_content first and then finish_image or render_pdf_preview, so
 * that it can look at the state between reading and drawing. The in-memory pasteboard counts the
 * reads of each type, and the renderers count their own calls, which lets the tests check what was
 * left unread or undrawn as well as the result.
 */
#include "core/src/capture/change_reader.h"

#include <gtest/gtest.h>

#include "core/tests/support/capture_fixtures.h"

namespace tervo::test {
namespace {

using platform::memory::MemoryPasteboard;

// The reader is built from pb, so pb has to stay declared before it: members are initialised in
// declaration order.
struct Reading {
  std::shared_ptr<MemoryPasteboard> pb = std::make_shared<MemoryPasteboard>();
  clipboard::SystemClipboardReader reader{pb};
  int renders = 0;

  // Replaces the pasteboard's content and reads it as one change. Without a renderer, `render`
  // stays an empty function, which read_change has to accept. types() is dereferenced unchecked,
  // so it must hold a value even when no flavours were copied.
  std::optional<clipboard::ClipboardCapture> read(const std::vector<Flavour>& flavours, bool with_renderer) {
    pb->copy(flavours);
    change_reader::PdfRenderer render;
    if (with_renderer) {
      // Ignores the bytes and answers the same 3 x 4 picture, so a preview shows only that the
      // renderer was called, not what it was given.
      render = [this](std::span<const std::uint8_t>) -> std::optional<clipboard::ClipboardImage> {
        ++renders;
        return clipboard::ClipboardImage{png_image(3, 4), "image/png", 3, 4};
      };
    }
    return change_reader::read_change(*pb, reader, render, *pb->types());
  }
};

TEST(ChangeReader, PlainTextWinsWithoutTheBundleBeingRead) {
  Reading r;
  auto capture = r.read(
      {flavour("com.x.private", "p"), flavour("public.utf8-plain-text", "t"), flavour("public.html", "<b>t</b>")},
      true);
  ASSERT_TRUE(capture);
  EXPECT_EQ(*capture, clipboard::ClipboardCapture(clipboard::TextCapture{"t", "<b>t</b>", std::nullopt}));
  // The private type is offered first, yet it is not read once plain text is there to take.
  EXPECT_EQ(r.pb->reads_of("com.x.private"), 0);
}

// Copied files reach the capture as their paths, whether the pasteboard
// gives each URL's path or only the URL: written by the program itself with
// the encoding the real pasteboard uses, or read from a URL alone.
TEST(ChangeReader, CopiedFilesAreTheirDecodedPaths) {
  Reading r;
  const std::vector<std::string> paths = {"/tmp/one file.txt", "/tmp/ü#1"};
  ASSERT_TRUE(r.pb->write_file_urls(paths));
  // Asking for the type's data gives the first file only; the full list comes from read_urls.
  EXPECT_EQ(r.pb->data_for_type("public.file-url"), bytes_of("file:///tmp/one%20file.txt"));
  // The "ü" is two UTF-8 bytes, so it becomes %C3%BC, and "#" becomes %23 because a bare one would
  // start a URL fragment. "%231" is therefore "%23" followed by the digit 1.
  EXPECT_EQ(r.pb->read_urls(),
            (std::vector<platform::PasteboardUrl>{{true, paths[0], "file:///tmp/one%20file.txt"},
                                                  {true, paths[1], "file:///tmp/%C3%BC%231"}}));
  auto written = change_reader::read_change(*r.pb, r.reader, {}, *r.pb->types());
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, clipboard::ClipboardCapture(clipboard::FilesCapture{paths}));

  // Neither URL comes with a path here, so the reader must decode it. The second URL names a host
  // and gives an empty path, which keeps its place in the list instead of being dropped.
  r.pb->copy({flavour("public.file-url", "file:///tmp/one%20file.txt")},
             {{true, std::nullopt, "file:///tmp/one%20file.txt"}, {true, std::nullopt, "file://server/share"}});
  auto read = change_reader::read_change(*r.pb, r.reader, {}, *r.pb->types());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, clipboard::ClipboardCapture(clipboard::FilesCapture{{"/tmp/one file.txt", ""}}));
}

TEST(ChangeReader, APdfGetsItsPreviewFromTheRendererOnly) {
  // A missing renderer costs only the preview: label and PDF bytes are captured the same way in
  // both rounds.
  for (bool with_renderer : {false, true}) {
    Reading r;
    auto capture = r.read({flavour("com.adobe.pdf", "%PDF-1.4")}, with_renderer);
    ASSERT_TRUE(capture);
    const auto* object = std::get_if<clipboard::ObjectCapture>(&*capture);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->label, std::string(clipboard::kPdfLabel));
    EXPECT_EQ(object->flavours, std::vector<Flavour>{flavour("com.adobe.pdf", "%PDF-1.4")});
    EXPECT_EQ(object->preview.has_value(), with_renderer);
    EXPECT_EQ(r.renders, with_renderer ? 1 : 0);
  }
}

// A PDF's page is drawn once every read of the change is done, from the
// bytes read once; what the change gives by how the page draws.
TEST(ChangeReader, APdfIsReadOncePageDrawnAfterTheReads) {
  // The header text is 9 bytes long, so this document is 9 bytes over the cap.
  const std::string big_pdf = "%PDF-1.4 " + std::string(change_reader::kMaxFlavourBytes, 'x');
  struct Case {
    const char* name;
    std::vector<Flavour> flavours;
    bool page_draws;
    const char* gives;  // "object with preview", "object", "image", "nothing"
  };
  // A PDF that can be kept becomes an object, and a page that fails to draw only loses it the
  // preview. When the PDF is over the cap, or a 1106-byte type name stands before or after it, the
  // drawn page itself is the capture. In that case a page that does not draw leaves nothing at
  // all.
  const std::vector<Case> cases = {
      {"a PDF alone", {flavour("com.adobe.pdf", "%PDF-1.4")}, true, "object with preview"},
      {"a PDF whose page does not draw", {flavour("com.adobe.pdf", "%PDF-1.4")}, false, "object"},
      {"a PDF beside a type name past the cap",
       {flavour("com.adobe.pdf", "%PDF-1.4"), flavour("com.x." + std::string(1100, 'a'), "p")},
       true,
       "image"},
      {"a type name past the cap before the PDF",
       {flavour("com.x." + std::string(1100, 'a'), "p"), flavour("com.adobe.pdf", "%PDF-1.4")},
       true,
       "image"},
      {"a PDF past the flavour cap", {flavour("com.adobe.pdf", big_pdf)}, true, "image"},
      {"a PDF past the flavour cap whose page does not draw", {flavour("com.adobe.pdf", big_pdf)}, false, "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reading r;
    r.pb->copy(c.flavours);
    std::vector<std::size_t> drawn;  // the size of each document drawn
    // Starts at -1 so that a renderer that never ran differs from one that ran before any read,
    // which would record 0.
    int reads_when_drawn = -1;
    const change_reader::PdfRenderer render =
        [&](std::span<const std::uint8_t> pdf) -> std::optional<clipboard::ClipboardImage> {
      // Recorded before the early return, so a page that fails to draw still counts as an attempt.
      drawn.push_back(pdf.size());
      reads_when_drawn = r.pb->reads_of("com.adobe.pdf");
      if (!c.page_draws) return std::nullopt;
      return clipboard::ClipboardImage{png_image(3, 4), "image/png", 3, 4};
    };
    auto content = change_reader::read_content(*r.pb, r.reader, render, *r.pb->types());
    EXPECT_TRUE(drawn.empty());  // not while the pasteboard is read
    EXPECT_EQ(r.pb->reads_of("com.adobe.pdf"), 1);

    std::optional<clipboard::ClipboardCapture> capture;
    // The two stages meet here: content.image holds a PDF that can only become a picture, while
    // content.capture is already a complete object that lacks just its preview.
    if (content.image) {
      capture = change_reader::finish_image(std::move(*content.image), r.reader, render);
    } else {
      ASSERT_TRUE(content.capture);
      EXPECT_TRUE(content.pdf_preview);
      auto& object = std::get<clipboard::ObjectCapture>(*content.capture);
      change_reader::render_pdf_preview(object, render);
      // front() is the PDF because the cases that end as an object hold that one flavour.
      EXPECT_EQ(object.flavours, std::vector<Flavour>{c.flavours.front()});
      capture = std::move(content.capture);
    }
    ASSERT_EQ(drawn.size(), 1u);
    // The search result is used unchecked, so each case in the table must contain a PDF. The
    // reference stays valid because it points into the case's own flavours.
    const auto& pdf = std::find_if(c.flavours.begin(), c.flavours.end(), [](const Flavour& f) {
                        return f.type == "com.adobe.pdf";
                      })->data;
    EXPECT_EQ(drawn[0], pdf.size());
    // One read at the time of drawing means the renderer worked from bytes already held and did
    // not go back to the pasteboard.
    EXPECT_EQ(reads_when_drawn, 1);

    const std::string gives =
        !capture ? "nothing"
        : std::holds_alternative<clipboard::ImageCapture>(*capture)
            ? "image"
            : (std::get<clipboard::ObjectCapture>(*capture).preview ? "object with preview" : "object");
    EXPECT_EQ(gives, c.gives);
  }
}

TEST(ChangeReader, TextFlavoursAreStoredAsValidUtf8) {
  using namespace std::string_literals;
  // U+FFFD, the replacement character, in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  // A sequence cut off at the end gets one mark for all its bytes (E2 82 gives one), but bytes
  // that can never begin a valid sequence get one each: C0 AF gives two and ED A0 80 three. NUL is
  // valid UTF-8 and is replaced all the same; its literal needs the s suffix, or the string would
  // end at "a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain café", "plain café"},
      {"caf\xe9 au lait", "caf" + fffd + " au lait"},
      {"a\0b"s, "a" + fffd + "b"},
      {"cut \xE2\x82", "cut " + fffd},
      {"\xC0\xAF overlong", fffd + fffd + " overlong"},
      {"\xED\xA0\x80 surrogate", fffd + fffd + fffd + " surrogate"},
  };
  for (const auto& [raw, stored] : cases) {
    SCOPED_TRACE(raw);
    Reading r;
    // The same raw bytes go into both flavours, so the HTML has to be repaired exactly as the
    // plain text is.
    auto capture =
        r.read({flavour("public.utf8-plain-text", raw), flavour("public.html", "<b>" + raw + "</b>")}, false);
    ASSERT_TRUE(capture);
    EXPECT_EQ(*capture,
              clipboard::ClipboardCapture(clipboard::TextCapture{stored, "<b>" + stored + "</b>", std::nullopt}));
  }
}

TEST(ChangeReader, NothingReadable) {
  // Empty text counts as no text, a PNG that does not decode gives no image, and HTML is not
  // captured without plain text beside it.
  const std::vector<std::vector<Flavour>> cases = {
      {},
      {flavour("public.utf8-plain-text", "")},
      {flavour("public.png", "not a png")},
      {flavour("public.html", "<p>x</p>")},
  };
  for (const auto& flavours : cases) {
    Reading r;
    EXPECT_EQ(r.read(flavours, true), std::nullopt) << flavours.size();
  }
}

}  // namespace
}  // namespace tervo::test
