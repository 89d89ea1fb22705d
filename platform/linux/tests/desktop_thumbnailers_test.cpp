// Thumbnails through the desktop's thumbnailer entries: test entries and
// small scripts stand in for installed thumbnailers.
#include "platform/linux/desktop_thumbnailers.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/capture/image_codec.h"
#include "core/tests/support/database_fixtures.h"
#include "platform/linux/thumbnail_render.h"

namespace tervo::platform::thumbnailers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kPatience;

// The stream is a temporary that closes at the end of its statement, so the text is complete on
// disk before the mode changes and before anyone runs the script. Linux refuses to execute a file
// that is still open for writing. Mode 0700 sets the execute bit that a freshly written file
// lacks.
void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0700);
}

TEST(ThumbnailerEntries, ParsedExpandedAndSkippedWithoutTheirProgram) {
  test::TempDir dir;
  write_script(dir / "draw", "exit 0\n");
  // The Exec under [Other Group] comes first and names /bin/false, so a parser that ignored group
  // headers would report the wrong program.
  const std::string entry_text =
      "# a comment\n[Other Group]\nExec=/bin/false\n[Thumbnailer Entry]\nTryExec=" + (dir / "draw").string() +
      "\nExec=" + (dir / "draw").string() +
      " -i %i -o \"%o\" -s%s --uri %u 100%% %z\nMimeType=video/mp4;Video/QuickTime;\n";
  auto entry = parse_entry(entry_text);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->program, dir / "draw");
  // Types come back in lower case, Video/QuickTime as video/quicktime, and the semicolon that ends
  // the list adds no empty type.
  EXPECT_EQ(entry->mime_types, (std::vector<std::string>{"video/mp4", "video/quicktime"}));
  // The arguments form a list, not a shell line, so the space in "a b" splits nothing and the
  // quotes round %o vanish. %s is replaced inside a word, giving -s288. %u becomes a file URI with
  // the space as %20 and the two UTF-8 bytes of é as %C3%A9. %% gives one percent sign, and the
  // unknown %z leaves an empty argument that still holds its place.
  EXPECT_EQ(expand(*entry, "/tmp/a b/clip é.mp4", "/tmp/out dir/p.png", 288),
            (std::vector<std::string>{"-i", "/tmp/a b/clip é.mp4", "-o", "/tmp/out dir/p.png", "-s288", "--uri",
                                      "file:///tmp/a%20b/clip%20%C3%A9.mp4", "100%", ""}));

  // A program that is not installed, a missing TryExec, no Exec, an open quote.
  for (const std::string& broken :
       {std::string("[Thumbnailer Entry]\nExec=no-such-thumbnailer-program %i %o\nMimeType=video/mp4;\n"),
        "[Thumbnailer Entry]\nTryExec=/no/such/program\nExec=" + (dir / "draw").string() + "\nMimeType=video/mp4;\n",
        std::string("[Thumbnailer Entry]\nMimeType=video/mp4;\n"),
        "[Thumbnailer Entry]\nExec=" + (dir / "draw").string() + " \"%i\nMimeType=video/mp4;\n"}) {
    EXPECT_FALSE(parse_entry(broken).has_value()) << broken;
  }
}

