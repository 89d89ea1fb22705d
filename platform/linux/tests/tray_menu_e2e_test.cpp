// The real program's tray on a private session bus: a StatusNotifier
// watcher double stands in for the desktop's tray host, the program's item
// registers with it, the menu it exports over dbusmenu holds the tray's
// items with their shortcut keys from the start, and Activate (a left
// click) opens the History window.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"
#include "platform/linux/tests/running_program.h"
#include "platform/linux/tests/tray_host.h"
#include "platform/linux/tests/x_server.h"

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
  TempDir home;
};

TEST_F(TrayMenuEndToEnd, TheItemRegistersWithTheWatcherShowsItsKeysAndOpensHistoryOnActivate) {
  if (!have_program("dbus-daemon") || !have_program("xdotool")) GTEST_SKIP() << "dbus-daemon and xdotool are needed";
  PrivateSessionBus session(home.path());
  ASSERT_FALSE(session.address().empty());
  WatcherDouble watcher(session.address());
  ASSERT_TRUE(watcher.ready());

  RunningProgram program(x.display(), home.path(), true, {"DBUS_SESSION_BUS_ADDRESS=" + session.address()});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(eventually(
      [&] {
        watcher.pump();
        return !watcher.items().empty();
      },
      std::chrono::seconds(60)))
      << file_text(program_log(home.path()));
  const auto [owner, service] = watcher.items().front();
  // The indicator gives its object path; its bus name is the caller's.
  const std::string path = service.starts_with('/') ? service : "/StatusNotifierItem";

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
      g_dbus_connection_call_sync(watcher.bus(), owner.c_str(), path.c_str(), "org.kde.StatusNotifierItem",
                                  "Activate", g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                  nullptr, nullptr);
  ASSERT_TRUE(activated) << file_text(program_log(home.path()));
  g_variant_unref(activated);
  EXPECT_TRUE(eventually(
      [&] { return x.run({"xdotool", "search", "--onlyvisible", "--name", "^Tervo History$"}).status == 0; },
      std::chrono::seconds(30)))
      << file_text(program_log(home.path()));
  EXPECT_EQ(program.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace tervo::test
