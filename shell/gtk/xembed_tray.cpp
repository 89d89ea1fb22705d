/*
 * Shows the program's icon in an X11 system tray through GtkStatusIcon and turns clicks on it into
 * icon and menu events. The stored PNG and the template flag are the source of each redraw: the
 * PNG is decoded anew, tinted if a colour is known, and handed to GTK. That colour comes from the
 * tray manager's property or, failing that, from timed looks at the screen around the icon. The
 * looks start when the icon is docked or resized, and redraw it when their answer changes. init
 * creates the GTK object and must come before the setters that draw on it.
 */
#include "shell/gtk/xembed_tray.h"

#include <array>
#include <string>

#include "base/log.h"
#include "shell/gtk/internal.h"

// Xlib's macros (None, Bool...) come after the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tervo::shell::gtk {

namespace xembed {

namespace {

// Null when GDK has no display or runs on another backend such as Wayland. Callers must check it
// before any Xlib call.
Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

// The window holding the system tray selection of the default screen.
::Window tray_owner(Display* dpy) {
  // The selection's name ends in the screen number, so screen 0 gives _NET_SYSTEM_TRAY_S0. The
  // owner is None while no tray manager runs.
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
  return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False));
}

// Looks at the pixel and its eight neighbours, and neighbours outside the frame count as empty.
// The frame must have four channels, as alpha is read at offset 3: with a stride of 88, pixel (2,
// 1) has its alpha at 88 + 8 + 3 = 99.
bool opaque_near(GdkPixbuf* frame, int x, int y) {
  const int width = gdk_pixbuf_get_width(frame);
  const int height = gdk_pixbuf_get_height(frame);
  const int stride = gdk_pixbuf_get_rowstride(frame);
  const guchar* pixels = gdk_pixbuf_read_pixels(frame);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int px = x + dx;
      const int py = y + dy;
      if (px < 0 || py < 0 || px >= width || py >= height) continue;
      if (pixels[py * stride + px * 4 + 3] != 0) return true;
    }
  }
  return false;
}

}  // namespace

bool tray_manager_present() {
  Display* dpy = x_display();
  return dpy != nullptr && tray_owner(dpy) != None;
}

std::optional<Rgb> tray_foreground() {
  Display* dpy = x_display();
  if (dpy == nullptr) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  // The owner's window can vanish between the lookup and the read, and an untrapped X error would
  // end the process. Any return added below must still pop the trap.
  gdk_x11_display_error_trap_push(display);
  std::optional<Rgb> out;
  if (::Window owner = tray_owner(dpy); owner != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom colours = XInternAtom(dpy, "_NET_SYSTEM_TRAY_COLORS", False);
    // The length 12 counts 32-bit items: four colours of three channels. Only the first three are
    // needed, so a shorter list is accepted.
    if (XGetWindowProperty(dpy, owner, colours, 0, 12, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && type == XA_CARDINAL && format == 32 && count >= 3) {
      // 16-bit channels in longs: foreground, error, warning, success.
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      // Keeps the high byte of each 16-bit channel: 0x8080 becomes 0x80. Xlib hands out format 32
      // data as an array of longs, even where a long has 64 bits, so the cast must not be to a
      // 32-bit type.
      out = Rgb{static_cast<guint8>((values[0] >> 8) & 0xff), static_cast<guint8>((values[1] >> 8) & 0xff),
                static_cast<guint8>((values[2] >> 8) & 0xff)};
    }
    if (data != nullptr) XFree(data);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return out;
}

// Averages the brightness of the pixels the icon leaves free. Both pictures are walked with the
// same coordinates, so only their common area counts, while the screen's picture may have three or
// four channels.
std::optional<bool> dark_behind(GdkPixbuf* behind, GdkPixbuf* frame) {
  if (behind == nullptr || frame == nullptr || gdk_pixbuf_get_n_channels(frame) != 4) return std::nullopt;
  const int width = std::min(gdk_pixbuf_get_width(behind), gdk_pixbuf_get_width(frame));
  const int height = std::min(gdk_pixbuf_get_height(behind), gdk_pixbuf_get_height(frame));
  const int channels = gdk_pixbuf_get_n_channels(behind);
  const int stride = gdk_pixbuf_get_rowstride(behind);
  const guchar* pixels = gdk_pixbuf_read_pixels(behind);
  double sum = 0;
  long count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Only where the icon draws nothing, not even at its edges.
      if (opaque_near(frame, x, y)) continue;
      const guchar* p = pixels + y * stride + x * channels;
      // The weights add up to 1, so the mean stays within 0 to 255 and 128 splits it in the
      // middle. A panel of (40, 40, 40) gives 40 and is dark; pure green gives about 182 and is
      // light.
      sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count) < 128.0;
}

std::optional<Rgb> template_colour(const std::optional<Rgb>& foreground, std::optional<bool> dark_panel) {
  if (foreground) return foreground;
  // Tests whether the answer is known, not what it is: a light panel holds false and must still
  // get black below.
  if (!dark_panel) return std::nullopt;
  return *dark_panel ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
}

GdkPixbuf* tinted(GdkPixbuf* frame, Rgb colour) {
  // The copy has an alpha channel whatever the frame had, which makes the step of 4 below valid.
  // Only the three colour bytes are overwritten, so soft edges keep their alpha. The caller owns
  // the result and the frame is untouched.
  GdkPixbuf* out = gdk_pixbuf_add_alpha(frame, FALSE, 0, 0, 0);
  const int width = gdk_pixbuf_get_width(out);
  const int height = gdk_pixbuf_get_height(out);
  const int stride = gdk_pixbuf_get_rowstride(out);
  guchar* pixels = gdk_pixbuf_get_pixels(out);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      guchar* p = pixels + y * stride + x * 4;
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
  return out;
}

}  // namespace xembed

