// A page's drop-down list near the bottom of the screen opens within the
// screen, and a choice in it reaches the page.
#include "shell/gtk/tests/gtk_shell_fixture.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace tervo::shell::gtk {
namespace {

using namespace std::chrono_literals;
using namespace fixture;

// The program's mapped pop-up windows (a list's menu among them).
std::vector<GtkWidget*> popups() {
  std::vector<GtkWidget*> out;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_POPUP &&
        gtk_widget_get_mapped(GTK_WIDGET(l->data)))
      out.push_back(GTK_WIDGET(l->data));
  }
  g_list_free(toplevels);
  return out;
}

GtkWidget* menu_item_labelled(GtkWidget* popup, const char* text) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(popup));
  if (child == nullptr || !GTK_IS_MENU(child)) return nullptr;
  GtkWidget* found = nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(child));
  for (GList* l = items; l != nullptr; l = l->next) {
    if (GTK_IS_MENU_ITEM(l->data) && g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)), text) == 0)
      found = GTK_WIDGET(l->data);
  }
  g_list_free(items);
  return found;
}

TEST_F(GtkShellTest, ADropDownListNearTheScreensBottomOpensWithinTheScreen) {
  GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(monitor, &screen);
  // A window whose lower edge is near the screen's, with a list at its bottom.
  WindowConfig config;
  config.label = "settings";
  config.url = "index.html?surface=settings";
  config.inner_size = {320, 160};
  config.position = LogicalPosition{100, static_cast<double>(screen.height - 180)};
  auto window = app->create_window(config);
  ASSERT_TRUE(window.has_value());
  std::string options;
  for (const char* label : {"Never", "After 1 day", "After 1 week", "After 2 weeks", "After 1 month", "After 2 months",
                            "After 3 months", "After 6 months", "After 1 year"})
    options += std::string("<option>") + label + "</option>";
  ASSERT_TRUE(app->load_foreign_html(
      "settings",
      "<!doctype html><html><body style='margin:0'><select id='purge' style='position:absolute;left:20px;top:120px;"
      "width:160px;height:28px'>" +
          options + "</select></body></html>",
      "https://example.invalid/"));
  ASSERT_EQ(wait_js("settings", "document.getElementById('purge') !== null", "true"), "true");

  auto shell = std::dynamic_pointer_cast<ShellWindow>(*window);
  ASSERT_TRUE(shell);
  GtkWidget* view = GTK_WIDGET(shell->view());
  ASSERT_TRUE(app->pump_until([&] { return gtk_widget_get_mapped(view); }, kDeadline));
  gint x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeMotionEvent(dpy, -1, x + 100, y + 134, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XFlush(dpy);

  std::vector<GtkWidget*> shown;
  ASSERT_TRUE(app->pump_until([&] { return !(shown = popups()).empty(); }, kDeadline));
  for (GtkWidget* popup : shown) {
    gint px = 0, py = 0;
    gdk_window_get_origin(gtk_widget_get_window(popup), &px, &py);
    const int height = gdk_window_get_height(gtk_widget_get_window(popup));
    EXPECT_GE(py, screen.y);
    EXPECT_LE(py + height, screen.y + screen.height) << "the list runs past the screen's edge";
  }

  // A choice in the list is the page's.
  GtkWidget* week = nullptr;
  for (GtkWidget* popup : shown) {
    if (GtkWidget* item = menu_item_labelled(popup, "After 1 week")) week = item;
  }
  ASSERT_NE(week, nullptr);
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(gtk_widget_get_parent(week)), week, TRUE);
  EXPECT_EQ(wait_js("settings", "document.getElementById('purge').value", R"("After 1 week")"), R"("After 1 week")");
  EXPECT_TRUE(app->pump_until([&] { return popups().empty(); }, kDeadline));
}

}  // namespace
}  // namespace tervo::shell::gtk
