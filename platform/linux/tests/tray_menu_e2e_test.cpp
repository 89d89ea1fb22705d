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
#include "platform/linux/tests/x_server.h"

namespace tervo::test {
namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// A session bus that starts no services of its own (no accessibility bus).
constexpr const char* kSessionBusConfig = R"(<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// dbus-daemon on a configuration of its own, ended with the test.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const std::filesystem::path& folder) {
    const std::filesystem::path config = folder / "session-bus.conf";
    write_bytes(config, kSessionBusConfig);
    std::string config_arg = "--config-file=" + config.string();
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("dbus-daemon"),       const_cast<char*>("--session"),
                    const_cast<char*>("--nofork"),          const_cast<char*>("--nopidfile"),
                    const_cast<char*>("--print-address=1"), nullptr};
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (FILE* read_end = ::fdopen(out[0], "r")) {
      char line[512] = {};
      if (std::fgets(line, sizeof line, read_end) != nullptr) address_ = line;
      std::fclose(read_end);
    } else {
      ::close(out[0]);
    }
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  }
  ~PrivateSessionBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// The watcher double: owns org.kde.StatusNotifierWatcher, says a host is
// there and records who registered which item. Its calls are answered while
// the test pumps its context.
class WatcherDouble {
 public:
  explicit WatcherDouble(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (bus_ != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vtable{&WatcherDouble::on_call, &WatcherDouble::on_get, nullptr, {}};
      object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                  nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* reply =
          g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      owned_ = reply != nullptr;
      if (reply != nullptr) g_variant_unref(reply);
    }
    g_main_context_pop_thread_default(context_);
  }
  ~WatcherDouble() {
    if (bus_ != nullptr) {
      if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    pump();
    g_main_context_unref(context_);
  }
  WatcherDouble(const WatcherDouble&) = delete;
  WatcherDouble& operator=(const WatcherDouble&) = delete;

  bool ready() const { return owned_ && object_ != 0; }
  void pump() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }
  // (unique bus name of the registering program, the service it gave)
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
  GDBusConnection* bus() const { return bus_; }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<WatcherDouble*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      self->items_.emplace_back(sender, service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
    auto* self = static_cast<WatcherDouble*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    for (const auto& [sender, service] : self->items_) g_variant_builder_add(&names, "s", service.c_str());
    return g_variant_builder_end(&names);
  }

  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  bool owned_ = false;
  std::vector<std::pair<std::string, std::string>> items_;
};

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

// A property of the item, or null.
GVariant* item_property(GDBusConnection* bus, const std::string& owner, const std::string& path, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, owner.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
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
