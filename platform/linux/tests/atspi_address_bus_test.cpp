// The address reader's bus side against stand-ins: a private session bus
// with a launcher double that names the accessibility bus, and on that bus a
// registry double and an application double of this very process, served
// from a thread of their own.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"
#include "platform/linux/atspi_address.h"
#include "platform/linux/tests/tray_host.h"
#include "platform/linux/tests/x_server.h"

namespace tervo::test {
namespace {

using platform::atspi::AddressLimits;
using platform::atspi::AddressReader;

// Reads whose answers are under test, not their speed: a loaded machine's
// stand-in bus may take longer than a real read's half a second.
const AddressLimits kPatientReads{kPatience, kPatience};

constexpr const char* kA11yXml = R"xml(<node>
  <interface name="org.a11y.atspi.Accessible">
    <method name="GetChildren"><arg type="a(so)" direction="out"/></method>
    <method name="GetRole"><arg type="u" direction="out"/></method>
    <method name="GetState"><arg type="au" direction="out"/></method>
    <property name="Name" type="s" access="read"/>
  </interface>
  <interface name="org.a11y.atspi.Text">
    <method name="GetText"><arg type="i" direction="in"/><arg type="i" direction="in"/>
      <arg type="s" direction="out"/></method>
  </interface>
  <interface name="org.a11y.Bus">
    <method name="GetAddress"><arg type="s" direction="out"/></method>
  </interface>
</node>)xml";

constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

// One accessible object of the application double.
struct StandInNode {
  std::uint32_t role = 0;
  std::string name;
  bool active = false;
  std::string text;
  std::vector<std::string> children;  // paths
  bool hangs = false;                 // never answers
};

// A thread serving D-Bus objects: connections made through `run` dispatch
// their calls on it.
class DBusThread {
 public:
  DBusThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~DBusThread() {
    run([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  DBusThread(const DBusThread&) = delete;
  DBusThread& operator=(const DBusThread&) = delete;

  // Runs `f` on the serving thread and waits for it.
  void run(std::function<void()> f) {
    std::promise<void> done;
    struct Call {
      std::function<void()> f;
      std::promise<void>* done;
    };
    auto* call = new Call{std::move(f), &done};
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          c->f();
          c->done->set_value();
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
    done.get_future().wait();
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// A connection of the serving thread with objects on it; every method call
// is answered by `answer` (null: held unanswered until the end).
class StandInPeer {
 public:
  using Answer = std::function<GVariant*(const std::string& path, const std::string& method, GVariant* args)>;
  using Property = std::function<GVariant*(const std::string& path, const std::string& name)>;

  StandInPeer(DBusThread& thread, const std::string& address, Answer answer, Property property = {})
      : thread_(thread), answer_(std::move(answer)), property_(std::move(property)) {
    thread_.run([&] {
      bus_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      info_ = g_dbus_node_info_new_for_xml(kA11yXml, nullptr);
    });
  }
  ~StandInPeer() {
    thread_.run([&] {
      for (auto* invocation : held_)
        g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Ended", "ended");
      if (bus_ != nullptr) {
        for (guint id : objects_) g_dbus_connection_unregister_object(bus_, id);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
      }
      g_dbus_node_info_unref(info_);
    });
  }
  StandInPeer(const StandInPeer&) = delete;
  StandInPeer& operator=(const StandInPeer&) = delete;

  bool connected() const { return bus_ != nullptr; }
  std::string unique_name() const { return bus_ != nullptr ? g_dbus_connection_get_unique_name(bus_) : ""; }

  // Serves the interface `interface` (of the stand-in description) at `path`.
  void serve(const std::string& path, const char* interface) {
    thread_.run([&] {
      static const GDBusInterfaceVTable vtable{&StandInPeer::on_call, &StandInPeer::on_get, nullptr, {}};
      GDBusInterfaceInfo* iface = g_dbus_node_info_lookup_interface(info_, interface);
      const guint id = g_dbus_connection_register_object(bus_, path.c_str(), iface, &vtable, this, nullptr, nullptr);
      if (id != 0) objects_.push_back(id);
    });
  }

  bool own(const char* name) {
    bool owned = false;
    thread_.run([&] {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      owned = reply != nullptr;
      if (reply != nullptr) g_variant_unref(reply);
    });
    return owned;
  }

  std::atomic<int> calls{0};

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInPeer*>(data);
    ++self->calls;
    if (GVariant* reply = self->answer_(path, method, args)) {
      g_dbus_method_invocation_return_value(invocation, reply);
    } else {
      self->held_.push_back(static_cast<GDBusMethodInvocation*>(g_object_ref(invocation)));
    }
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* property,
                          GError**, gpointer data) {
    auto* self = static_cast<StandInPeer*>(data);
    return self->property_ ? self->property_(path, property) : nullptr;
  }

  DBusThread& thread_;
  Answer answer_;
  Property property_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::vector<guint> objects_;
  std::vector<GDBusMethodInvocation*> held_;
};

// The accessibility side: a bus of its own with the registry and the
// application double (this process) on it.
class StandInA11yBus {
 public:
  StandInA11yBus(DBusThread& thread, const std::filesystem::path& folder, std::map<std::string, StandInNode> nodes)
      : thread_(thread), bus_(folder), nodes_(std::move(nodes)) {
    app_ = std::make_unique<StandInPeer>(
        thread, bus_.address(),
        [this](const std::string& path, const std::string& method, GVariant*) -> GVariant* {
          const StandInNode& node = nodes_.at(path);
          if (node.hangs) return nullptr;
          if (method == "GetRole") return g_variant_new("(u)", node.role);
          if (method == "GetText") return g_variant_new("(s)", node.text.c_str());
          if (method == "GetState") {
            GVariantBuilder words;
            g_variant_builder_init(&words, G_VARIANT_TYPE("au"));
            g_variant_builder_add(&words, "u", node.active ? (1u << 1) | (1u << 25) : (1u << 25));
            g_variant_builder_add(&words, "u", 0u);
            return g_variant_new("(au)", &words);
          }
          ++children_calls_;
          return children(node.children, app_name_);
        },
        [this](const std::string& path, const std::string&) -> GVariant* {
          return g_variant_new_string(nodes_.at(path).name.c_str());
        });
    app_name_ = app_->unique_name();
    for (const auto& [path, node] : nodes_) {
      app_->serve(path, "org.a11y.atspi.Accessible");
      app_->serve(path, "org.a11y.atspi.Text");
    }
    // The registry lists a broken entry first, under a name that is no bus name.
    registry_ = std::make_unique<StandInPeer>(thread, bus_.address(),
                                              [this](const std::string&, const std::string&, GVariant*) {
                                                GVariantBuilder list;
                                                g_variant_builder_init(&list, G_VARIANT_TYPE("a(so)"));
                                                g_variant_builder_add(&list, "(so)", "no bus name", kRootPath);
                                                g_variant_builder_add(&list, "(so)", app_name_.c_str(), kRootPath);
                                                return g_variant_new("(a(so))", &list);
                                              });
    registry_->serve(kRootPath, "org.a11y.atspi.Accessible");
    registry_owned_ = registry_->own("org.a11y.atspi.Registry");
  }

  bool ready() const { return app_->connected() && registry_owned_; }
  const std::string& address() const { return bus_.address(); }
  int app_calls() const { return app_->calls; }
  // The GetChildren requests answered so far.
  int children_calls() const { return children_calls_; }
  // Changes a node's text or role, between two reads.
  void change(const std::string& path, const std::function<void(StandInNode&)>& edit) {
    thread_.run([&] { edit(nodes_.at(path)); });
  }

 private:
  static GVariant* children(const std::vector<std::string>& paths, const std::string& owner) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(so)"));
    // A path "/broken" is listed under a name that is no bus name.
    for (const auto& p : paths)
      g_variant_builder_add(&list, "(so)", p == "/broken" ? "no bus name" : owner.c_str(), p.c_str());
    return g_variant_new("(a(so))", &list);
  }

  DBusThread& thread_;
  PrivateSessionBus bus_;
  std::map<std::string, StandInNode> nodes_;
  std::atomic<int> children_calls_{0};
  std::string app_name_;
  std::unique_ptr<StandInPeer> app_;
  std::unique_ptr<StandInPeer> registry_;
  bool registry_owned_ = false;
};

// The session side: the launcher double answering the accessibility bus's
// address, which the test may change.
class StandInLauncher {
 public:
  StandInLauncher(DBusThread& thread, const std::string& session_address)
      : peer_(thread, session_address, [this](const std::string&, const std::string&, GVariant*) {
          std::lock_guard lock(mutex_);
          return g_variant_new("(s)", address_.c_str());
        }) {
    peer_.serve("/org/a11y/bus", "org.a11y.Bus");
    owned_ = peer_.own("org.a11y.Bus");
  }
  bool ready() const { return peer_.connected() && owned_; }
  void set_address(const std::string& address) {
    std::lock_guard lock(mutex_);
    address_ = address;
  }

 private:
  std::mutex mutex_;
  std::string address_;
  StandInPeer peer_;
  bool owned_ = false;
};

constexpr std::uint32_t kStandInFrame = 23;
constexpr std::uint32_t kStandInToolBar = 63;
constexpr std::uint32_t kStandInEntry = 79;

// An application with two windows, each with a tool bar entry showing an
// address.
std::map<std::string, StandInNode> two_windows(bool second_active) {
  std::map<std::string, StandInNode> nodes;
  nodes[kRootPath] = {75, "Browser", false, "", {"/w1", "/w2"}};
  nodes["/w1"] = {kStandInFrame, "First - Browser", false, "", {"/w1/bar"}};
  nodes["/w1/bar"] = {kStandInToolBar, "", false, "", {"/w1/field"}};
  nodes["/w1/field"] = {kStandInEntry, "", false, "first.example.com/a", {}};
  nodes["/w2"] = {kStandInFrame, "Second - Browser", second_active, "", {"/w2/bar"}};
  nodes["/w2/bar"] = {kStandInToolBar, "", false, "", {"/broken", "/w2/field"}};
  nodes["/w2/field"] = {kStandInEntry, "", false, " second.example.com/b ", {}};
  return nodes;
}

class AtspiAddressBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    // A misuse of GLib by the reader (such as a call to an invalid bus name)
    // ends the test.
    old_fatal_ = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    session = std::make_unique<PrivateSessionBus>(dir.path());
    ASSERT_FALSE(session->address().empty());
    launcher = std::make_unique<StandInLauncher>(thread, session->address());
    ASSERT_TRUE(launcher->ready());
  }
  std::unique_ptr<StandInA11yBus> a11y_bus(const std::string& name, std::map<std::string, StandInNode> nodes) {
    std::filesystem::create_directories(dir.path() / name);
    auto bus = std::make_unique<StandInA11yBus>(thread, dir.path() / name, std::move(nodes));
    EXPECT_TRUE(bus->ready());
    launcher->set_address(bus->address());
    return bus;
  }

  void TearDown() override { g_log_set_always_fatal(old_fatal_); }

  TempDir dir;
  DBusThread thread;
  std::unique_ptr<PrivateSessionBus> session;
  std::unique_ptr<StandInLauncher> launcher;
  GLogLevelFlags old_fatal_ = static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK);
};

TEST_F(AtspiAddressBusTest, TheActiveWindowComesBeforeTheTitle) {
  auto bus = a11y_bus("a11y", two_windows(true));
  AddressReader reader(session->address(), kPatientReads);
  EXPECT_EQ(reader.page_address(::getpid(), "First - Browser"), "second.example.com/b");
  EXPECT_EQ(reader.page_address(::getpid(), ""), "second.example.com/b");
}

TEST_F(AtspiAddressBusTest, WithoutAnActiveWindowTheTitleChooses) {
  auto bus = a11y_bus("a11y", two_windows(false));
  AddressReader reader(session->address(), kPatientReads);
  EXPECT_EQ(reader.page_address(::getpid(), "First - Browser"), "first.example.com/a");
  EXPECT_EQ(reader.page_address(::getpid(), "Second - Browser"), "second.example.com/b");
  EXPECT_EQ(reader.page_address(::getpid(), "Other"), std::nullopt);
  EXPECT_EQ(reader.page_address(::getpid(), ""), std::nullopt);
}

TEST_F(AtspiAddressBusTest, ReadsFromSeveralThreadsAtOnce) {
  auto bus = a11y_bus("a11y", two_windows(true));
  AddressReader reader(session->address(), kPatientReads);  // connected by the first read of any thread
  std::atomic<int> right{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (reader.page_address(::getpid(), "") == "second.example.com/b") ++right;
    });
  for (auto& t : readers) t.join();
  EXPECT_EQ(right, 40);
}

