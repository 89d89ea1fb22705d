// The front window, its application and icon on a private Xvfb with openbox.
#include "platform/linux/x11_windows.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/src/capture/image_codec.h"
#include "core/src/capture/window_info.h"
#include "platform/common/png_encode.h"
#include "platform/linux/tests/x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tervo::test {
namespace {

namespace fs = std::filesystem;
using platform::x11::X11WindowSystem;

// The test window carries this process's id, so this path is what the window system must report as
// its program.
std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// A data folder with one desktop entry for the test window's class and its icon.
struct DataDir {
  fs::path root;
  DataDir() {
    std::string pattern = (fs::temp_directory_path() / "tervo-xdg-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so it needs the string's own
    // writable buffer.
    root = ::mkdtemp(pattern.data());
    fs::create_directories(root / "applications");
    // The stream is a temporary and closes at the end of the statement, so the entry is on disk
    // before a test reads it. StartupWMClass must equal the class the tests give their windows,
    // since that ties the window to the name Probe Editor.
    std::ofstream(root / "applications/org.example.Probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=Probe Editor\nExec=probe %F\nIcon=probe\n"
           "StartupWMClass=TervoProbe\n";
    fs::create_directories(root / "icons/hicolor/48x48/apps");
    // Four bytes per pixel, 9216 in all. The side of 48 differs from the 16 and 32 of the window's
    // own icons, so the size of a result tells where it came from.
    const auto png = platform::encode_png(std::vector<std::uint8_t>(48 * 48 * 4, 200), 48, 48).value();
    std::ofstream(root / "icons/hicolor/48x48/apps/probe.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  ~DataDir() { fs::remove_all(root); }
};

class X11WindowsTest : public XServerTest {
 protected:
  // Needed because TestWindow::activate waits for _NET_ACTIVE_WINDOW, which the window manager
  // sets.
  bool wants_window_manager() const override { return true; }
  // Gives null after recording the failure, so each test must assert the pointer before using it.
  std::shared_ptr<X11WindowSystem> open(std::vector<fs::path> dirs) {
    auto opened = X11WindowSystem::open(x.display(), std::move(dirs));
    EXPECT_TRUE(opened) << opened.error();
    return opened ? *opened : nullptr;
  }
  // Built anew for each test, as googletest makes a fresh fixture object every time.
  DataDir data;
};

TEST_F(X11WindowsTest, NoActiveWindowGivesNone) {
  auto windows = open({});
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->active_window(), std::nullopt);
  // The same object is passed for both of the provider's sources.
  window_info::ActiveWindowProvider provider(windows, windows);
  EXPECT_EQ(provider.capture_source(), std::nullopt);
  EXPECT_EQ(provider.frontmost_icon(), std::nullopt);
}

TEST_F(X11WindowsTest, TheActiveWindowWithItsDesktopEntry) {
  auto windows = open({data.root});
  ASSERT_TRUE(windows);
  // The spaces around the title are there to be trimmed: the provider's window_title below has
  // none.
  TestWindow w(x, "  Report.txt — Probe  ", "tervo-probe", "TervoProbe");
  ASSERT_TRUE(w.activate());
  auto front = windows->active_window();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, ::getpid());
  EXPECT_EQ(front->app_name, "Probe Editor");
  EXPECT_EQ(front->bundle_file_name, "Probe Editor");
  EXPECT_EQ(front->bundle_path, self_exe());
  EXPECT_EQ(front->width, 300);
  EXPECT_EQ(front->height, 200);
  // The position is only bounded, because the window manager may place the window elsewhere than
  // the requested 100, 120.
  EXPECT_GE(front->x, 0);
  EXPECT_GT(front->y, 0);

  window_info::ActiveWindowProvider provider(windows, windows);
  auto source = provider.capture_source();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->app_name, "Probe Editor");
  // The key comes from the entry's name, in lower case and with a hyphen for the space.
  EXPECT_EQ(source->app_key, "probe-editor");
  EXPECT_EQ(source->window_title, "Report.txt — Probe");
  EXPECT_EQ(source->url, std::nullopt);
  // Another process's id gets no strings.
  EXPECT_EQ(windows->window_strings(front->pid + 1, "x"), platform::WindowStrings{});
}

TEST_F(X11WindowsTest, WithoutAnEntryTheClassNamesAndTheExecutableKeys) {
  // Without data folders no desktop entry can match, so the name falls back to the window class
  // and the bundle name to the file name of the executable.
  auto windows = open({});
  ASSERT_TRUE(windows);
  TestWindow w(x, "plain", "tervo-probe", "TervoProbe");
  ASSERT_TRUE(w.activate());
  auto front = windows->active_window();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->app_name, "TervoProbe");
  EXPECT_EQ(front->bundle_file_name, fs::path(self_exe()).filename().string());
}

TEST_F(X11WindowsTest, TheFrontIconIsTheLargestNetWmIconAsPng) {
  auto windows = open({data.root});
  ASSERT_TRUE(windows);
  TestWindow w(x, "icon", "tervo-probe", "TervoProbe");
  ASSERT_TRUE(w.activate());
  // Asks by program path; the icon comes from the front window, so the window must be active
  // first.
  auto png = windows->icon_png(self_exe());
  ASSERT_TRUE(png);
  auto decoded = image_codec::decode(*png);
  ASSERT_TRUE(decoded) << decoded.error();
  // The window offers squares of 16 and 32 pixels, and the larger must win.
  EXPECT_EQ(decoded->width, 32u);
  EXPECT_EQ(decoded->height, 32u);
  // 0x800000FF: blue, half transparent, straight.
  EXPECT_EQ(std::vector<std::uint8_t>(decoded->rgba.begin(), decoded->rgba.begin() + 4),
            (std::vector<std::uint8_t>{0, 0, 255, 128}));

  window_info::ActiveWindowProvider provider(windows, windows);
  auto icon = provider.frontmost_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->app_key, "probe-editor");
  // Base64 of a PNG always begins this way, because the format's fixed signature comes first.
  EXPECT_TRUE(icon->data_url.starts_with("data:image/png;base64,iVBOR"));
}

