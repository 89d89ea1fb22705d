// The tray in a system tray of the XEmbed kind: the colours a plain frame
// takes from the panel, and the real thing in trayer on the private X
// server: the icon light on its dark panel, a left click that opens History
// (the icon's click) and a right click that opens the menu.
#include "shell/gtk/xembed_tray.h"

#include <thread>

#include "shell/gtk/tests/gtk_shell_fixture.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tervo::shell::gtk {
namespace {

using namespace std::chrono_literals;
using namespace fixture;
using xembed::Rgb;

// A frame as the program draws a plain one: two dark bars on nothing.
GdkPixbuf* bars(int size, guint32 rgba) {
  GdkPixbuf* frame = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(frame, 0);
  GdkPixbuf* bar = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size * 5 / 9, size / 7);
  gdk_pixbuf_fill(bar, rgba);
  gdk_pixbuf_copy_area(bar, 0, 0, gdk_pixbuf_get_width(bar), gdk_pixbuf_get_height(bar), frame, size / 7, size / 3);
  gdk_pixbuf_copy_area(bar, 0, 0, gdk_pixbuf_get_width(bar), gdk_pixbuf_get_height(bar), frame, size * 3 / 10,
                       size * 7 / 12);
  g_object_unref(bar);
  return frame;
}

std::string png_of(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  std::string out;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) out.assign(buffer, size);
  g_free(buffer);
  return out;
}

// A frame `behind` in one colour, with `frame`'s drawing over it.
GdkPixbuf* panel_under(GdkPixbuf* frame, guint32 panel_rgba) {
  const int size = gdk_pixbuf_get_width(frame);
  GdkPixbuf* screen = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(screen, panel_rgba);
  gdk_pixbuf_composite(frame, screen, 0, 0, size, size, 0, 0, 1, 1, GDK_INTERP_NEAREST, 255);
  return screen;
}

TEST(XEmbedTrayLook, APlainFrameTakesTheTraysForegroundElseContrastsWithThePanel) {
  struct Case {
    std::optional<Rgb> foreground;
    std::optional<bool> dark_panel;
    std::optional<Rgb> colour;
  };
  const Case cases[] = {
      {Rgb{0xee, 0xee, 0xec}, true, Rgb{0xee, 0xee, 0xec}},  // the tray says which colour
      {Rgb{0x2e, 0x34, 0x36}, true, Rgb{0x2e, 0x34, 0x36}},  // even against the panel's look
      {std::nullopt, true, Rgb{255, 255, 255}},              // light on dark
      {std::nullopt, false, Rgb{0, 0, 0}},                   // dark on light
      {std::nullopt, std::nullopt, std::nullopt},            // not known yet: the frame as drawn
  };
  for (const auto& c : cases) EXPECT_EQ(xembed::template_colour(c.foreground, c.dark_panel), c.colour);
}

TEST(XEmbedTrayLook, ThePanelIsJudgedWhereTheIconDrawsNothing) {
  GdkPixbuf* black_bars = bars(24, 0x000000ff);
  GdkPixbuf* white_bars = bars(24, 0xffffffff);
  struct Case {
    GdkPixbuf* frame;
    guint32 panel;
    bool dark;
  };
  // The icon's own bars, drawn over the panel, do not sway the judgement.
  const Case cases[] = {
      {black_bars, 0x202020ff, true},
      {white_bars, 0x202020ff, true},
      {black_bars, 0xe8e8e7ff, false},
      {white_bars, 0xe8e8e7ff, false},
  };
  for (const auto& c : cases) {
    GdkPixbuf* screen = panel_under(c.frame, c.panel);
    EXPECT_EQ(xembed::dark_behind(screen, c.frame), c.dark) << std::hex << c.panel;
    g_object_unref(screen);
  }
  // A frame that covers everything leaves nothing to judge by.
  GdkPixbuf* full = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 24, 24);
  gdk_pixbuf_fill(full, 0x000000ff);
  EXPECT_EQ(xembed::dark_behind(full, full), std::nullopt);
  g_object_unref(full);

  // Tinting keeps the shape and its half-transparent edges.
  GdkPixbuf* half = bars(24, 0x00000080);
  GdkPixbuf* light = xembed::tinted(half, Rgb{255, 255, 255});
  const guchar* before = gdk_pixbuf_read_pixels(half);
  const guchar* after = gdk_pixbuf_read_pixels(light);
  const int stride = gdk_pixbuf_get_rowstride(half);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      const int at = y * stride + x * 4;
      ASSERT_EQ(after[at + 3], before[at + 3]);
      if (before[at + 3] != 0) {
        ASSERT_EQ(after[at], 255);
      }
    }
  }
  for (GdkPixbuf* p : {black_bars, white_bars, half, light}) g_object_unref(p);
}

