/*
 * Reads the active window, its process, title and icon over a single X connection, and joins them
 * with desktop entries and, for browsers, the page address. open() connects and looks up the atoms
 * before it hands out the object. The public methods then take the Impl's mutex around their X
 * requests, because the Impl's own helpers take no lock. Each query starts again from the root
 * window's active-window property, so no window id is kept between calls. A process id of 0 stands
 * for "unknown" throughout and leads to an empty executable path.
 */
#include "platform/linux/x11_windows.h"

#include <unistd.h>

#include <climits>
#include <mutex>

#include "platform/common/png_encode.h"
#include "platform/linux/atspi_address.h"
#include "platform/linux/x11_connection.h"

#include <X11/Xutil.h>

namespace tervo::platform::x11 {

namespace fs = std::filesystem;

namespace {

// A preference in pick_net_wm_icon, which still takes a larger icon when nothing smaller exists,
// but a hard limit in wm_hints_icon.
constexpr std::uint32_t kMaxIconSide = 256;
constexpr std::uint32_t kMaxAcceptedSide = 4096;

// Empty for an unknown process and for a link that cannot be read, such as that of a process that
// has ended.
std::string exe_of(std::int32_t pid) {
  if (pid <= 0) return {};
  std::error_code ec;
  auto target = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec) return {};
  // The suffix cut below is ten characters long with its leading space, so "/usr/bin/foo
  // (deleted)" becomes "/usr/bin/foo" and still compares equal to the path icon_png is given.
  std::string s = target.string();
  // A replaced executable reads as "<path> (deleted)".
  if (s.ends_with(" (deleted)")) s.resize(s.size() - 10);
  return s;
}

std::string host_name() {
  // The zeroed buffer and the byte held back from gethostname keep the name terminated even when
  // it is cut short.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace

std::optional<RgbaIcon> pick_net_wm_icon(std::span<const unsigned long> value) {
  std::optional<std::pair<std::size_t, std::pair<std::uint32_t, std::uint32_t>>> best;  // offset, size
  // Strict comparisons, so of two equal areas the earlier icon stays. From 48x48, 128x128 and
  // 512x512 the 128x128 wins; from 512x512 and 1024x1024 the 512x512.
  auto better = [](std::pair<std::uint32_t, std::uint32_t> a, std::pair<std::uint32_t, std::uint32_t> b) {
    const bool a_fits = a.first <= kMaxIconSide && a.second <= kMaxIconSide;
    const bool b_fits = b.first <= kMaxIconSide && b.second <= kMaxIconSide;
    const auto area_a = std::uint64_t{a.first} * a.second;
    const auto area_b = std::uint64_t{b.first} * b.second;
    if (a_fits != b_fits) return a_fits;
    return a_fits ? area_a > area_b : area_a < area_b;
  };
  std::size_t i = 0;
  while (i + 2 <= value.size()) {
    // Each item carries 32 bits in an unsigned long, which is wider on 64-bit Linux, so the upper
    // half is masked off.
    const auto w = value[i] & 0xFFFFFFFFu;
    const auto h = value[i + 1] & 0xFFFFFFFFu;
    // A bad size ends the walk, since the next icon's position depends on it; icons found before
    // it still count. The limit also keeps w * h at 16,777,216 or less.
    if (w == 0 || h == 0 || w > kMaxAcceptedSide || h > kMaxAcceptedSide) break;
    const std::size_t n = w * h;
    // Written as a subtraction, which cannot wrap because the loop condition guarantees i + 2 <=
    // value.size().
    if (value.size() - (i + 2) < n) break;
    const std::pair<std::uint32_t, std::uint32_t> size{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    if (!best || better(size, best->second)) best = {{i + 2, size}};
    // Steps over the two size items and the pixels: a 16x16 icon takes 258 items.
    i += 2 + n;
  }
  if (!best) return std::nullopt;
  RgbaIcon icon;
  icon.width = best->second.first;
  icon.height = best->second.second;
  const std::size_t n = std::size_t{icon.width} * icon.height;
  icon.rgba.resize(n * 4);
  for (std::size_t p = 0; p < n; ++p) {
    // The pixel 0x80FF0010 becomes the bytes FF 00 10 80, with alpha moved from first to last.
    const auto argb = static_cast<std::uint32_t>(value[best->first + p]);
    icon.rgba[p * 4 + 0] = static_cast<std::uint8_t>(argb >> 16);
    icon.rgba[p * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
    icon.rgba[p * 4 + 2] = static_cast<std::uint8_t>(argb);
    icon.rgba[p * 4 + 3] = static_cast<std::uint8_t>(argb >> 24);
  }
  return icon;
}

namespace {

// One colour channel of a TrueColor pixel, scaled to eight bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  // A zero mask has no set bit for the loop below to stop at.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  // For the mask 0xF800 the shift is 11 and max is 31, so a channel value of 16 becomes 16 * 255 /
  // 31 = 131.
  const unsigned long max = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

// The icon older programs (xterm, xclock and the like) give only as a pixmap
// in WM_HINTS, with an optional one-bit mask: a pixmap of the screen's depth
// in its colours, a bitmap as black on white. None for a pixmap that is gone
// or larger than an icon.
std::optional<RgbaIcon> wm_hints_icon(Display* dpy, Window window) {
  XWMHints* hints = XGetWMHints(dpy, window);
  if (hints == nullptr) return std::nullopt;
  // The ids are copied out here because the hints are freed before either pixmap is read.
  const Pixmap pixmap = (hints->flags & IconPixmapHint) != 0 ? hints->icon_pixmap : None;
  const Pixmap mask = (hints->flags & IconMaskHint) != 0 ? hints->icon_mask : None;
  XFree(hints);
  if (pixmap == None) return std::nullopt;
  Window root = None;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (XGetGeometry(dpy, pixmap, &root, &x, &y, &width, &height, &border, &depth) == 0) return std::nullopt;
  // Checked before XGetImage, so the size of the transfer and of the buffer is bounded.
  if (width == 0 || height == 0 || width > kMaxIconSide || height > kMaxIconSide) return std::nullopt;
  const int screen = DefaultScreen(dpy);
  Visual* visual = DefaultVisual(dpy, screen);
  // A pixmap has no visual of its own, so its pixels are decoded with the default visual's masks,
  // which only suit a pixmap of the same depth.
  const bool colour = static_cast<int>(depth) == DefaultDepth(dpy, screen) && visual->c_class == TrueColor;
  if (depth != 1 && !colour) return std::nullopt;
  XImage* image = XGetImage(dpy, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  // The mask is read over the icon's own width and height. Without an image of it, every pixel
  // comes out opaque.
  XImage* alpha = mask != None ? XGetImage(dpy, mask, 0, 0, width, height, 1, ZPixmap) : nullptr;
  RgbaIcon icon;
  icon.width = width;
  icon.height = height;
  icon.rgba.resize(std::size_t{width} * height * 4);
  for (unsigned row = 0; row < height; ++row) {
    for (unsigned col = 0; col < width; ++col) {
      const unsigned long pixel = XGetPixel(image, static_cast<int>(col), static_cast<int>(row));
      auto* out = &icon.rgba[(std::size_t{row} * width + col) * 4];
      if (depth == 1) {
        const std::uint8_t level = pixel != 0 ? 0 : 255;
        out[0] = out[1] = out[2] = level;
      } else {
        out[0] = channel(pixel, visual->red_mask);
        out[1] = channel(pixel, visual->green_mask);
        out[2] = channel(pixel, visual->blue_mask);
      }
      out[3] = alpha == nullptr || XGetPixel(alpha, static_cast<int>(col), static_cast<int>(row)) != 0 ? 255 : 0;
    }
  }
  XDestroyImage(image);
  if (alpha != nullptr) XDestroyImage(alpha);
  return icon;
}

}  // namespace

// The connection and everything asked over it. The helpers below expect the caller to hold
// `mutex`.
struct X11WindowSystem::Impl {
  Impl(Connection c, std::vector<fs::path> dirs, std::string session_bus)
      : conn(std::move(c)), entries(std::move(dirs)), addresses(std::move(session_bus)) {}

  Connection conn;
  xdg::EntryCache entries;
  atspi::AddressReader addresses;  // safe to use without `mutex`
  std::mutex mutex;
  // Read once at construction; when empty, pid_of skips the machine comparison.
  std::string host = host_name();
  Atom active = None, wm_pid = None, wm_name = None, utf8 = None, wm_icon = None;

  // The active window, when there is one.
  std::optional<Window> active_window() {
    auto w = window_property(conn.get(), DefaultRootWindow(conn.get()), active);
    if (!w) return std::nullopt;
    XWindowAttributes attrs;
    // The root property can still name a window that has since been destroyed, so the id is tested
    // before use.
    if (XGetWindowAttributes(conn.get(), *w, &attrs) == 0) return std::nullopt;  // gone
    return w;
  }

  // The window's process when it runs on this machine: its _NET_WM_PID,
  // else the process of its (local) client.
  std::int32_t pid_of(Window w) {
    auto pid = cardinal_property(conn.get(), w, wm_pid);
    // The upper bound makes the narrowing cast at the end lossless.
    if (!pid || *pid == 0 || *pid > static_cast<unsigned long>(INT32_MAX)) return client_pid(conn.get(), w).value_or(0);
    XTextProperty machine{};
    // A process id from another machine could belong to an unrelated process here, so a differing
    // client machine gives 0. A window that names no machine is taken as local.
    if (XGetWMClientMachine(conn.get(), w, &machine) != 0 && machine.value != nullptr) {
      const std::string name(reinterpret_cast<const char*>(machine.value), machine.nitems);
      XFree(machine.value);
      if (!host.empty() && name != host) return 0;
    }
    return static_cast<std::int32_t>(*pid);
  }

  std::string title_of(Window w) {
    if (auto name = read_property(conn.get(), w, wm_name, false, utf8); name && name->format == 8)
      return std::string(name->bytes.begin(), name->bytes.end());
    if (auto name = text_property(conn.get(), w, XA_WM_NAME)) return *name;
    return {};
  }
};

std::expected<std::shared_ptr<X11WindowSystem>, std::string> X11WindowSystem::open(const std::string& display,
                                                                                   std::vector<fs::path> data_dirs,
                                                                                   std::string session_bus) {
  auto conn = Connection::open(display);
  if (!conn) return std::unexpected(conn.error());
  // Nothing else can reach the Impl yet, so the atoms are filled in without the lock.
  auto impl = std::make_unique<Impl>(std::move(*conn), std::move(data_dirs), std::move(session_bus));
  impl->active = impl->conn.atom("_NET_ACTIVE_WINDOW");
  impl->wm_pid = impl->conn.atom("_NET_WM_PID");
  impl->wm_name = impl->conn.atom("_NET_WM_NAME");
  impl->utf8 = impl->conn.atom("UTF8_STRING");
  impl->wm_icon = impl->conn.atom("_NET_WM_ICON");
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<X11WindowSystem>(new X11WindowSystem(std::move(impl)));
}

X11WindowSystem::X11WindowSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
X11WindowSystem::~X11WindowSystem() = default;

std::optional<FrontWindow> X11WindowSystem::active_window() {
  std::lock_guard lock(impl_->mutex);
  Display* dpy = impl_->conn.get();
  auto w = impl_->active_window();
  if (!w) return std::nullopt;

  FrontWindow out;
  out.window = static_cast<std::uint64_t>(*w);
  out.pid = impl_->pid_of(*w);
  auto [instance, klass] = window_class(dpy, *w);
  const std::string exe = exe_of(out.pid);
  const std::string exe_name = fs::path(exe).filename().string();
  const auto entries = impl_->entries.entries();
  const xdg::DesktopEntry* entry = xdg::match_entry(entries, instance, klass, exe_name);
  if (entry != nullptr) {
    out.app_name = entry->name;
    out.bundle_file_name = entry->name;
  } else {
    out.app_name = !klass.empty() ? klass : exe_name;
    out.bundle_file_name = exe_name;
  }
  // The running executable is preferred even when an entry matched; the entry's own path serves
  // only when the executable is unknown.
  out.bundle_path = !exe.empty() ? exe : (entry != nullptr ? entry->path.string() : std::string());

  XWindowAttributes attrs;
  // The window may close after the first check; the position and size then keep their defaults and
  // the rest is still returned.
  if (XGetWindowAttributes(dpy, *w, &attrs) != 0) {
    int x = 0;
    int y = 0;
    Window child = None;
    // The attributes give a position relative to the parent, which is often the window manager's
    // frame, so the window's corner is translated to root coordinates.
    XTranslateCoordinates(dpy, *w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    out.x = x;
    out.y = y;
    out.width = attrs.width;
    out.height = attrs.height;
  }
  return out;
}

WindowStrings X11WindowSystem::window_strings(std::int32_t pid, std::string_view app_name) {
  WindowStrings out;
  bool browser = atspi::is_browser(app_name);
  {
    std::lock_guard lock(impl_->mutex);
    auto w = impl_->active_window();
    // The front window may have changed since the caller learned `pid`; another process's title
    // must not be returned under it.
    if (!w || impl_->pid_of(*w) != pid) return out;
    if (std::string title = impl_->title_of(*w); !title.empty()) out.title = std::move(title);
    // The name a desktop entry gives a browser varies by distribution
    // ("Chromium Web Browser", "Brave Web Browser"); its window class does not.
    if (!browser) {
      auto [instance, klass] = window_class(impl_->conn.get(), *w);
      browser = atspi::is_browser(klass) || atspi::is_browser(instance);
    }
  }
  // Bus requests only for browsers, and without the X connection's lock.
  if (browser) out.url = impl_->addresses.page_address(pid, out.title.value_or(""));
  return out;
}

std::optional<Bytes> X11WindowSystem::icon_png(const fs::path& file) {
  const auto dirs = impl_->entries.dirs();
  // A desktop file is answered from its entry alone, without the lock or any X request.
  if (file.extension() == ".desktop") {
    auto entry = xdg::read_desktop_file(file);
    if (!entry) return std::nullopt;
    auto png = xdg::find_icon_png(dirs, entry->icon);
    return png ? xdg::read_png_file(*png) : std::nullopt;
  }
  {
    std::lock_guard lock(impl_->mutex);
    // Only the active window is asked for an icon, and only when its executable is exactly `file`.
    if (auto w = impl_->active_window(); w && exe_of(impl_->pid_of(*w)) == file.string()) {
      if (auto value = read_property(impl_->conn.get(), *w, impl_->wm_icon, false, XA_CARDINAL);
          value && value->format == 32) {
        // An icon that cannot be picked or encoded falls through to the WM_HINTS pixmap, and from
        // there to the desktop entries.
        if (auto icon = pick_net_wm_icon(value->items))
          if (auto png = encode_png(icon->rgba, icon->width, icon->height)) return png;
      }
      if (auto icon = wm_hints_icon(impl_->conn.get(), *w))
        if (auto png = encode_png(icon->rgba, icon->width, icon->height)) return png;
    }
  }
  const auto entries = impl_->entries.entries();
  // Matched by executable name alone, as there is no window class to go by here.
  if (const auto* entry = xdg::match_entry(entries, {}, {}, file.filename().string())) {
    auto png = xdg::find_icon_png(dirs, entry->icon);
    return png ? xdg::read_png_file(*png) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tervo::platform::x11
