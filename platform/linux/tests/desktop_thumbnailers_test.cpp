// Video posters through the desktop's thumbnailer entries: a test entry and
// a small script stand in for an installed video thumbnailer.
#include "platform/linux/desktop_thumbnailers.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "core/src/capture/image_codec.h"
#include "core/tests/support/database_fixtures.h"
#include "platform/linux/thumbnail_render.h"

namespace tervo::platform::thumbnailers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0700);
}

TEST(ThumbnailerEntries, ParsedExpandedAndSkippedWithoutTheirProgram) {
  test::TempDir dir;
  write_script(dir / "draw", "exit 0\n");
  const std::string entry_text =
      "# a comment\n[Other Group]\nExec=/bin/false\n[Thumbnailer Entry]\nTryExec=" + (dir / "draw").string() +
      "\nExec=" + (dir / "draw").string() +
      " -i %i -o \"%o\" -s%s --uri %u 100%% %z\nMimeType=video/mp4;Video/QuickTime;\n";
  auto entry = parse_entry(entry_text);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->program, dir / "draw");
  EXPECT_EQ(entry->mime_types, (std::vector<std::string>{"video/mp4", "video/quicktime"}));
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
  EXPECT_EQ(poster_mime_type("/x/Clip.MOV"), "video/quicktime");
  EXPECT_EQ(poster_mime_type("/x/photo.png"), std::nullopt);
}

class Posters : public ::testing::Test {
 protected:
  Posters() {
    fs::create_directories(dir / "thumbnailers");
    GdkPixbuf* frame = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 800, 600);
    gdk_pixbuf_fill(frame, 0x204080ff);
    gdk_pixbuf_save(frame, (dir / "frame.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(frame);
    std::ofstream(dir / "clip.mp4") << "not really a video";
    std::ofstream(dir / "clip.3gp") << "not really a video";
  }
  void entry(const std::string& name, const std::string& script_body, const std::string& mime) {
    write_script(dir / name, script_body);
    std::ofstream(dir / "thumbnailers" / (name + ".thumbnailer"))
        << "[Thumbnailer Entry]\nTryExec=" << (dir / name).string() << "\nExec=" << (dir / name).string()
        << " %i %o %s\nMimeType=" << mime << ";\n";
  }
  thumbnail::ChildThumbnailer thumbnailer() {
    thumbnail::Options options;
    options.helper = thumbnail::default_helper();
    options.thumbnailer_folders = {dir / "no-such-folder", dir / "thumbnailers"};
    return thumbnail::ChildThumbnailer(options);
  }
  test::TempDir dir;
};

TEST_F(Posters, AnInstalledThumbnailerDrawsThePosterThatFitsTheSide) {
  entry("poster", "echo \"$1 $3\" > " + (dir / "args").string() + "\ncp " + (dir / "frame.png").string() + " \"$2\"\n",
        "video/mp4");
  auto png = thumbnailer().thumbnail_png(dir / "clip.mp4", 288, 10s);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(image_codec::png_dimensions(*png), (std::pair<std::uint32_t, std::uint32_t>{288, 216}));
  std::ifstream args(dir / "args");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, (dir / "clip.mp4").string() + " 288");
  // Its output folder is gone.
  for (const auto& item : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(item.path().filename().string().starts_with("poster-")) << item.path();
  }
  // No entry for the type: no poster.
  EXPECT_EQ(thumbnailer().thumbnail_png(dir / "clip.3gp", 288, 10s), std::unexpected(ThumbnailFailure::NoPreview));
}

TEST_F(Posters, AFailingOrHangingThumbnailerCostsNoPosterWithinTheDeadline) {
  entry("empty", "exit 0\n", "video/mp4");
  EXPECT_EQ(thumbnailer().thumbnail_png(dir / "clip.mp4", 288, 10s), std::unexpected(ThumbnailFailure::NoPreview));
  fs::remove(dir / "thumbnailers" / "empty.thumbnailer");
  // A script that starts a child and waits: both are ended at the deadline.
  entry("hang", "sleep 30 &\nwait\n", "video/3gpp");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(thumbnailer().thumbnail_png(dir / "clip.3gp", 288, 300ms), std::unexpected(ThumbnailFailure::TimedOut));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace tervo::platform::thumbnailers
