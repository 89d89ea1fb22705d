// The desktop's D-Bus services as the GTK shell's tests stand them in: a
// private session bus for the test program, and a service that owns a name
// and serves one object from a thread of its own (the shell's main loop
// runs on the test's thread, and its calls to the desktop are synchronous).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gio/gio.h>

namespace tervo::shell::gtk::test {

// dbus-daemon on a configuration that starts no services, ended with the
// object. Its address is empty when it could not start.
class PrivateBus {
 public:
  // Each early return leaves address_ empty and pid_ at -1, so the destructor then has at most the
  // folder to remove. Otherwise the constructor blocks until the daemon has printed its address
  // line or closed its output.
  PrivateBus() {
    char folder_template[] = "/tmp/tervo-bus-XXXXXX";
    if (::mkdtemp(folder_template) == nullptr) return;
    folder_ = folder_template;
    const std::filesystem::path config = folder_ / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder_.string()
                          << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    const std::string config_arg = "--config-file=" + config.string();
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    // The child gets the write end of the pipe as its standard output, where --print-address=1
    // sends the address. Its standard error goes to /dev/null.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile", "--print-address=1", nullptr};
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    // A failed spawn may leave pid_ unspecified, so it is set back to -1: the read loop and the
    // destructor both take a value above 0 as a running child.
    if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's copy of the write end is closed by now, so a daemon that ends before printing
    // gives end of file here instead of a read that waits forever.
    std::string line;
    char c = 0;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    address_ = line;
  }
  // The daemon is reaped before its folder goes, because its socket and configuration live there.
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::filesystem::path folder_;
  std::string address_;
};

// A service on the session bus (or the bus at `address`, when one is
// given): owns `name`, serves one object at `path` with the interface of
// `xml`, answering on its own thread.
class BusStandIn {
 public:
  using Call = std::function<void(const std::string& sender, const std::string& method, GVariant* parameters,
                                  GDBusMethodInvocation* invocation)>;
  using Get = std::function<GVariant*(const std::string& property)>;