TEST_F(AtspiAddressBusTest, AnotherProcessIsNotAsked) {
  auto bus = a11y_bus("a11y", two_windows(true));
  AddressReader reader(session->address(), kPatientReads);
  EXPECT_EQ(reader.page_address(::getppid(), "Second - Browser"), std::nullopt);
  EXPECT_EQ(bus->app_calls(), 0);
}

TEST_F(AtspiAddressBusTest, ConnectsAgainWhenTheBusWasReplaced) {
  AddressReader reader(session->address(), kPatientReads);
  auto bus = a11y_bus("a11y", two_windows(true));
  EXPECT_EQ(reader.page_address(::getpid(), ""), "second.example.com/b");
  bus.reset();  // the accessibility bus ends
  EXPECT_EQ(reader.page_address(::getpid(), ""), std::nullopt);
  auto nodes = two_windows(true);
  nodes["/w2/field"].text = "third.example.com";
  auto replacement = a11y_bus("a11y-2", std::move(nodes));
  EXPECT_TRUE(eventually([&] { return reader.page_address(::getpid(), "") == "third.example.com"; }));
}

TEST_F(AtspiAddressBusTest, TheFieldFoundInAWindowIsAskedFirstAtItsNextRead) {
  auto nodes = two_windows(true);
  // The tool bar holds a second address field after the first.
  nodes["/w2/bar"].children.push_back("/w2/other");
  nodes["/w2/other"] = {kStandInEntry, "", false, "other.example.com", {}};
  auto bus = a11y_bus("a11y", std::move(nodes));
  AddressReader reader(session->address(), kPatientReads);
  ASSERT_EQ(reader.page_address(::getpid(), ""), "second.example.com/b");
  const int searched = bus->children_calls();

  // The page changed: the known field answers, without a walk of the window.
  bus->change("/w2/field", [](StandInNode& n) { n.text = "second.example.com/c"; });
  EXPECT_EQ(reader.page_address(::getpid(), ""), "second.example.com/c");
  EXPECT_EQ(bus->children_calls() - searched, 1);  // the application's windows only

  // The field shows no address (the user types in it): the window is searched
  // again and its next field found.
  bus->change("/w2/field", [](StandInNode& n) { n.text = "typing a query"; });
  EXPECT_EQ(reader.page_address(::getpid(), ""), "other.example.com");
  EXPECT_GT(bus->children_calls() - searched, 2);

  // A known field that is no text field any more is not read.
  bus->change("/w2/other", [](StandInNode& n) { n.role = kStandInToolBar; });
  EXPECT_EQ(reader.page_address(::getpid(), ""), std::nullopt);

  // Another window of the application has its own field.
  EXPECT_EQ(reader.page_address(::getpid(), "First - Browser"), std::nullopt);  // the active one is asked
  bus->change("/w2", [](StandInNode& n) { n.active = false; });
  EXPECT_EQ(reader.page_address(::getpid(), "First - Browser"), "first.example.com/a");
}

