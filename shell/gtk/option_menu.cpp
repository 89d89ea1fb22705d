// A page's drop-down list (a <select>) as a menu of the toolkit's, placed
// by the toolkit: below the field when it fits on the screen, else above it,
// else shortened, never past the screen's edge.
#include <memory>

#include "shell/gtk/internal.h"

namespace tervo::shell::gtk {

namespace {

constexpr const char* kOptionMenuKey = "tervo-option-menu";

struct Choice {
  WebKitOptionMenu* options;
  guint index;
};

void on_choice(GtkMenuItem*, gpointer data) {
  auto* choice = static_cast<Choice*>(data);
  webkit_option_menu_activate_item(choice->options, choice->index);
}

// The page hears that the list closed once the choice (if any) is made: the
// menu's items are activated after the menu has gone.
void on_menu_gone(GtkMenuShell* menu, gpointer) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* menu = static_cast<GtkWidget*>(data);
        if (auto* options = static_cast<WebKitOptionMenu*>(g_object_get_data(G_OBJECT(menu), kOptionMenuKey))) {
          g_signal_handlers_disconnect_by_data(options, menu);
          webkit_option_menu_close(options);
        }
        gtk_widget_destroy(menu);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(menu), g_object_unref);
}

// The page took the list away (the field went, or lost its focus).
void on_page_closed(WebKitOptionMenu*, gpointer data) { gtk_menu_shell_deactivate(GTK_MENU_SHELL(data)); }

GtkWidget* menu_of(WebKitOptionMenu* options) {
  GtkWidget* menu = gtk_menu_new();
  const guint n = webkit_option_menu_get_n_items(options);
  for (guint i = 0; i < n; ++i) {
    WebKitOptionMenuItem* option = webkit_option_menu_get_item(options, i);
    GtkWidget* item = nullptr;
    if (webkit_option_menu_item_is_group_label(option)) {
      item = gtk_menu_item_new_with_label(webkit_option_menu_item_get_label(option));
      gtk_widget_set_sensitive(item, FALSE);
    } else {
      item = gtk_check_menu_item_new_with_label(webkit_option_menu_item_get_label(option));
      gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), webkit_option_menu_item_is_selected(option));
      gtk_widget_set_sensitive(item, webkit_option_menu_item_is_enabled(option));
      if (const gchar* tip = webkit_option_menu_item_get_tooltip(option); tip != nullptr && *tip != '\0')
        gtk_widget_set_tooltip_text(item, tip);
      // Connected after the state was set, so that building chooses nothing.
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_choice), new Choice{options, i},
          [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); }, GConnectFlags{});
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

}  // namespace

gboolean show_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent* event, GdkRectangle* field,
                          gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (window == nullptr || field == nullptr) return FALSE;
  GdkRectangle at = *field;
  gtk_widget_translate_coordinates(GTK_WIDGET(view), toplevel, field->x, field->y, &at.x, &at.y);
  GtkWidget* menu = menu_of(options);
  g_object_set_data_full(G_OBJECT(menu), kOptionMenuKey, g_object_ref(options), g_object_unref);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(view), nullptr);
  // As wide as the field at least.
  gtk_widget_set_size_request(menu, at.width, -1);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_gone), nullptr);
  g_signal_connect(options, "close", G_CALLBACK(on_page_closed), menu);
  g_object_set(menu, "anchor-hints",
               static_cast<GdkAnchorHints>(GDK_ANCHOR_FLIP_Y | GDK_ANCHOR_SLIDE | GDK_ANCHOR_RESIZE), nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(menu), window, &at, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
  return TRUE;
}

}  // namespace tervo::shell::gtk
