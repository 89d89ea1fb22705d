// The X11 platform's services as the program opens them, on a private Xvfb.
#include "platform/linux/x11_platform.h"

#include <gtest/gtest.h>

#include "platform/linux/tests/pdf_document.h"
#include "platform/linux/tests/x_server.h"

namespace tervo::test {
namespace {

using platform::x11::make_x11_platform;

class X11PlatformTest : public XServerTest {};

TEST_F(X11PlatformTest, EveryServiceOnTheDisplay) {
  auto services = make_x11_platform(x.display());
  ASSERT_TRUE(services) << services.error();
  ASSERT_TRUE(services->pasteboard);
  EXPECT_GE(services->pasteboard->change_count(), 1);
  ASSERT_TRUE(services->windows);
  EXPECT_EQ(services->windows->active_window(), std::nullopt);
  EXPECT_TRUE(services->icons);
  EXPECT_TRUE(services->installed);
  // The renderer is the child program beside the build.
  ASSERT_TRUE(services->pdf);
  auto page = services->pdf->render_first_page(make_pdf(100, 50));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "image/png");
  EXPECT_EQ(page->width, 200u);
  EXPECT_EQ(page->height, 100u);
}

TEST(X11Platform, NoDisplayIsAnErrorText) {
  auto services = make_x11_platform(":59999");
  ASSERT_FALSE(services);
  EXPECT_EQ(services.error(), "cannot open X display :59999");
}

}  // namespace
}  // namespace tervo::test