TEST_F(AtspiAddressBusTest, AnApplicationThatDoesNotAnswerIsGivenUp) {
  auto nodes = two_windows(true);
  nodes["/w2/bar"].hangs = true;
  auto bus = a11y_bus("a11y", std::move(nodes));
  AddressReader reader(session->address());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.page_address(::getpid(), ""), std::nullopt);
  // Bounded by the read's deadline: well below the bus's own 25 s time-out,
  // which the call would wait for without one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(12500));
}

TEST(AtspiAddressBusStart, TheAccessibilityBusIsNeverStarted) {
  if (!have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDir dir;
  const std::filesystem::path services = dir.path() / "services";
  std::filesystem::create_directories(services);
  const std::filesystem::path marker = dir.path() / "started";
  write_bytes(services / "org.a11y.Bus.service",
              "[D-BUS Service]\nName=org.a11y.Bus\nExec=/usr/bin/touch " + marker.string() + "\n");
  PrivateSessionBus session(dir.path(), services);
  ASSERT_FALSE(session.address().empty());

  AddressReader reader(session.address());
  EXPECT_EQ(reader.page_address(::getpid(), "Title"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(marker));

  // The stand-in service does start on a call that lets the bus start it.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      session.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
}

}  // namespace
}  // namespace tervo::test
