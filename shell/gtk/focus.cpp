#include "shell/gtk/internal.h"

// Last: Xlib's macros (Bool, None...) would break the headers after it.
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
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

// The window the desktop holds active now (_NET_ACTIVE_WINDOW), or None.
::Window active_window(GdkDisplay* display) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const ::Window root = GDK_WINDOW_XID(gdk_get_default_root_window());
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ::Window active = None;
  gdk_x11_display_error_trap_push(display);
  if (XGetWindowProperty(x, root, gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
    active = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  gdk_x11_display_error_trap_pop_ignored(display);
  return active;
}

constexpr const char* kActiveAtPresent = "tervo-active-at-present";

// The focus follows the mapping unless the user has activated another window
// since the shortcut: a window that maps late must not take the keyboard
// back from where the user has gone meanwhile.
gboolean focus_when_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&focus_when_mapped), nullptr);
  const auto was_active =
      static_cast<::Window>(reinterpret_cast<guintptr>(g_object_get_data(G_OBJECT(widget), kActiveAtPresent)));
  if (GdkWindow* native = gtk_widget_get_window(widget); native != nullptr && GDK_IS_X11_WINDOW(native)) {
    const ::Window now_active = active_window(gdk_window_get_display(native));
    // No active window at all (the desktop between two) takes it from no one.
    if (now_active == was_active || now_active == None || now_active == GDK_WINDOW_XID(native)) {
      take_focus(native, gdk_x11_get_server_time(native));
    }
  }
  return FALSE;
}

constexpr const char* kShellWindowKey = "tervo-shell-window";

// Whether a focus event's mode says a keyboard grab caused it: core events
// say NotifyGrab / NotifyUngrab, XInput 2 ones (which the toolkit selects)
// also the passive grab of a global shortcut's key.
bool grab_mode(int mode) {
  return mode == NotifyGrab || mode == NotifyUngrab || mode == XINotifyPassiveGrab || mode == XINotifyPassiveUngrab;
}

void report_focus(::Window xid, bool in, int mode, int detail) {
  // Pointer-only focus changes say nothing about the keyboard.
  if (detail == NotifyPointer || detail == NotifyPointerRoot || detail == NotifyDetailNone) return;
  GdkWindow* native = gdk_x11_window_lookup_for_display(gdk_display_get_default(), xid);
  if (native == nullptr) return;
  gpointer widget = nullptr;
  gdk_window_get_user_data(gdk_window_get_toplevel(native), &widget);
  if (widget == nullptr) return;
  auto* shell_window = static_cast<ShellWindow*>(g_object_get_data(G_OBJECT(widget), kShellWindowKey));
  if (shell_window != nullptr) shell_window->x_focus_event(in, grab_mode(mode));
}

int xi_opcode() {
  static const int opcode = [] {
    int major = 0, event = 0, error = 0;
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    return XQueryExtension(x, "XInputExtension", &major, &event, &error) ? major : -1;
  }();
  return opcode;
}

GdkFilterReturn on_x_event(GdkXEvent* raw, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(raw);
  if (event->type == FocusIn || event->type == FocusOut) {
    report_focus(event->xfocus.window, event->type == FocusIn, event->xfocus.mode, event->xfocus.detail);
  } else if (event->type == GenericEvent && event->xcookie.extension == xi_opcode() && event->xcookie.data != nullptr &&
             (event->xcookie.evtype == XI_FocusIn || event->xcookie.evtype == XI_FocusOut)) {
    const auto* focus = static_cast<const XIFocusInEvent*>(event->xcookie.data);
    report_focus(focus->event, event->xcookie.evtype == XI_FocusIn, focus->mode, focus->detail);
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void watch_focus_events(ShellWindow& window) {
  static bool installed = false;
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  g_object_set_data(G_OBJECT(window.gtk_window()), kShellWindowKey, &window);
  if (installed) return;
  installed = true;
  gdk_window_add_filter(nullptr, &on_x_event, nullptr);
}

void forget_focus_events(ShellWindow& window) {
  if (window.gtk_window() != nullptr) g_object_set_data(G_OBJECT(window.gtk_window()), kShellWindowKey, nullptr);
}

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
  g_object_set_data(G_OBJECT(widget), kActiveAtPresent,
                    reinterpret_cast<gpointer>(static_cast<guintptr>(active_window(gtk_widget_get_display(widget)))));
  g_signal_connect(widget, "map-event", G_CALLBACK(focus_when_mapped), nullptr);
  gtk_window_present(window);
}

}  // namespace tervo::shell::gtk