  BusStandIn(std::string name, std::string path, std::string xml, Call on_call, Get on_get = {},
             std::string address = {})
      : name_(std::move(name)),
        path_(std::move(path)),
        xml_(std::move(xml)),
        address_(std::move(address)),
        on_call_(std::move(on_call)),
        on_get_(std::move(on_get)) {
    // The constructor waits on this promise until serve knows whether the object and the name are
    // in place. The wait also orders the threads: context_, loop_ and bus_ are written before
    // set_value and read here only after get.
    std::promise<bool> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] { serve(started); });
    ready_ = ready.get();
  }
  ~BusStandIn() {
    // The loop exists only when the service started. The quit is posted to the service's context,
    // not called from here: a direct call could come before g_main_loop_run, which would then run
    // on with nothing left to stop it.
    if (loop_ != nullptr) {
      g_main_context_invoke(
          context_,
          [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    // The thread uses the members through `this`, so it must have ended before they are destroyed.
    if (thread_.joinable()) thread_.join();
  }
  BusStandIn(const BusStandIn&) = delete;
  BusStandIn& operator=(const BusStandIn&) = delete;

  bool ready() const { return ready_; }
  // The connection is borrowed, not referenced for the caller; use it while ready() is true and
  // this object lives.
  GDBusConnection* bus() const { return bus_; }
  // Sends a signal of the object (from any thread).
  void emit(const char* interface_name, const char* signal, GVariant* parameters) {
    // No destination is named, so the signal goes to every subscriber on the bus. The flush then
    // waits until the message has been written out.
    g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), interface_name, signal, parameters, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  // Whole life of the service thread: connect, export the object, take the name, report through
  // `started`, run the loop, then undo it all in reverse.
  void serve(std::promise<bool>& started) {
    context_ = g_main_context_new();
    // GDBus delivers an object's calls in the context that was thread default when the object was
    // registered, so this comes before any D-Bus work.
    g_main_context_push_thread_default(context_);
    bool ok = false;
    // A connection of its own, not the shared one from g_bus_get, so closing it below does not cut
    // off other users in the process.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.empty() ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    guint object = 0;
    if (bus != nullptr) {
      bus_ = bus;
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
      static const GDBusInterfaceVTable vtable{&BusStandIn::on_call, &BusStandIn::on_get, nullptr, {}};
      if (node != nullptr) {
        // The object is exported before the name is requested, so a client that sees the name
        // appear finds the object already there.
        object =
            g_dbus_connection_register_object(bus, path_.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
      }
      GVariant* reply =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      // Without a reply the answer stays 0, so a failed request counts as not owning the name, as
      // does any answer but 1.
      guint32 answer = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
      }
      ok = object != 0 && answer == 1;
    }
    // The loop is made before the constructor is released, since the destructor decides by loop_
    // whether there is a loop to quit.
    if (ok) loop_ = g_main_loop_new(context_, FALSE);
    started.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (bus != nullptr) {
      if (object != 0) g_dbus_connection_unregister_object(bus, object);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    // Sources still ready after the close are dispatched here without blocking, before the context
    // is released.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Runs on the service thread. The handler takes over the invocation and has to answer it, or the
  // caller waits until its call times out.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<BusStandIn*>(data);
    self->on_call_(sender ? sender : "", method, parameters, invocation);
  }
  // GDBus needs either a value or an error from a getter, so a missing getter and a null value
  // both become an unknown-property error.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, gpointer data) {
    auto* self = static_cast<BusStandIn*>(data);
    GVariant* value = self->on_get_ ? self->on_get_(property) : nullptr;
    if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", property);
    return value;
  }

  const std::string name_;
  const std::string path_;
  const std::string xml_;
  const std::string address_;
  Call on_call_;
  Get on_get_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  bool ready_ = false;
};

// ---- the desktop portal ----

inline constexpr const char* kPortalXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

// The desktop portal's settings with one colour scheme (0 no preference,
// 1 dark, 2 light); an old portal has no ReadOne.
class PortalStandIn {
 public:
  // On the session bus, or on the bus at `address` when one is given.
  explicit PortalStandIn(const std::string& address = {})
      : service_(
            "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kPortalXml,
            [this](const std::string&, const std::string& method, GVariant* parameters,
                   GDBusMethodInvocation* invocation) { answer(method, parameters, invocation); },
            {}, address) {}
  bool ready() const { return service_.ready(); }
  // Changes what later reads answer without sending a signal. The fields are atomic because the
  // test's thread writes them while answer reads them on the service thread.
  void set(guint32 scheme, bool read_one) {
    scheme_ = scheme;
    read_one_ = read_one;
  }
  // The scheme changes and the portal says so.
  void change(guint32 scheme) {
    // Stored before the signal goes out, so a listener that reacts by reading gets the new scheme.
    scheme_ = scheme;
    service_.emit("org.freedesktop.portal.Settings", "SettingChanged",
                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)));
  }

 private:
  // The refusal of ReadOne comes before the key check, so an old portal refuses it for every key
  // and the client has to fall back to Read.
  void answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    // The `&s` format lends pointers into `parameters`; they are not freed here.
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    if (method == "ReadOne" && !read_one_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no ReadOne");
      return;
    }
    if (g_strcmp0(name_space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such key");
      return;
    }
    // With scheme 1, ReadOne answers a variant holding the number 1, while Read answers a variant
    // holding a variant holding 1.
    GVariant* value = g_variant_new_uint32(scheme_.load());
    // Read wraps the value in one more variant.
    if (method == "Read") value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }
  std::atomic<guint32> scheme_{0};
  std::atomic<bool> read_one_{true};
  // Declared last, so its thread starts after the atomics are initialised and is joined before
  // they are destroyed.
  BusStandIn service_;
};

}  // namespace tervo::shell::gtk::test
