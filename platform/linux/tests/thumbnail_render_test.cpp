// Thumbnails drawn by the child program from real files, served through the
// URL scheme, and what hostile files cost.
#include "platform/linux/thumbnail_render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/capture/image_codec.h"
#include "core/src/previews/protocol.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"
#include "platform/linux/desktop_thumbnailers.h"
#include "platform/linux/tests/pdf_document.h"

namespace tervo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ThumbnailFailure;

// Left alone, the hostile inputs here take hours (the PDF bomb) or for ever
// (a renderer that sleeps, a pipe nobody writes to): one that ends well
// within this was cut off.
constexpr auto kCutOff = std::chrono::minutes(5);

platform::thumbnail::ChildThumbnailer real_thumbnailer() {
  platform::thumbnail::Options options;
  options.helper = platform::thumbnail::default_helper();
  return platform::thumbnail::ChildThumbnailer(options);
}

// A picture of width × height in GdkPixbuf's format `type`.
void save_picture(const fs::path& path, int width, int height, const char* type) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  ASSERT_NE(pixbuf, nullptr);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  GError* error = nullptr;
  GdkPixbuf* saved = pixbuf;
  // JPEG stores no alpha, so the picture is made again with three channels. The first pixbuf is
  // released here and the second after saving, which leaves one to release on either path.
  if (std::string_view(type) == "jpeg") {
    saved = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(saved, 0x3366ccff);
    g_object_unref(pixbuf);
  }
  ASSERT_TRUE(gdk_pixbuf_save(saved, path.c_str(), type, &error, nullptr)) << (error ? error->message : "");
  g_object_unref(saved);
}

// The checksum PNG puts after each chunk, worked out bit by bit. 0 - (crc & 1) is all ones when
// the lowest bit is set and zero otherwise, so the polynomial is mixed in only for a set bit.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Most significant byte first, as PNG stores its numbers: 60000 is 0xEA60 and becomes 00 00 EA 60.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG whose header claims 60000 × 60000 pixels, followed by a little data.
std::string giant_png_header() {
  // The length 5 is given because the literal holds zero bytes, at which a plain string would end.
  const std::string ihdr = "IHDR" + be32(60000) + be32(60000) + std::string("\x08\x06\x00\x00\x00", 5);
  std::string png("\x89PNG\r\n\x1A\n", 8);
  // A chunk's length counts its data alone, here 4 + 4 + 5 = 13, while its checksum covers the
  // type name too. That is why ihdr starts with the name. With both right, a reader gets as far as
  // the claimed size: 3.6 billion pixels.
  png += be32(13) + ihdr + be32(crc32(ihdr));
  const std::string idat = "IDAT" + std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
  png += be32(9) + idat + be32(crc32(idat));
  return png;
}

std::pair<std::uint32_t, std::uint32_t> size_of(const std::vector<std::uint8_t>& png) {
  return image_codec::png_dimensions(png);
}