TEST(ThumbnailerEntries, TheMimeTypeIsTheDesktopsFromTheNameOrTheFirstBytes) {
  test::TempDir dir;
  std::ofstream(dir / "page.shtml") << "<!DOCTYPE html><html><body>hi</body></html>";
  // The length of 4 is passed because the last byte is zero; built from the bare literal, the
  // string would stop after three bytes.
  std::ofstream(dir / "blob.unknown-kind") << std::string("\x01\x02\x03\x00", 4);
  struct Case {
    fs::path file;
    std::optional<std::string> type;
  };
  // The test creates nothing under /x, so those types have to come from the name alone. Clip.MOV
  // and raw.CR2 also show that the case of the extension does not matter. The last row expects no
  // type at all: neither its name nor its four bytes settle one.
  const std::vector<Case> cases{
      {"/x/Clip.MOV", "video/quicktime"},
      {"/x/photo.png", "image/png"},
      {"/x/letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"/x/letter.rtf", "application/rtf"},
      {"/x/paper.ps", "application/postscript"},
      {"/x/raw.CR2", "image/x-canon-cr2"},
      // A name that leaves the type open is settled by the bytes.
      {dir / "page.shtml", "text/html"},
      {dir / "blob.unknown-kind", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type(c.file), c.type) << c.file;
  // Without sniffing, only the name counts.
  EXPECT_EQ(mime_type(dir / "page.shtml", false), std::nullopt);
}

TEST(ThumbnailerEntries, AnEntryListingAnAliasOfTheTypeIsFound) {
  test::TempDir dir;
  write_script(dir / "draw", "exit 0\n");
  // This folder stays empty for the first lookup, which must therefore go on to the second folder
  // instead of stopping here.
  fs::create_directories(dir / "first");
  fs::create_directories(dir / "second");
  // The entry lists application/x-msword while the lookup asks for application/msword, so
  // comparing the two strings alone would miss it.
  std::ofstream(dir / "second" / "word.thumbnailer")
      << "[Thumbnailer Entry]\nExec=" << (dir / "draw").string() << " %i %o\nMimeType=application/x-msword;\n";
  // The text names text/html in a proper entry group, which leaves the .txt ending as the reason
  // to pass it over.
  std::ofstream(dir / "second" / "notes.txt") << "[Thumbnailer Entry]\nExec=/bin/true\nMimeType=text/html;\n";
  const std::vector<fs::path> folders{dir / "first", dir / "second"};
  auto found = find_entry(folders, "application/msword");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->program, dir / "draw");
  EXPECT_FALSE(find_entry(folders, "text/html").has_value());  // not a .thumbnailer file
  // The first folder wins.
  std::ofstream(dir / "first" / "z.thumbnailer")
      << "[Thumbnailer Entry]\nExec=/bin/true %i %o\nMimeType=application/msword;\n";
  // The same folder list now gives another program, so the lookup has to see files added since the
  // previous call. The alias entry in the second folder still matches but comes later.
  EXPECT_EQ(find_entry(folders, "application/msword")->program, "/bin/true");
}

class Posters : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with these inputs and an
  // empty thumbnailers folder; entries written by one test cannot serve another.
  Posters() {
    fs::create_directories(dir / "thumbnailers");
    // The 4:3 shape fixes the sizes expected below: fitted to a side of 288 the frame becomes 288
    // x 216 (600 * 288 / 800), and fitted to 100 it becomes 100 x 75.
    GdkPixbuf* frame = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 800, 600);
    gdk_pixbuf_fill(frame, 0x204080ff);
    gdk_pixbuf_save(frame, (dir / "frame.png").c_str(), "png", nullptr, nullptr);
    // gdk_pixbuf_new hands its caller a reference, which is given back once the file is written.
    g_object_unref(frame);
    // The contents are no video, so a poster of this file can only come from a script that ignores
    // what it is given.
    std::ofstream(dir / "clip.mp4") << "not really a video";
    std::ofstream(dir / "clip.3gp") << "not really a video";
    std::ofstream(dir / "page.html") << "<html><body>hi</body></html>";
    std::ofstream(dir / "raw.cr2") << "not a picture GdkPixbuf reads";
    std::ofstream(dir / "figure.eps") << "%!PS-Adobe-3.0 EPSF-3.0\n";
  }
  // A thumbnailer for `mime` that copies the frame and notes its run in <name>.ran.
  void copying_entry(const std::string& name, const std::string& mime) {
    // $1 is the input and $2 the output, in the order of the "%i %o %s" that entry() writes. The
    // .ran file lies beside the inputs, so a test can tell whether this script ran even when the
    // resulting picture would look the same.
    entry(name,
          "echo \"$1\" > " + (dir / (name + ".ran")).string() + "\ncp " + (dir / "frame.png").string() + " \"$2\"\n",
          mime);
  }
  void entry(const std::string& name, const std::string& script_body, const std::string& mime) {
    // The script has to exist and be executable before the entry is used, because an entry whose
    // TryExec is missing is skipped.
    write_script(dir / name, script_body);
    std::ofstream(dir / "thumbnailers" / (name + ".thumbnailer"))
        << "[Thumbnailer Entry]\nTryExec=" << (dir / name).string() << "\nExec=" << (dir / name).string()
        << " %i %o %s\nMimeType=" << mime << ";\n";
  }
  thumbnail::ChildThumbnailer thumbnailer() {
    thumbnail::Options options;
    options.helper = thumbnail::default_helper();
    // The first folder is never created: a missing folder must be passed over without hiding the
    // entries of the next one.
    options.thumbnailer_folders = {dir / "no-such-folder", dir / "thumbnailers"};
    return thumbnail::ChildThumbnailer(options);
  }
  test::TempDir dir;
};

TEST_F(Posters, AnInstalledThumbnailerDrawsThePosterThatFitsTheSide) {
  // This script also records $3, the requested side, which copying_entry leaves out.
  entry("poster", "echo \"$1 $3\" > " + (dir / "args").string() + "\ncp " + (dir / "frame.png").string() + " \"$2\"\n",
        "video/mp4");
  auto png = thumbnailer().thumbnail_png(dir / "clip.mp4", 288, kPatience);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(image_codec::png_dimensions(*png), (std::pair<std::uint32_t, std::uint32_t>{288, 216}));
  std::ifstream args(dir / "args");
  std::string line;
  std::getline(args, line);
  // The script received the clip's own path and the side of 288 as plain text.
  EXPECT_EQ(line, (dir / "clip.mp4").string() + " 288");
  // Its output folder is gone.
  for (const auto& item : fs::directory_iterator(dir.path())) {
    // The script itself is called "poster", without the dash, so the prefix does not match it.
    EXPECT_FALSE(item.path().filename().string().starts_with("poster-")) << item.path();
  }
  // No entry for the type: no poster.
  EXPECT_EQ(thumbnailer().thumbnail_png(dir / "clip.3gp", 288, kPatience),
            std::unexpected(ThumbnailFailure::NoPreview));
}