namespace {

GdkPixbuf* pixbuf_of_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // Closed even after a failed write, since GdkPixbuf warns about a loader that is released while
  // open. Damaged or cut off data may show up only here, so both results count.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf it returns. This copy belongs to the caller, outlives the loader,
  // and has the four channels that dark_behind asks for.
  if (pixbuf != nullptr) pixbuf = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(loader);
  return pixbuf;
}

// The panel may paint after the icon is docked; it is looked at again a
// little later, in case it was not painted yet.
constexpr std::array<guint, 3> kLookAgainMs{250, 1000, 3000};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class XEmbedTray final : public Tray {
 public:
  // id_ is copied out of config before config is moved from. That holds because id_ is declared
  // before config_; keep the fields in that order.
  XEmbedTray(GtkAppImpl& app, TrayConfig config) : app_(app), id_(config.id), config_(std::move(config)) {}

  // Timers and signal handlers hold a bare pointer to this object, so both are cut off here. The
  // signals go before the icon is hidden, as hiding it can change its embedded state and would
  // call back into a tray being destroyed.
  ~XEmbedTray() override {
    for (guint source : looks_) g_source_remove(source);
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
    if (icon_ != nullptr) {
      g_signal_handlers_disconnect_by_data(icon_, this);
      gtk_status_icon_set_visible(icon_, FALSE);
      g_object_unref(icon_);
    }
  }

  void init() {
    icon_ = gtk_status_icon_new();
    gtk_status_icon_set_name(icon_, id_.c_str());
    gtk_status_icon_set_title(icon_, config_.tooltip.c_str());
    if (!config_.tooltip.empty()) gtk_status_icon_set_tooltip_text(icon_, config_.tooltip.c_str());
    redraw();
    g_signal_connect(icon_, "activate", G_CALLBACK(&XEmbedTray::on_activate), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(&XEmbedTray::on_popup_menu), this);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&XEmbedTray::on_button_press), this);
    g_signal_connect(icon_, "size-changed", G_CALLBACK(&XEmbedTray::on_size_changed), this);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(&XEmbedTray::on_embedded), this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }

  const std::string& id() const override { return id_; }

  std::expected<void, ShellError> set_icon(const std::string& png) override {
    // Decoded once just to check it: bad data returns an error and leaves both the stored PNG and
    // the shown icon as they were.
    GdkPixbuf* frame = pixbuf_of_png(png);
    if (frame == nullptr) return std::unexpected(ShellError{"cannot read the tray icon"});
    g_object_unref(frame);
    config_.icon_png = png;
    redraw();
    return {};
  }

  std::expected<void, ShellError> set_icon_as_template(bool on) override {
    if (config_.icon_as_template == on) return {};
    config_.icon_as_template = on;
    redraw();
    return {};
  }

  // The tray shows pixels only.
  std::expected<void, ShellError> set_icon_named(const std::optional<NamedIcon>& icon) override {
    config_.icon_named = icon;
    return {};
  }

  std::expected<void, ShellError> set_menu(const Menu& menu) override {
    // Only stored. The GTK menu is built at each right click, so a menu already open keeps its old
    // items.
    config_.menu = menu;
    return {};
  }

  std::expected<void, ShellError> set_tooltip(const std::string& tooltip) override {
    config_.tooltip = tooltip;
    gtk_status_icon_set_title(icon_, tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
    return {};
  }

 private:
  // The frame as given, or a template frame in the panel's colours.
  void redraw() {
    // Starts from the stored PNG each time, so a new colour never goes over an earlier tint. If it
    // cannot be decoded, the icon keeps its present picture; with no colour known, a template is
    // shown as it is in the PNG.
    GdkPixbuf* frame = pixbuf_of_png(config_.icon_png);
    if (frame == nullptr) return;
    if (config_.icon_as_template) {
      if (auto colour = xembed::template_colour(xembed::tray_foreground(), dark_panel_)) {
        GdkPixbuf* drawn = xembed::tinted(frame, *colour);
        g_object_unref(frame);
        frame = drawn;
      }
    }
    gtk_status_icon_set_from_pixbuf(icon_, frame);
    g_object_unref(frame);
  }

  // Reads the panel's pixels around the icon's drawing.
  void look_at_panel() {
    if (!gtk_status_icon_is_embedded(icon_)) return;
    GdkRectangle area{};
    if (!gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr) || area.width <= 0 || area.height <= 0) return;
    GdkPixbuf* behind =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y, area.width, area.height);
    GdkPixbuf* frame = pixbuf_of_png(config_.icon_png);
    // Scaled to the icon's area on the screen, so that the same coordinates in both pictures mean
    // the same spot. A failed capture or decode passes null on, which dark_behind answers with
    // nothing.
    GdkPixbuf* scaled = frame ? gdk_pixbuf_scale_simple(frame, area.width, area.height, GDK_INTERP_BILINEAR) : nullptr;
    const auto dark = xembed::dark_behind(behind, scaled);
    for (GdkPixbuf* p : {behind, frame, scaled}) {
      if (p != nullptr) g_object_unref(p);
    }
    // A look without an answer keeps the last one, and a repeated answer causes no redraw. The
    // first answer always differs from the empty start value.
    if (dark && dark != dark_panel_) {
      dark_panel_ = dark;
      LOG_INFO(kLog, "tray.panel-look dark={}", *dark);
      redraw();
    }
  }

  void schedule_looks() {
    // Pending looks are dropped first, so a burst of size changes leaves one set of three. The
    // delays all count from now, not from one another.
    for (guint source : looks_) g_source_remove(source);
    looks_.clear();
    for (guint ms : kLookAgainMs) {
      auto* look = new LookAt{this, 0};
      // GLib calls the delete function both when the timer has fired and when it is cancelled, so
      // each LookAt is freed once. The id is filled in after the call, before the main loop can
      // run the timer.
      look->source = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &XEmbedTray::on_look, look,
                                        [](gpointer data) { delete static_cast<LookAt*>(data); });
      looks_.push_back(look->source);
    }
  }

  struct LookAt {
    XEmbedTray* tray;
    guint source;
  };
  static gboolean on_look(gpointer data) {
    auto* look = static_cast<LookAt*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so its id must leave the list. Otherwise
    // schedule_looks or the destructor would remove an id that is gone or used again.
    std::erase(look->tray->looks_, look->source);
    look->tray->look_at_panel();
    return G_SOURCE_REMOVE;
  }

  // A click arrives as one signal, so both halves are sent together, Down before Up.
  void icon_event(TrayIconEvent::Button button) {
    if (!config_.on_icon_event) return;
    config_.on_icon_event(app_, TrayIconEvent{button, TrayIconEvent::State::Down});
    config_.on_icon_event(app_, TrayIconEvent{button, TrayIconEvent::State::Up});
  }

  static void on_activate(GtkStatusIcon*, gpointer data) {
    static_cast<XEmbedTray*>(data)->icon_event(TrayIconEvent::Button::Left);
  }

  static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    // Returning FALSE leaves the left and right buttons to GTK, which makes activate and
    // popup-menu of them. The type check skips the extra double-click event, so two quick middle
    // clicks count as two.
    if (event->button != 2 || event->type != GDK_BUTTON_PRESS) return FALSE;
    static_cast<XEmbedTray*>(data)->icon_event(TrayIconEvent::Button::Middle);
    return TRUE;
  }

  static void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* self = static_cast<XEmbedTray*>(data);
    if (self->menu_ != nullptr) gtk_widget_destroy(self->menu_);
    GtkAppImpl* app = &self->app_;
    const MenuEventHandler handler = self->config_.on_menu_event;
    // Captures the app and a copy of the handler, not the tray, so the callback does not depend on
    // the tray's fields.
    self->menu_ = build_gtk_menu(self->config_.menu, [app, handler](const std::string& id) {
      if (handler) handler(*app, MenuEvent{id});
    });
    gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
  }

  static gboolean on_size_changed(GtkStatusIcon*, gint, gpointer data) {
    static_cast<XEmbedTray*>(data)->schedule_looks();
    return FALSE;  // GTK scales the frame to the new size
  }

  static void on_embedded(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<XEmbedTray*>(data);
    // The signal comes on docking and on undocking; there is a panel to look at only after
    // docking.
    if (gtk_status_icon_is_embedded(self->icon_)) self->schedule_looks();
  }

  GtkAppImpl& app_;
  const std::string id_;
  TrayConfig config_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  // Empty until a look has found an answer, which is not the same as a light panel.
  std::optional<bool> dark_panel_;
  // Ids of the timers that have yet to fire.
  std::vector<guint> looks_;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

std::shared_ptr<Tray> make_xembed_tray(GtkAppImpl& app, TrayConfig config) {
  auto tray = std::make_shared<XEmbedTray>(app, std::move(config));
  tray->init();
  return tray;
}

}  // namespace tervo::shell::gtk
