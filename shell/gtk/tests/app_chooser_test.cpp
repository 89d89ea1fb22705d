// The application chooser on the private X server: the desktop's
// applications by name and icon, a title, a size that fits the screen, and
// the chosen entry with the icon it showed.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>

#include "shell/gtk/tests/gtk_shell_fixture.h"

namespace tervo::shell::gtk {
namespace {

using namespace std::chrono_literals;
using namespace fixture;

constexpr const char* kTitle = "Add App to Blocklist";

void collect(GtkWidget* widget, const std::function<void(GtkWidget*)>& each) {
  each(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l != nullptr; l = l->next) collect(GTK_WIDGET(l->data), each);
    g_list_free(children);
  }
}

GtkWidget* open_chooser() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), kTitle) == 0) {
      found = GTK_WIDGET(l->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// Each row's name, and whether it shows an icon.
std::vector<std::pair<std::string, bool>> rows_of(GtkWidget* dialog) {
  std::vector<std::pair<std::string, bool>> rows;
  collect(dialog, [&](GtkWidget* w) {
    if (!GTK_IS_LIST_BOX_ROW(w)) return;
    std::string name;
    bool icon = false;
    collect(w, [&](GtkWidget* part) {
      if (GTK_IS_LABEL(part)) name = gtk_label_get_text(GTK_LABEL(part));
      if (GTK_IS_IMAGE(part)) icon = gtk_image_get_storage_type(GTK_IMAGE(part)) != GTK_IMAGE_EMPTY;
    });
    rows.emplace_back(name, icon);
  });
  return rows;
}

GtkWidget* search_field(GtkWidget* dialog) {
  GtkWidget* field = nullptr;
  collect(dialog, [&](GtkWidget* w) {
    if (GTK_IS_SEARCH_ENTRY(w)) field = w;
  });
  return field;
}

class AppChooserTest : public DesktopRunTest {
 protected:
  void SetUp() override {
    DesktopRunTest::SetUp();
    if (IsSkipped()) return;
    icon = home / "notes-icon.png";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    gdk_pixbuf_fill(pixbuf, 0x2a7ae2ff);
    gdk_pixbuf_save(pixbuf, icon.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    entry = home / "data/applications/tervo-test-notes.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Zed Notes\nExec=true\nIcon=" << icon.string()
                         << "\n";
    // GIO sees a new entry once its folder watch has told it.
    app->pump_until(
        [] {
          GDesktopAppInfo* info = g_desktop_app_info_new("tervo-test-notes.desktop");
          if (info != nullptr) g_object_unref(info);
          return info != nullptr;
        },
        kDeadline);
  }

  fs::path icon;
  fs::path entry;
};

TEST_F(AppChooserTest, ListsApplicationsByNameAndIconFitsTheScreenAndAnswersTheChoice) {
  if (fs::path(g_get_user_data_dir()) != home / "data") GTEST_SKIP() << "GIO read its folders before this test";
  std::optional<PickedApplication> picked;
  std::atomic<bool> done{false};
  std::thread asker([&] {
    picked = app->dialogs().pick_application(ApplicationRequest{kTitle});
    done = true;
  });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(app->pump_until([&] { return (dialog = open_chooser()) != nullptr && gtk_widget_get_mapped(dialog); },
                              kDeadline));

  // Inside the screen's work area, far from its full height.
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(dialog)),
                           &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(dialog), &width, &height);
  EXPECT_LE(width, area.width);
  EXPECT_LE(height, area.height * 3 / 4);

  // Names as the menus show them, each with its icon; entries hidden from
  // the menus are not offered; no file names.
  const auto rows = rows_of(dialog);
  EXPECT_NE(std::find(rows.begin(), rows.end(), std::pair<std::string, bool>{"Zed Notes", true}), rows.end());
  for (const auto& [name, shown_icon] : rows) {
    EXPECT_NE(name, "Recorder");
    EXPECT_FALSE(name.ends_with(".desktop")) << name;
    EXPECT_TRUE(shown_icon) << name;
  }

  // Typing narrows the list to the application and Enter takes it.
  GtkWidget* field = search_field(dialog);
  ASSERT_NE(field, nullptr);
  gtk_entry_set_text(GTK_ENTRY(field), "zed no");
  g_signal_emit_by_name(field, "search-changed");
  g_signal_emit_by_name(field, "activate");
  ASSERT_TRUE(app->pump_until([&] { return done.load(); }, kDeadline));
  asker.join();
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->entry, entry);
  // The icon as shown, in the size kept for the list's rows.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(picked->icon_png.data()),
                                      picked->icon_png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* shown = gdk_pixbuf_loader_get_pixbuf(loader);
  EXPECT_EQ(gdk_pixbuf_get_width(shown), 64);
  EXPECT_EQ(gdk_pixbuf_get_height(shown), 64);
  g_object_unref(loader);

  // Cancelled: no choice.
  done = false;
  std::thread canceller([&] {
    picked = app->dialogs().pick_application(ApplicationRequest{kTitle});
    done = true;
  });
  ASSERT_TRUE(app->pump_until([&] { return (dialog = open_chooser()) != nullptr; }, kDeadline));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(app->pump_until([&] { return done.load(); }, kDeadline));
  canceller.join();
  EXPECT_EQ(picked, std::nullopt);
}

}  // namespace
}  // namespace tervo::shell::gtk
