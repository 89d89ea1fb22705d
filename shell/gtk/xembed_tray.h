// The tray icon in a system tray of the XEmbed kind (trayer, tint2, LXDE's
// and Xfce's older panels): what a desktop without a StatusNotifierItem host
// shows. A left click opens History and a right click the menu, as with the
// other trays; a plain (template) frame is drawn in the panel's colours:
// the foreground the tray asks for, else light on a dark panel and dark on
// a light one. Included only by shell/gtk sources and their tests.
#pragma once

#include <memory>
#include <optional>

#include <gtk/gtk.h>

#include "shell/include/menu.h"

namespace tervo::shell::gtk {

class GtkAppImpl;

namespace xembed {

struct Rgb {
  guint8 r = 0;
  guint8 g = 0;
  guint8 b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Whether a tray manager holds the system tray of the default screen.
bool tray_manager_present();

// The foreground colour the tray manager asks its icons to draw in
// (_NET_SYSTEM_TRAY_COLORS); none when it does not say.
std::optional<Rgb> tray_foreground();

// Whether the panel behind an icon is dark, from the screen's pixels under
// the icon (`behind`) where the icon's frame, scaled to the same size
// (`frame`), draws nothing; none when no such pixel is left.
std::optional<bool> dark_behind(GdkPixbuf* behind, GdkPixbuf* frame);

// The colour a template frame takes: the tray's foreground, else light on a
// dark panel and dark on a light one; none while neither is known.
std::optional<Rgb> template_colour(const std::optional<Rgb>& foreground, std::optional<bool> dark_panel);

// A new frame with `frame`'s shape (its alpha) drawn in `colour`.
GdkPixbuf* tinted(GdkPixbuf* frame, Rgb colour);

}  // namespace xembed

// The tray as a status icon in the XEmbed tray (xembed_tray.cpp).
std::shared_ptr<Tray> make_xembed_tray(GtkAppImpl& app, TrayConfig config);

}  // namespace tervo::shell::gtk
