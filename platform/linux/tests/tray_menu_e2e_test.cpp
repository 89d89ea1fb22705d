// The real program's tray on a private session bus: a StatusNotifier
// watcher double stands in for the desktop's tray host, the program's item
// registers with it, the menu it exports over dbusmenu holds the tray's
// items with their shortcut keys from the start, and Activate (a left
// click) opens the History window.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"
#include "platform/linux/tests/running_program.h"
#include "platform/linux/tests/tray_host.h"
#include "platform/linux/tests/x_server.h"
#include "shell/gtk/tests/bus_stand_ins.h"

namespace tervo::test {
namespace {

// Every "label" of a dbusmenu layout node and its children, with the item's
// shortcut keys as GVariant text ("" without).
void collect_menu_labels(GVariant* node, std::vector<std::pair<std::string, std::string>>& out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  const gchar* label = nullptr;
  if (g_variant_lookup(props, "label", "&s", &label)) {
    std::string keys;
    if (GVariant* shortcut = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
      gchar* text = g_variant_print(shortcut, FALSE);
      keys = text;
      g_free(text);
      g_variant_unref(shortcut);
    }
    out.emplace_back(label, keys);
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  while (GVariant* boxed = g_variant_iter_next_value(&iter)) {
    GVariant* child = g_variant_get_variant(boxed);
    collect_menu_labels(child, out);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

class TrayMenuEndToEnd : public XServerTest {
 protected:
  // Waits until the program's item registered with the watcher: its bus
  // name and object path (the indicator gives the path; its bus name is the
  // caller's).
  ::testing::AssertionResult wait_for_item(WatcherDouble& watcher, std::string& owner, std::string& path) {
    const bool registered = eventually(
        [&] {
          watcher.pump();
          return !watcher.items().empty();
        },
        std::chrono::seconds(60));
    if (!registered) return ::testing::AssertionFailure() << file_text(program_log(home.path()));
    const auto& [sender, service] = watcher.items().front();
    owner = sender;
    path = service.starts_with('/') ? service : "/StatusNotifierItem";
    return ::testing::AssertionSuccess();
  }

  TempDir home;
};

// The icon's pixel at (x, y) of the first image the item offers, as
// (alpha, red, green, blue); none when there is no such image.
std::optional<std::array<int, 4>> icon_pixel(GDBusConnection* bus, const std::string& owner, const std::string& path,
                                             int x, int y) {
  GVariant* pixmaps = item_property(bus, owner, path, "IconPixmap");
  if (pixmaps == nullptr) return std::nullopt;
  std::optional<std::array<int, 4>> out;
  if (g_variant_n_children(pixmaps) > 0) {
    GVariant* first = g_variant_get_child_value(pixmaps, 0);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get(first, "(ii@ay)", &width, &height, &bytes);
    gsize size = 0;
    const auto* data = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &size, 1));
    const gsize at = (static_cast<gsize>(y) * width + x) * 4;
    if (x < width && y < height && at + 4 <= size)
      out = std::array<int, 4>{data[at], data[at + 1], data[at + 2], data[at + 3]};
    g_variant_unref(bytes);
    g_variant_unref(first);
  }
  g_variant_unref(pixmaps);
  return out;
}

std::string string_property(GDBusConnection* bus, const std::string& owner, const std::string& path, const char* name) {
  GVariant* value = item_property(bus, owner, path, name);
  if (value == nullptr) return {};
  std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
  g_variant_unref(value);
  return out;
}

TEST_F(TrayMenuEndToEnd, TheIconIsDrawnForTheDesktopsSchemeAndOfferedAsASymbolicIcon) {
  if (!have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is needed";
  PrivateSessionBus session(home.path());
  ASSERT_FALSE(session.address().empty());
  shell::gtk::test::PortalStandIn portal(session.address());
  ASSERT_TRUE(portal.ready());
  portal.set(1, true);  // the desktop prefers dark
  WatcherDouble watcher(session.address());
  ASSERT_TRUE(watcher.ready());

  RunningProgram program(x.display(), home.path(), true, {"DBUS_SESSION_BUS_ADDRESS=" + session.address()});
  ASSERT_TRUE(program.started());
  std::string owner, path;
  ASSERT_TRUE(wait_for_item(watcher, owner, path));

  // A point on the upper bar of the 36-pixel frame.
  auto bar = [&] { return icon_pixel(watcher.bus(), owner, path, 15, 14); };
  auto light = [](const std::optional<std::array<int, 4>>& p) {
    return p && (*p)[0] == 255 && (*p)[1] >= 200 && (*p)[2] >= 200 && (*p)[3] >= 200;
  };
  auto dark = [](const std::optional<std::array<int, 4>>& p) {
    return p && (*p)[0] == 255 && (*p)[1] <= 60 && (*p)[2] <= 60 && (*p)[3] <= 60;
  };
  EXPECT_TRUE(eventually([&] { return light(bar()); }, kPatience))
      << ::testing::PrintToString(bar()) << file_text(program_log(home.path()));

  // Hosts that draw named icons find a symbolic one in the folder offered.
  const std::string name = string_property(watcher.bus(), owner, path, "IconName");
  const std::string folder = string_property(watcher.bus(), owner, path, "IconThemePath");
  EXPECT_TRUE(name.ends_with("-symbolic")) << name;
  ASSERT_FALSE(folder.empty());
  const std::filesystem::path file = std::filesystem::path(folder) / (name + ".svg");
  EXPECT_NE(file_text(file).find("<svg"), std::string::npos) << file;
  GError* error = nullptr;
  GdkPixbuf* drawn = gdk_pixbuf_new_from_file(file.c_str(), &error);
  EXPECT_TRUE(drawn) << (error ? error->message : "");
  if (drawn != nullptr) {
    EXPECT_GT(gdk_pixbuf_get_width(drawn), 0);
    g_object_unref(drawn);
  }
  g_clear_error(&error);

  // The desktop turns light: the frame turns dark.
  portal.change(2);
  EXPECT_TRUE(eventually([&] { return dark(bar()); }, kPatience))
      << ::testing::PrintToString(bar()) << file_text(program_log(home.path()));
  portal.change(1);
  EXPECT_TRUE(eventually([&] { return light(bar()); }, kPatience)) << ::testing::PrintToString(bar());
  EXPECT_EQ(program.stop(SIGTERM), 0);
}

TEST_F(TrayMenuEndToEnd, TheItemRegistersWithTheWatcherShowsItsKeysAndOpensHistoryOnActivate) {
  if (!have_program("dbus-daemon") || !have_program("xdotool")) GTEST_SKIP() << "dbus-daemon and xdotool are needed";
  PrivateSessionBus session(home.path());
  ASSERT_FALSE(session.address().empty());
  WatcherDouble watcher(session.address());
  ASSERT_TRUE(watcher.ready());

  RunningProgram program(x.display(), home.path(), true, {"DBUS_SESSION_BUS_ADDRESS=" + session.address()});
  ASSERT_TRUE(program.started());
  std::string owner, path;
  ASSERT_TRUE(wait_for_item(watcher, owner, path));

  GVariant* title = item_property(watcher.bus(), owner, path, "Title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title, nullptr), "Tervo");
  g_variant_unref(title);

  GVariant* menu_path = item_property(watcher.bus(), owner, path, "Menu");
  ASSERT_TRUE(menu_path);
  const std::string menu = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);

  // The first menu the host can read already shows the shortcut keys.
  std::vector<std::pair<std::string, std::string>> items;
  ASSERT_TRUE(eventually([&] {
    GVariant* layout =
        g_dbus_connection_call_sync(watcher.bus(), owner.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (layout == nullptr) return false;
    GVariant* root = g_variant_get_child_value(layout, 1);
    items.clear();
    collect_menu_labels(root, items);
    g_variant_unref(root);
    g_variant_unref(layout);
    return !items.empty();
  })) << ::testing::PrintToString(items);
  const std::map<std::string, std::string> shown(items.begin(), items.end());
  for (const char* expected : {"Pause", "Open History", "Paste Stack", "About Tervo", "Quit Tervo"}) {
    EXPECT_TRUE(shown.contains(expected)) << expected << " in " << ::testing::PrintToString(items);
  }
  EXPECT_EQ(shown.at("Open History"), "[['Shift', 'Super', 'h']]") << ::testing::PrintToString(items);
  EXPECT_EQ(shown.at("Paste Stack"), "[['Control', 'Super', 'c']]") << ::testing::PrintToString(items);
  EXPECT_EQ(shown.at("Quit Tervo"), "");

  // A left click on the icon is the host's Activate: the History window opens.
  GVariant* activated =
      g_dbus_connection_call_sync(watcher.bus(), owner.c_str(), path.c_str(), "org.kde.StatusNotifierItem", "Activate",
                                  g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_TRUE(activated) << file_text(program_log(home.path()));
  g_variant_unref(activated);
  EXPECT_TRUE(eventually(
      [&] {
        return x.run({"xdotool", "search", "--onlyvisible", "--name", "^Tervo History$"}).status == 0;
      },
      kPatience))
      << file_text(program_log(home.path()));
  EXPECT_EQ(program.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace tervo::test