// Older programs (xterm) give their icon only as a WM_HINTS pixmap with a
// one-bit mask: its colours, transparent where the mask is clear.
TEST_F(X11WindowsTest, WithoutNetWmIconTheWmHintsPixmapIsTheIcon) {
  auto windows = open({data.root});
  ASSERT_TRUE(windows);
  TestWindow w(x, "old", "tervo-probe", "TervoProbe");
  Display* dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const Window root = DefaultRootWindow(dpy);
  // Unlike the sides of the other icons (16, 32 and 48), so the decoded size proves that the
  // pixmap was used.
  constexpr unsigned kSide = 20;
  const Pixmap pixmap = XCreatePixmap(dpy, root, kSide, kSide, DefaultDepth(dpy, DefaultScreen(dpy)));
  GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
  XSetForeground(dpy, gc, 0xFF0000);  // red on the default TrueColor visual
  XFillRectangle(dpy, pixmap, gc, 0, 0, kSide, kSide);
  // The mask has a depth of one bit, so it needs its own graphics context: a context only works on
  // drawables of the depth it was made for.
  const Pixmap mask = XCreatePixmap(dpy, root, kSide, kSide, 1);
  GC mask_gc = XCreateGC(dpy, mask, 0, nullptr);
  // A new pixmap has undefined contents, so the whole mask is cleared before its left half is set.
  XSetForeground(dpy, mask_gc, 0);
  XFillRectangle(dpy, mask, mask_gc, 0, 0, kSide, kSide);
  XSetForeground(dpy, mask_gc, 1);
  XFillRectangle(dpy, mask, mask_gc, 0, 0, kSide / 2, kSide);  // the left half shows
  XWMHints hints{};
  // The flags say which fields of the hints are valid; the others are ignored.
  hints.flags = IconPixmapHint | IconMaskHint;
  hints.icon_pixmap = pixmap;
  hints.icon_mask = mask;
  XSetWMHints(dpy, w.id(), &hints);
  // The _NET_WM_ICON goes only now: openbox gives a window that has neither
  // its own default icon as _NET_WM_ICON.
  XSync(dpy, False);
  XDeleteProperty(dpy, w.id(), XInternAtom(dpy, "_NET_WM_ICON", False));
  XSync(dpy, False);
  ASSERT_TRUE(w.activate());
  auto png = windows->icon_png(self_exe());
  ASSERT_TRUE(png);
  auto decoded = image_codec::decode(*png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, kSide);
  EXPECT_EQ(decoded->height, kSide);
  const auto pixel = [&](unsigned col, unsigned row) {
    // Rows follow each other without padding at four bytes per pixel: the last pixel (19, 19)
    // starts at (19 * 20 + 19) * 4 = 1596.
    const auto at = decoded->rgba.begin() + (row * kSide + col) * 4;
    return std::vector<std::uint8_t>(at, at + 4);
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  // Columns 10 to 19 are clear in the mask, so only the alpha matters there.
  EXPECT_EQ(pixel(kSide - 1, kSide - 1)[3], 0);
  // The hints hold only the ids of the pixmaps, so these must live until the icon has been read.
  XFreeGC(dpy, gc);
  XFreeGC(dpy, mask_gc);
  XFreePixmap(dpy, pixmap);
  XFreePixmap(dpy, mask);
  XCloseDisplay(dpy);
}

TEST_F(X11WindowsTest, DesktopFilesGiveTheirThemedIcon) {
  auto windows = open({data.root});
  ASSERT_TRUE(windows);
  // No window is open here: a path to a desktop entry leads through its Icon name to the 48 x 48
  // file in the icon theme.
  auto png = windows->icon_png(data.root / "applications/org.example.Probe.desktop");
  ASSERT_TRUE(png);
  EXPECT_EQ(image_codec::png_dimensions(*png), (std::pair<std::uint32_t, std::uint32_t>{48, 48}));
  EXPECT_EQ(windows->icon_png(data.root / "applications/missing.desktop"), std::nullopt);
  // A path that leads to no entry and no window gives no icon instead of an error.
  EXPECT_EQ(windows->icon_png("/no/such/program"), std::nullopt);
}

}  // namespace
}  // namespace tervo::test