// Each test gets a new fixture, so it can add, swap or damage files in dir without touching
// another test's.
class Thumbnails : public ::testing::Test {
 protected:
  Thumbnails() {
    save_picture(dir / "photo.png", 800, 600, "png");
    save_picture(dir / "photo.jpg", 4000, 3000, "jpeg");
    save_picture(dir / "scan.tiff", 300, 900, "tiff");
    std::ofstream(dir / "drawing.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'><rect width='200' height='100' "
           "fill='red'/></svg>";
    const auto pdf = make_pdf(612, 792);
    std::ofstream(dir / "paper.pdf", std::ios::binary)
        .write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
  }
  TempDir dir;
};

TEST_F(Thumbnails, EachKindOfPictureFitsTheSquare) {
  auto thumbnailer = real_thumbnailer();
  struct Case {
    const char* name;
    std::pair<std::uint32_t, std::uint32_t> size;
  };
  // Pictures larger than the square shrink and smaller ones keep their size: 4000 × 3000 becomes
  // 1024 × 768, while 800 × 600 stays. Drawings and pages are scaled up to fill it: 200 × 100
  // becomes 1024 × 512, and a page of 612 × 792 becomes 791 × 1024, since 612 × 1024 / 792 is
  // 791.3.
  for (const Case& c : {Case{"photo.png", {800, 600}}, Case{"photo.jpg", {1024, 768}}, Case{"scan.tiff", {300, 900}},
                        Case{"drawing.svg", {1024, 512}}, Case{"paper.pdf", {791, 1024}}}) {
    auto png = thumbnailer.thumbnail_png(dir / c.name, 1024, kPatience);
    ASSERT_TRUE(png.has_value()) << c.name;
    EXPECT_EQ(size_of(*png), c.size) << c.name;
  }
}

TEST_F(Thumbnails, HostileFilesCostNoPictureWithinTheirDeadline) {
  std::ofstream(dir / "giant.png", std::ios::binary) << giant_png_header();
  {
    std::ifstream in(dir / "photo.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Sixty bytes keep the signature (8) and the whole header chunk (25), so the size is readable
    // and the file breaks off after it.
    std::ofstream(dir / "truncated.png", std::ios::binary) << bytes.substr(0, 60);
  }
  std::ofstream(dir / "garbage.pdf") << "%PDF-1.4\n1 0 obj << /Type /Catalog >> nonsense";
  std::ofstream(dir / "bad.svg") << "<svg><unclosed";
  auto thumbnailer = real_thumbnailer();
  for (const char* name : {"giant.png", "truncated.png", "garbage.pdf", "bad.svg", "missing.png"}) {
    auto png = thumbnailer.thumbnail_png(dir / name, 1024, kPatience);
    // A truncated picture may still give what its first rows hold.
    if (std::string_view(name) != "truncated.png") {
      EXPECT_FALSE(png.has_value()) << name;
    }
    // Refused by the child, not stopped by the deadline.
    if (!png) {
      EXPECT_EQ(png.error(), ThumbnailFailure::NoPreview) << name;
    }
  }

  // A renderer that hangs is killed at the deadline.
  const fs::path script = dir / "hang";
  // exec puts sleep into the shell's own process, so killing that process ends the sleep as well.
  // Ten minutes is twice kCutOff, so a run that waited for the script would fail the time check
  // below.
  std::ofstream(script) << "#!/bin/sh\nexec sleep 600\n";
  ::chmod(script.c_str(), 0700);
  platform::thumbnail::ChildThumbnailer hanging({script});
  const auto started = std::chrono::steady_clock::now();
  auto png = hanging.thumbnail_png(dir / "photo.png", 1024, 300ms);
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error(), ThumbnailFailure::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kCutOff);
}

// A files item of the fixture's files, served through the URL scheme by the
// real thumbnail child.
struct SchemeOverFiles {
  // Stores one item, F1, with two JSON arrays in step: entry i of the paths and entry i of the
  // identities describe the same file. Names go in unescaped, so they must not hold quotes or
  // backslashes.
  SchemeOverFiles(const fs::path& dir, const std::vector<std::string>& names,
                  std::vector<fs::path> thumbnailer_folders = {}) {
    fs::create_directories(data);
    std::string paths = "[";
    std::string identities = "[";
    for (const auto& name : names) {
      struct stat status {};
      // stat does not open the file, so a pipe among the names cannot block here. The inode is the
      // one of this moment; a file that takes the name later has another.
      EXPECT_EQ(::stat((dir / name).c_str(), &status), 0) << name;
      // The string starts as "[", so a size above 1 means that an entry is already there and a
      // comma is due. The closing bracket is added when the value is bound.
      paths += (paths.size() > 1 ? "," : "") + fmt::format("\"{}\"", (dir / name).string());
      identities += (identities.size() > 1 ? "," : "") + fmt::format("{{\"ino\":{}}}", status.st_ino);
    }
    exec(items.writer(),
         "INSERT INTO items (id, kind, captured_at, updated_at, files_paths_json, files_identity_json) "
         "VALUES ('F1', 'files', 1, 1, ?, ?)",
         {sqlite::Value(paths + "]"), sqlite::Value(identities + "]")});
    service.grants = std::make_shared<file_preview::DriveGrants>();
    platform::thumbnail::Options options{platform::thumbnail::default_helper()};
    options.thumbnailer_folders = std::move(thumbnailer_folders);
    service.probes =
        file_preview::system_probes(std::make_shared<platform::thumbnail::ChildThumbnailer>(std::move(options)));
    service.probes.on_local_volume = [](const fs::path&) { return true; };
    struct stat folder {};
    ::stat(dir.c_str(), &folder);
    // The folder's own device is given as the startup device, so the files count as lying on it
    // wherever the temporary folder is.
    service.startup_device = [d = folder.st_dev] { return std::optional<std::uint64_t>(d); };
    // Only a hostile file ends a request by its limits here.
    service.wait = kPatience;
    service.thumbnail_limit = kPatience;
    context.data_dir = [data = data]() -> std::expected<fs::path, std::string> { return data; };
    context.db = std::make_shared<db::Db>(items.db);
    // The context keeps the address of this object's service. A copy of the struct would still
    // point to the first one's, so use it in place.
    context.thumbnails = &service;
  }
  shell::UriResponse get(std::size_t index) {
    return protocol::route(context, {"main", "GET", fmt::format("tervo://file-preview/F1/{}/sm?v=1", index), {}});
  }
  // The folder must exist by then, since is_empty throws for a missing one; ask after a request,
  // not before.
  bool staging_empty() const { return fs::is_empty(data / "tmp.noindex"); }

