// The desktop's side of the tray for the end-to-end tests: a private
// session bus, a StatusNotifier watcher double that records the program's
// indicator, and the indicator's dbusmenu read and clicked by label.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

namespace tervo::test {

// dbus-daemon on a configuration of its own, ended with the test; it starts
// services on demand only from `service_dir`, when one is given.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const std::filesystem::path& folder, const std::filesystem::path& service_dir = {});
  ~PrivateSessionBus();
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
  explicit WatcherDouble(const std::string& address);
  ~WatcherDouble();
  WatcherDouble(const WatcherDouble&) = delete;
  WatcherDouble& operator=(const WatcherDouble&) = delete;

  bool ready() const { return owned_ && object_ != 0; }
  void pump();
  // (unique bus name of the registering program, the service it gave)
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
  GDBusConnection* bus() const { return bus_; }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data);

  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  bool owned_ = false;
  std::vector<std::pair<std::string, std::string>> items_;
};

// Every "label" of a dbusmenu layout node and its children.
void collect_menu_labels(GVariant* node, std::vector<std::string>& out);

// A property of the item, or null.
GVariant* item_property(GDBusConnection* bus, const std::string& owner, const std::string& path, const char* name);

// The program's tray menu as the watcher double reaches it.
class TrayMenu {
 public:
  // Waits until a program registered its indicator; `ready()` tells.
  TrayMenu(WatcherDouble& watcher, std::chrono::milliseconds deadline);
  bool ready() const { return !menu_.empty(); }
  const std::string& owner() const { return owner_; }
  const std::string& item_path() const { return path_; }
  // The labels shown now (empty when the menu cannot be read).
  std::vector<std::string> labels();
  // Clicks the item with this label; false when there is none.
  bool click(const std::string& label);

 private:
  WatcherDouble& watcher_;
  std::string owner_;
  std::string path_;
  std::string menu_;
};

}  // namespace tervo::test