// trayer on the private X server, with a dark panel.
class TrayerTest : public GtkShellTest {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/trayer", X_OK) != 0) GTEST_SKIP() << "trayer is not installed";
    GtkShellTest::SetUp();
    if (IsSkipped()) return;
    const char* argv[] = {"/usr/bin/trayer",
                          "--edge",
                          "top",
                          "--align",
                          "left",
                          "--widthtype",
                          "pixel",
                          "--width",
                          "120",
                          "--height",
                          "32",
                          "--transparent",
                          "true",
                          "--alpha",
                          "0",
                          "--tint",
                          "0x202020",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&trayer_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(app->pump_until([] { return xembed::tray_manager_present(); }, kDeadline));
  }
  void TearDown() override {
    tray.reset();
    GtkShellTest::TearDown();
    if (trayer_ > 0) {
      ::kill(trayer_, SIGTERM);
      ::waitpid(trayer_, nullptr, 0);
    }
  }

  // The status icon's window: a plug among this program's toplevels.
  static std::optional<GdkRectangle> icon_area() {
    std::optional<GdkRectangle> area;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      if (!g_type_is_a(G_OBJECT_TYPE(l->data), g_type_from_name("GtkPlug")) ||
          !gtk_widget_get_mapped(GTK_WIDGET(l->data)))
        continue;
      GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(l->data));
      GdkRectangle r{};
      gdk_window_get_origin(window, &r.x, &r.y);
      r.width = gdk_window_get_width(window);
      r.height = gdk_window_get_height(window);
      if (r.width > 1 && r.height > 1) area = r;
    }
    g_list_free(toplevels);
    return area;
  }

  // How many pixels of the icon's area on screen are near white.
  static int light_pixels(const GdkRectangle& area) {
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y, area.width, area.height);
    if (shot == nullptr) return 0;
    int light = 0;
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    for (int y = 0; y < area.height; ++y) {
      for (int x = 0; x < area.width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++light;
      }
    }
    g_object_unref(shot);
    return light;
  }

  static bool menu_shown() {
    bool shown = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
      if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) shown = true;
    }
    g_list_free(toplevels);
    return shown;
  }

  void click(const GdkRectangle& area, unsigned button) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XTestFakeMotionEvent(dpy, -1, area.x + area.width / 2, area.y + area.height / 2, CurrentTime);
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    XFlush(dpy);
  }

  pid_t trayer_ = -1;
  std::shared_ptr<Tray> tray;
};

TEST_F(TrayerTest, ThePlainIconIsLightOnTheDarkPanelALeftClickIsTheIconsAndARightClickOpensTheMenu) {
  // A light desktop: the frame comes drawn dark, as for a light panel.
  GdkPixbuf* frame = bars(36, 0x000000ff);
  TrayConfig config;
  config.id = "tervo";
  config.icon_png = png_of(frame);
  g_object_unref(frame);
  config.icon_as_template = true;
  config.tooltip = "Tervo";
  config.menu = {MenuItem::item("history", "Open History", std::nullopt), MenuItem::item("quit", "Quit", std::nullopt)};
  config.menu_on_left_click = false;
  std::vector<std::string> clicks;
  config.on_icon_event = [&clicks](App&, const TrayIconEvent& event) {
    clicks.push_back(std::string(event.button == TrayIconEvent::Button::Left ? "left" : "other") +
                     (event.state == TrayIconEvent::State::Down ? " down" : " up"));
  };
  auto created = app->create_tray(config);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  tray = *created;

  std::optional<GdkRectangle> area;
  int light = 0;
  const bool drawn_light = app->pump_until(
      [&] {
        area = icon_area();
        light = area ? light_pixels(*area) : 0;
        return light > 20;
      },
      kDeadline);
  ASSERT_TRUE(area.has_value()) << "the icon was not docked";
  EXPECT_TRUE(drawn_light) << "light pixels: " << light;

  click(*area, 1);
  ASSERT_TRUE(app->pump_until([&] { return clicks.size() >= 2; }, kDeadline));
  EXPECT_EQ(clicks, (std::vector<std::string>{"left down", "left up"}));
  EXPECT_FALSE(menu_shown());

  click(*area, 3);
  EXPECT_TRUE(app->pump_until([&] { return menu_shown(); }, kDeadline));
  EXPECT_EQ(clicks.size(), 2u);
}

}  // namespace
}  // namespace tervo::shell::gtk
