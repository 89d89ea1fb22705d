/*
 * Runs a throwaway dbus-daemon, plays the tray watcher on it and drives a registered program's
 * menu over D-Bus. Order matters: the bus must be up so that its address can go to WatcherDouble,
 * and TrayMenu needs that watcher, whose connection it borrows for every call. Registrations
 * arrive only while the watcher is pumped; TrayMenu then takes the first one, asks the item for
 * its menu path and reads or clicks the layout through that path. Setup failures show as an empty
 * address, a false `ready()`, or null and empty results.
 */
#include "platform/linux/tests/tray_host.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "core/tests/support/database_fixtures.h"

namespace tervo::test {
namespace {

// GDBus checks incoming calls against this description, so the handlers see only the members
// listed here, with arguments of the declared types. `serve` registers the first interface, so the
// watcher's must stay first.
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

// A session bus that starts no services of its own (no accessibility bus);
// a service folder, when given, and the closing tag follow.
constexpr const char* kSessionBusConfig = R"(<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
)";

}  // namespace

namespace {

// A connection to the bus at `address` (in the calling thread's default
// context) that serves `xml`'s first interface at `path` and owns `name`;
// null when it cannot connect. `object` is the registration (0 on failure),
// `owned` whether the name is ours.
GDBusConnection* serve(const std::string& address, const char* xml, const char* path, const char* name,
                       const GDBusInterfaceVTable& vtable, gpointer data, guint& object, bool& owned) {
  GError* error = nullptr;
  // The message bus flag makes GDBus introduce itself to the daemon and obtain a unique name,
  // which a bus requires before it accepts any other call.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  // Set before the early return, so that the caller's fields are defined even when there is no
  // connection.
  object = 0;
  owned = false;
  if (bus == nullptr) return nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  // The object is registered before the name is requested, so a program that sees the name appear
  // already finds the object behind it.
  object = g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable, data, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  owned = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  return bus;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& folder, const std::filesystem::path& service_dir) {
  const std::filesystem::path config = folder / "session-bus.conf";
  std::string text = kSessionBusConfig;
  if (!service_dir.empty()) text += "  <servicedir>" + service_dir.string() + "</servicedir>\n";
  write_bytes(config, text + "</busconfig>\n");
  std::string config_arg = "--config-file=" + config.string();
  int out[2];
  // Without a pipe nothing is spawned: `address_` stays empty and `pid_` stays -1.
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // With --nofork the daemon stays our direct child, so `pid_` is the process the destructor
  // signals and reaps. The address goes to descriptor 1, which is the pipe's write end.
  char* argv[] = {const_cast<char*>("dbus-daemon"),       config_arg.data(),
                  const_cast<char*>("--nofork"),          const_cast<char*>("--nopidfile"),
                  const_cast<char*>("--print-address=1"), nullptr};
  char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  // The pid is unspecified after a failed spawn, so it is put back to the value the destructor
  // ignores.
  if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, envp) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // Reading blocks until the daemon prints its address, so a caller can connect as soon as the
  // constructor returns. Our copy of the write end had to be closed first: otherwise a daemon that
  // failed to start would leave this read waiting instead of meeting end of file.
  if (FILE* read_end = ::fdopen(out[0], "r")) {
    char line[512] = {};
    if (std::fgets(line, sizeof line, read_end) != nullptr) address_ = line;
    std::fclose(read_end);
  } else {
    ::close(out[0]);
  }
  while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
}