TEST_F(Posters, EveryKindGoesToTheDesktopsThumbnailerForItsType) {
  copying_entry("docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  copying_entry("web", "text/html");
  copying_entry("raw", "image/x-canon-cr2");
  copying_entry("eps", "image/x-eps");
  std::ofstream(dir / "letter.docx") << "PK not really a document";
  for (const char* name : {"letter.docx", "page.html", "raw.cr2", "figure.eps"}) {
    auto png = thumbnailer().thumbnail_png(dir / name, 288, kPatience);
    ASSERT_TRUE(png.has_value()) << name;
    EXPECT_EQ(image_codec::png_dimensions(*png), (std::pair<std::uint32_t, std::uint32_t>{288, 216})) << name;
  }
  // The four posters have the same size, so only these marks prove that each type reached its own
  // script.
  for (const char* ran : {"docx.ran", "web.ran", "raw.ran", "eps.ran"}) EXPECT_TRUE(fs::exists(dir / ran)) << ran;
}

TEST_F(Posters, OurOwnRenderersComeFirstWhereTheyDrawTheFile) {
  copying_entry("png", "image/png");
  copying_entry("svg", "image/svg+xml");
  std::ofstream(dir / "drawing.svg")
      << "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'><rect width='200' height='100'/></svg>";
  auto picture = thumbnailer().thumbnail_png(dir / "frame.png", 100, kPatience);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(image_codec::png_dimensions(*picture), (std::pair<std::uint32_t, std::uint32_t>{100, 75}));
  auto drawing = thumbnailer().thumbnail_png(dir / "drawing.svg", 100, kPatience);
  ASSERT_TRUE(drawing.has_value());
  EXPECT_EQ(image_codec::png_dimensions(*drawing), (std::pair<std::uint32_t, std::uint32_t>{100, 50}));
  // These checks must come before the broken picture below, whose fallback creates png.ran.
  EXPECT_FALSE(fs::exists(dir / "png.ran"));
  EXPECT_FALSE(fs::exists(dir / "svg.ran"));
  // A picture our child cannot read goes to the desktop's thumbnailer for it.
  std::ofstream(dir / "broken.png") << "not a picture";
  auto broken = thumbnailer().thumbnail_png(dir / "broken.png", 100, kPatience);
  // The file holds no picture, so this poster is the script's copy of the frame.
  ASSERT_TRUE(broken.has_value());
  EXPECT_TRUE(fs::exists(dir / "png.ran"));
}

TEST_F(Posters, WhatCanHaveAPictureFollowsTheInstalledThumbnailers) {
  // No entry has been written yet, so what this one draws does not depend on the thumbnailers
  // folder.
  auto before = thumbnailer();
  // These are bare names without files behind them, so the answer has to come from the name.
  for (const char* name : {"photo.png", "paper.pdf", "drawing.svg", "photo.heic"}) EXPECT_TRUE(before.draws(name));
  for (const char* name : {"page.html", "letter.rtf", "figure.ps", "saved.webarchive", "letter.docx"})
    EXPECT_FALSE(before.draws(name)) << name;
  copying_entry("web", "text/html");
  // A second thumbnailer is built after the entry is written; the test does not ask whether the
  // earlier one notices the change.
  auto after = thumbnailer();
  EXPECT_TRUE(after.draws("page.html"));
  // The upper-case .HTM leads to text/html too, so one entry covers both spellings.
  EXPECT_TRUE(after.draws("/somewhere/Index.HTM"));
  EXPECT_FALSE(after.draws("letter.rtf"));
}

TEST_F(Posters, AFailingOrHangingThumbnailerCostsNoPosterWithinTheDeadline) {
  // The script reports success but writes no output, so the exit status alone must not count as a
  // poster.
  entry("empty", "exit 0\n", "video/mp4");
  EXPECT_EQ(thumbnailer().thumbnail_png(dir / "clip.mp4", 288, kPatience),
            std::unexpected(ThumbnailFailure::NoPreview));
  fs::remove(dir / "thumbnailers" / "empty.thumbnailer");
  // A script that starts a child and waits: both are ended at the deadline.
  // Left alone they would take ten minutes; ending well before, they were
  // cut off.
  entry("hang", "sleep 600 &\nwait\n", "video/3gpp");
  const auto started = std::chrono::steady_clock::now();
  // A deadline is reported as TimedOut, apart from the NoPreview of a thumbnailer that ended
  // without a picture.
  EXPECT_EQ(thumbnailer().thumbnail_png(dir / "clip.3gp", 288, 300ms), std::unexpected(ThumbnailFailure::TimedOut));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(5));
}

}  // namespace
}  // namespace tervo::platform::thumbnailers
