// The first page of a PDF rendered by the child program, and what a broken,
// hostile or hanging child costs.
#include "platform/linux/pdf_render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/capture/image_codec.h"
#include "core/tests/support/database_fixtures.h"
#include "platform/linux/pdf_page_size.h"
#include "platform/linux/tests/pdf_document.h"

namespace tervo::test {
namespace {

namespace fs = std::filesystem;
using platform::pdf::RenderOptions;

RenderOptions pdf_helper_options() {
  RenderOptions options;
  options.helper = platform::pdf::default_helper();
  // Only a hang ends a render here, never a busy machine.
  options.timeout = kPatience;
  return options;
}

// A stand-in child written as a script in a temporary folder.
struct FakeHelper {
  fs::path dir;
  fs::path path;
  explicit FakeHelper(const std::string& body) {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and each helper
    // gets a folder of its own.
    std::string pattern = (fs::temp_directory_path() / "tervo-pdf-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    path = dir / "helper";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
  }
  // The script goes with the object, so a FakeHelper must outlive the render that uses its path.
  ~FakeHelper() { fs::remove_all(dir); }
};

TEST(PdfPageSize, ScaleRoundingAndRotation) {
  struct Case {
    double w, h;
    int rotation;
    std::uint32_t pw, ph;
  };
  // Sizes are doubled, then held to 2048 on the longer side: 2384 x 3370 would be 4768 x 6740, so
  // it becomes 2384 * 2048 / 3370 = 1449 by 2048. A quarter turn swaps the sides, and -90 counts
  // as 270. No side falls below one pixel: 0.2 points, and the height of the 100000 x 1 page, both
  // give 1.
  for (const Case& c : {Case{612, 792, 0, 1224, 1584}, Case{2384, 3370, 0, 1449, 2048}, Case{100, 50, 90, 100, 200},
                        Case{100, 50, 270, 100, 200}, Case{100, 50, -90, 100, 200}, Case{100, 50, 180, 200, 100},
                        Case{0.2, 0.2, 0, 1, 1}, Case{100000, 1, 0, 2048, 1}}) {
    auto size = pdf_page::pixel_size(c.w, c.h, c.rotation);
    ASSERT_TRUE(size) << c.w << "x" << c.h;
    EXPECT_EQ(size->width, c.pw) << c.w << "x" << c.h << " r" << c.rotation;
    EXPECT_EQ(size->height, c.ph) << c.w << "x" << c.h << " r" << c.rotation;
  }
  // Zero, negative and not-a-number sides give no size at all, unlike tiny positive ones, which
  // are raised to one pixel.
  EXPECT_FALSE(pdf_page::pixel_size(0, 100, 0));
  EXPECT_FALSE(pdf_page::pixel_size(100, -1, 0));
  EXPECT_FALSE(pdf_page::pixel_size(std::nan(""), 100, 0));
}

TEST(PdfPageSize, Unpremultiply) {
  // With alpha 0 there is nothing to divide by, so leftover colour is cleared to zero.
  std::uint8_t clear[4] = {9, 9, 9, 0};
  pdf_page::unpremultiply(clear);
  EXPECT_EQ(std::vector<std::uint8_t>(clear, clear + 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // Each colour is scaled by 255 / alpha and rounded: 64 * 255 / 128 = 127.5 gives 128, and 128
  // gives 255. Alpha itself stays 128.
  std::uint8_t half[4] = {64, 128, 0, 128};
  pdf_page::unpremultiply(half);
  EXPECT_EQ(std::vector<std::uint8_t>(half, half + 4), (std::vector<std::uint8_t>{128, 255, 0, 128}));
  std::uint8_t opaque[4] = {1, 2, 3, 255};
  pdf_page::unpremultiply(opaque);
  EXPECT_EQ(std::vector<std::uint8_t>(opaque, opaque + 4), (std::vector<std::uint8_t>{1, 2, 3, 255}));
}

TEST(PdfRender, TheFirstPageAtTwiceItsPointSize) {
  auto image = platform::pdf::render_first_page(make_pdf(100, 50), pdf_helper_options());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mime, "image/png");
  EXPECT_EQ(image->width, 200u);
  EXPECT_EQ(image->height, 100u);
  auto decoded = image_codec::decode(image->bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    // Pixels lie row by row at four bytes each, so (10, 50) in a row of 200 starts at byte 40040.
    const std::size_t at = (std::size_t{y} * decoded->width + x) * 4;
    return std::vector<std::uint8_t>(decoded->rgba.begin() + at, decoded->rgba.begin() + at + 4);
  };
  EXPECT_EQ(pixel(10, 50), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  // The right half is never painted and stays transparent; the renderer puts no white paper behind
  // the page.
  EXPECT_EQ(pixel(190, 50), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

// The renderer of the platform's services: the same page with its options.
TEST(PdfRender, TheServicesRendererUsesItsOptions) {
  platform::pdf::HelperPdfRenderer renderer(pdf_helper_options());
  // This compares whole results of separate renders, bytes included, so rendering the same page
  // twice must give identical output.
  EXPECT_EQ(renderer.render_first_page(make_pdf(100, 50)),
            platform::pdf::render_first_page(make_pdf(100, 50), pdf_helper_options()));
  EXPECT_EQ(renderer.render_first_page(make_pdf(100, 50))->width, 200u);
  RenderOptions missing;
  // A helper that does not exist shows that the options given to the constructor are the ones
  // used: with the default helper this page would render.
  missing.helper = "/nonexistent/tervo-pdf-page";
  EXPECT_FALSE(platform::pdf::HelperPdfRenderer(missing).render_first_page(make_pdf(100, 50)));
}

TEST(PdfRender, ARotatedPageSwapsItsSides) {
  auto image = platform::pdf::render_first_page(make_pdf(100, 50, 90), pdf_helper_options());
  ASSERT_TRUE(image);
  // The page of 100 x 50 points turns to 50 x 100, and doubling gives 100 x 200 pixels.
  EXPECT_EQ(image->width, 100u);
  EXPECT_EQ(image->height, 200u);
}

TEST(PdfRender, BrokenInputGivesNoPreviewAndNoWarning) {
  // The recorder is created before the renders and spans both, so a warning from either the junk
  // or the empty input would show up below.
  LogRecorder log;
  const std::string junk = "%PDF-1.4 this is not really a document";
  EXPECT_FALSE(
      platform::pdf::render_first_page(std::vector<std::uint8_t>(junk.begin(), junk.end()), pdf_helper_options()));
  EXPECT_FALSE(platform::pdf::render_first_page({}, pdf_helper_options()));
  EXPECT_TRUE(log.messages_starting("pdf preview").empty());
}

TEST(PdfRender, AChildThatHangsIsKilledAtItsDeadlineWithAWarning) {
  LogRecorder log;
  // Left alone, the child would sleep ten minutes: ending well before that,
  // the render was ended by its deadline.
  FakeHelper hang("exec sleep 600");
  RenderOptions options;
  options.helper = hang.path;
  options.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::pdf::render_first_page(make_pdf(10, 10), options));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
  // Exactly one warning is expected, and it names the deadline set above.
  EXPECT_EQ(log.messages_starting("pdf preview renderer killed after 300 ms").size(), 1u);
}

TEST(PdfRender, ACrashingOrBabblingChildCostsAWarning) {
  struct Case {
    std::string body;
    std::string warning;
  };
  // Signal 11 is SIGSEGV, which the shell sends to itself through $$. The last body prints two
  // little-endian numbers, a width and height of 2, and then three bytes where 2 x 2 RGBA pixels
  // need 16.
  for (const Case& c : {Case{"kill -SEGV $$", "pdf preview renderer ended by signal 11"},
                        Case{"exit 3", "pdf preview renderer failed with status 3"},
                        Case{"printf 'abc'", "pdf preview renderer answered no image"},
                        Case{"printf '\\002\\000\\000\\000\\002\\000\\000\\000xyz'",
                             "pdf preview renderer answered a malformed image"}}) {
    // A new recorder for each case keeps the count at one; a shared one could also hold lines from
    // earlier cases.
    LogRecorder log;
    FakeHelper helper(c.body);
    RenderOptions options;
    options.helper = helper.path;
    EXPECT_FALSE(platform::pdf::render_first_page(make_pdf(10, 10), options)) << c.body;
    EXPECT_EQ(log.messages_starting(c.warning).size(), 1u) << c.body;
  }
}

TEST(PdfRender, AMissingHelperGivesNoPreview) {
  RenderOptions options;
  options.helper = "/nonexistent/tervo-pdf-page";
  // Only the absent image is checked here; the test makes no demand on the log.
  EXPECT_FALSE(platform::pdf::render_first_page(make_pdf(10, 10), options));
}

}  // namespace
}  // namespace tervo::test
