#include "shell/gtk/internal.h"

// Last: Xlib's macros (Bool, None...) would break the headers after it.
#include <gdk/gdkx.h>

namespace tervo::shell::gtk {

namespace {

// Activates a mapped window as a direct user action: the user pressed our
// global shortcut. Window managers that prevent focus stealing (openbox, for
// one) leave a program's own request unanswered, so the activation goes to
// the window manager the way a pager sends it, and the focus is set outright
// for a desktop without one.
void take_focus(GdkWindow* native, guint32 time) {
  GdkDisplay* display = gdk_window_get_display(native);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const ::Window root = GDK_WINDOW_XID(gdk_get_default_root_window());
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = GDK_WINDOW_XID(native);
  message.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  message.xclient.format = 32;
  message.xclient.data.l[0] = 2;  // source: a direct user action
  message.xclient.data.l[1] = static_cast<long>(time);
  gdk_x11_display_error_trap_push(display);
  XSendEvent(x, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
  XSetInputFocus(x, GDK_WINDOW_XID(native), RevertToParent, time);
  gdk_x11_display_error_trap_pop_ignored(display);
}

gboolean focus_when_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&focus_when_mapped), nullptr);
  if (GdkWindow* native = gtk_widget_get_window(widget); native != nullptr && GDK_IS_X11_WINDOW(native)) {
    take_focus(native, gdk_x11_get_server_time(native));
  }
  return FALSE;
}

}  // namespace

void present_now(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget))) {
    gtk_window_present(window);
    return;
  }
  GdkWindow* native = gtk_widget_get_window(widget);
  if (native != nullptr && gdk_window_is_viewable(native)) {
    const guint32 time = gdk_x11_get_server_time(native);
    gtk_window_present_with_time(window, time);
    take_focus(native, time);
    return;
  }
  // Not on screen yet: the focus follows once the server has mapped it.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&focus_when_mapped), nullptr);
  g_signal_connect(widget, "map-event", G_CALLBACK(focus_when_mapped), nullptr);
  gtk_window_present(window);
}

}  // namespace tervo::shell::gtk