  ItemsDb items;
  // Initialised from items.dir, so items has to be declared before it.
  fs::path data = items.dir / "data";
  file_preview::ThumbnailService service;
  protocol::RouteContext context;
};

TEST_F(Thumbnails, ServedThroughTheScheme) {
  ::mkfifo((dir / "pipe.png").c_str(), 0600);
  const std::vector<std::string> names = {"photo.png",   "photo.jpg", "scan.tiff",
                                          "drawing.svg", "paper.pdf", "pipe.png"};
  SchemeOverFiles scheme(dir.path(), names);
  for (std::size_t index = 0; index < 5; ++index) {
    auto response = scheme.get(index);
    ASSERT_EQ(response.status, 200) << names[index];
    const std::vector<std::uint8_t> png(response.body.begin(), response.body.end());
    const auto [w, h] = size_of(png);
    // The larger side alone has to reach 100: scan.tiff, 300 × 900, fits the square of 288 as 96 ×
    // 288.
    EXPECT_TRUE(w <= 288 && h <= 288 && std::max(w, h) >= 100) << names[index] << " " << w << "x" << h;
  }
  // The pipe is the last name, index 5. A plain open for reading would wait for a writer that
  // never comes.
  EXPECT_EQ(scheme.get(5).status, 404);
  EXPECT_TRUE(scheme.staging_empty());
}

// Sets an environment variable for the test's span.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was not set before is removed again, not left empty, as programs can tell
    // the two apart.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; a literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(Thumbnails, DocumentsAreDrawnByTheDesktopsThumbnailerFoundInItsDataFolders) {
  // A desktop whose data folders hold one thumbnailer, for Word documents
  // and web pages: a script that writes a picture of the file.
  const fs::path share = dir / "share";
  fs::create_directories(share / "thumbnailers");
  save_picture(dir / "page-drawn.png", 640, 480, "png");
  const fs::path script = dir / "office-thumbnailer";
  // Called with the arguments of the Exec line below: $1 is the file, $2 the picture to write, and
  // the size in third place is ignored.
  std::ofstream(script) << "#!/bin/sh\n[ -f \"$1\" ] || exit 1\ncp " << (dir / "page-drawn.png").string()
                        << " \"$2\"\n";
  ::chmod(script.c_str(), 0700);
  std::ofstream(share / "thumbnailers" / "office.thumbnailer")
      << "[Thumbnailer Entry]\nTryExec=" << script.string() << "\nExec=" << script.string()
      << " %i %o %s\nMimeType=application/vnd.openxmlformats-officedocument.wordprocessingml.document;text/html;\n";
  // The data home names a folder that does not exist, which keeps the user's own thumbnailers out.
  // Both variables must be set before default_folders() is called below.
  const ScopedEnv data_home("XDG_DATA_HOME", (dir / "no-data-home").string());
  const ScopedEnv data_dirs("XDG_DATA_DIRS", share.string() + ":/usr/share");

