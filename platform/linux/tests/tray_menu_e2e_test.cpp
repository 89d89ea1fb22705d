// The real program's tray on a private session bus: a StatusNotifier
// watcher double stands in for the desktop's tray host, the program's
// indicator registers with it, and the menu it exports over dbusmenu holds
// the tray's items.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"
#include "platform/linux/tests/running_program.h"
#include "platform/linux/tests/tray_host.h"
#include "platform/linux/tests/x_server.h"

namespace tervo::test {
namespace {

class TrayMenuEndToEnd : public XServerTest {
 protected:
  TempDir home;
};

TEST_F(TrayMenuEndToEnd, TheIndicatorRegistersWithTheWatcherAndExportsTheTrayMenu) {
  if (!have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is needed";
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

  std::vector<std::string> labels;
  ASSERT_TRUE(eventually([&] {
    GVariant* layout =
        g_dbus_connection_call_sync(watcher.bus(), owner.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (layout == nullptr) return false;
    GVariant* root = g_variant_get_child_value(layout, 1);
    labels.clear();
    collect_menu_labels(root, labels);
    g_variant_unref(root);
    g_variant_unref(layout);
    return std::find(labels.begin(), labels.end(), "Quit Tervo") != labels.end();
  })) << ::testing::PrintToString(labels);
  const std::set<std::string> shown(labels.begin(), labels.end());
  for (const char* expected : {"Pause", "Open History", "Paste Stack", "About Tervo", "Quit Tervo"}) {
    EXPECT_TRUE(shown.contains(expected)) << expected << " in " << ::testing::PrintToString(labels);
  }
  EXPECT_EQ(program.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace tervo::test