PrivateSessionBus::~PrivateSessionBus() {
  // Must come before the kill: a pid of -1 would signal every process the user may signal, and 0
  // the test's own process group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

WatcherDouble::WatcherDouble(const std::string& address) {
  context_ = g_main_context_new();
  // GDBus delivers an object's calls to the context that is the thread's default at registration.
  // Pushing ours around `serve` ties the handlers to `pump()`; popping it leaves the thread's
  // other work on its usual context.
  g_main_context_push_thread_default(context_);
  static const GDBusInterfaceVTable vtable{&WatcherDouble::on_call, &WatcherDouble::on_get, nullptr, {}};
  bus_ = serve(address, kWatcherXml, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", vtable, this, object_,
               owned_);
  g_main_context_pop_thread_default(context_);
}

WatcherDouble::~WatcherDouble() {
  if (bus_ != nullptr) {
    if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  // Dispatches what the connection left queued while the members still exist, before the context
  // is released.
  pump();
  g_main_context_unref(context_);
}

void WatcherDouble::pump() {
  // FALSE means never block: this handles whatever is ready, then returns.
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

void WatcherDouble::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<WatcherDouble*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // The strings are copied, since `service` points into `parameters`. A repeated registration
    // adds another entry.
    self->items_.emplace_back(sender, service);
  }
  // Every declared method gets an empty reply, so the caller does not wait for its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}
GVariant* WatcherDouble::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError**, gpointer data) {
  auto* self = static_cast<WatcherDouble*>(data);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The one remaining declared property is the list of items, built from the service strings
  // without their senders.
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  for (const auto& [sender, service] : self->items_) g_variant_builder_add(&names, "s", service.c_str());
  return g_variant_builder_end(&names);
}

// Every "label" of a dbusmenu layout node and its children.
void collect_menu_labels(GVariant* node, std::vector<std::string>& out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The "@" formats hand out new references, released at the end. Each child comes boxed in a
  // variant and has the same shape as its parent, hence the recursion.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  const gchar* label = nullptr;
  // A node without a label adds nothing, but its children are still visited. Parents precede
  // children: an unlabelled root holding "Pause" and "Quit" gives those two in that order.
  if (g_variant_lookup(props, "label", "&s", &label)) out.emplace_back(label);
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
  // Blocks for up to five seconds without running the watcher's handlers. A reply of another type
  // than (v) counts as a failure. The caller must unref the result.
  GVariant* reply = g_dbus_connection_call_sync(bus, owner.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

TrayMenu::TrayMenu(WatcherDouble& watcher, std::chrono::milliseconds deadline) : watcher_(watcher) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // Pumping is what lets the registration in, so it is repeated every 20 ms until an item shows up
  // or time runs out. With a zero deadline only items already recorded count.
  while (std::chrono::steady_clock::now() < until) {
    watcher_.pump();
    if (!watcher_.items().empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (watcher_.items().empty()) return;
  const auto [owner, service] = watcher_.items().front();
  owner_ = owner;
  // The indicator gives its object path; its bus name is the caller's.
  path_ = service.starts_with('/') ? service : "/StatusNotifierItem";
  GVariant* menu_path = item_property(watcher_.bus(), owner_, path_, "Menu");
  // `menu_` stays empty on each failure, which is what `ready()`, `labels()` and `click()` test;
  // `owner_` and `path_` may be set by then.
  if (menu_path == nullptr) return;
  menu_ = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);
}

namespace {

// The id of the first item with this label under the node, or none.
std::optional<gint32> find_item(GVariant* node, const std::string& label) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  std::optional<gint32> found;
  const gchar* text = nullptr;
  // The match is exact, so "Quit" does not find "_Quit". The search is depth first, in the order
  // `collect_menu_labels` lists labels, and the first of several equal labels wins.
  if (g_variant_lookup(props, "label", "&s", &text) && label == text) found = id;
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  // `found` is tested only after the child and its box are released, so stopping early leaks
  // nothing.
  while (!found) {
    GVariant* boxed = g_variant_iter_next_value(&iter);
    if (boxed == nullptr) break;
    GVariant* child = g_variant_get_variant(boxed);
    found = find_item(child, label);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return found;
}

GVariant* layout_root(GDBusConnection* bus, const std::string& owner, const std::string& menu) {
  GVariant* layout =
      g_dbus_connection_call_sync(bus, owner.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (layout == nullptr) return nullptr;
  // The reply is the layout's revision followed by the root node. The child holds its own
  // reference, so the reply can go; the caller unrefs the root.
  GVariant* root = g_variant_get_child_value(layout, 1);
  g_variant_unref(layout);
  return root;
}

}  // namespace

std::vector<std::string> TrayMenu::labels() {
  std::vector<std::string> out;
  if (menu_.empty()) return out;
  // Fetched anew on each call, so the labels follow changes the program makes to its menu.
  GVariant* root = layout_root(watcher_.bus(), owner_, menu_);
  if (root == nullptr) return out;
  collect_menu_labels(root, out);
  g_variant_unref(root);
  return out;
}

bool TrayMenu::click(const std::string& label) {
  if (menu_.empty()) return false;
  GVariant* root = layout_root(watcher_.bus(), owner_, menu_);
  if (root == nullptr) return false;
  // The id is looked up in a fresh layout because the program may have rebuilt its menu since the
  // last read.
  const auto id = find_item(root, label);
  g_variant_unref(root);
  if (!id) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(watcher_.bus(), owner_.c_str(), menu_.c_str(), "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  // True means that the program answered the event; its visible effect may come later, so a test
  // should wait for that.
  return true;
}

}  // namespace tervo::test