  // The length counts the zero bytes in; without it the text would end after the first four bytes.
  std::ofstream(dir / "report.docx") << std::string("PK\x03\x04\0\0 not really a document", 28);
  std::ofstream(dir / "page.html") << "<html><body>hello</body></html>";
  std::ofstream(dir / "letter.rtf") << "{\\rtf1 hello}";
  const std::vector<std::string> names = {"report.docx", "page.html", "letter.rtf"};
  SchemeOverFiles scheme(dir.path(), names, platform::thumbnailers::default_folders());
  for (std::size_t index = 0; index < 2; ++index) {
    auto response = scheme.get(index);
    ASSERT_EQ(response.status, 200) << names[index];
    const std::vector<std::uint8_t> png(response.body.begin(), response.body.end());
    // The script's picture of 640 × 480 scaled by 0.45 gives 288 × 216, so the size shows that the
    // picture came from it.
    EXPECT_EQ(size_of(png), (std::pair<std::uint32_t, std::uint32_t>{288, 216})) << names[index];
  }
  // No thumbnailer for RTF here: no picture.
  EXPECT_EQ(scheme.get(2).status, 404);
  EXPECT_TRUE(scheme.staging_empty());
}

TEST_F(Thumbnails, HostileFilesThroughTheSchemeAnswerNotFoundWithinTheirDeadline) {
  std::ofstream(dir / "giant.png", std::ios::binary) << giant_png_header();
  const auto bomb = make_pdf_bomb();
  std::ofstream(dir / "bomb.pdf", std::ios::binary)
      .write(reinterpret_cast<const char*>(bomb.data()), static_cast<std::streamsize>(bomb.size()));
  ::mkfifo((dir / "pipe.png").c_str(), 0600);
  std::ofstream(dir / "swapped.png", std::ios::binary) << "\x89PNG\r\n\x1A\n";
  const std::vector<std::string> names = {"giant.png", "bomb.pdf", "pipe.png", "swapped.png"};
  SchemeOverFiles scheme(dir.path(), names);
  // Replaces the patient limit from the constructor, so that the bomb is cut off after two
  // seconds.
  scheme.service.thumbnail_limit = 2s;
  // Another file takes the copied one's name while it is being opened.
  auto open_real = scheme.service.probes.open_file;
  // The wrapper calls the saved copy of the real function; going through the probe again would
  // call itself without end.
  scheme.service.probes.open_file = [&, open_real](const fs::path& path) {
    if (path.filename() == "swapped.png") {
      // The newcomer is a sound picture, so drawing it would answer 200: a 404 shows that the swap
      // itself was noticed.
      fs::copy_file(dir / "photo.png", dir / "fresh.png", fs::copy_options::overwrite_existing);
      // Renaming gives the path a new inode. Copying straight onto it would keep the recorded one,
      // and the swap would not show.
      fs::rename(dir / "fresh.png", path);
    }
    return open_real(path);
  };
  for (std::size_t index = 0; index < names.size(); ++index) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(scheme.get(index).status, 404) << names[index];
    EXPECT_LT(std::chrono::steady_clock::now() - started, kCutOff) << names[index];
  }
  EXPECT_TRUE(scheme.staging_empty());
}

TEST_F(Thumbnails, APdfBombIsKilledAtItsDeadline) {
  const auto bomb = make_pdf_bomb();
  std::ofstream(dir / "bomb.pdf", std::ios::binary)
      .write(reinterpret_cast<const char*>(bomb.data()), static_cast<std::streamsize>(bomb.size()));
  const auto started = std::chrono::steady_clock::now();
  auto png = real_thumbnailer().thumbnail_png(dir / "bomb.pdf", 1024, 1s);
  ASSERT_FALSE(png.has_value());
  // Through the scheme a refusal and a timeout both answer 404; asked directly, the thumbnailer
  // says which of the two it was.
  EXPECT_EQ(png.error(), ThumbnailFailure::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kCutOff);
}

}  // namespace
}  // namespace tervo::test
