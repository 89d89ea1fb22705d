// The tray icon as a StatusNotifierItem of our own on the session bus, for
// desktops whose tray host keeps a StatusNotifierWatcher: a left click
// reaches the program as Activate (the History window), the host shows the
// menu, exported over dbusmenu with the shortcut keys of its items, on its
// own click. The icon goes over the bus as pixels; a plain frame is offered
// by name too, from a private icon folder, for hosts that draw symbolic
// icons in the panel's colour.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include "base/log.h"
#include "platform/common/private_files.h"
#include "shell/gtk/accelerator.h"
#include "shell/gtk/internal.h"

namespace tervo::shell::gtk {

namespace sni {

// The name serves three uses: make_status_notifier asks whether anyone owns it, init watches it
// for an owner, and register_with_watcher calls it. In that call it is both the bus name and the
// interface.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Limits each D-Bus method call made here, the blocking ones included. NameHasOwner and
// RequestName run one after the other while a tray is being made, so together they can hold the
// calling thread for up to 2000 ms.
constexpr int kBusTimeoutMs = 1000;

// GDBus dispatches by this description: on_get has to return a value of the type declared here for
// each property, and on_call sees only the methods listed. A property added here needs a branch in
// on_get unless an empty string is a valid answer for it.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The icon's pixels as the protocol carries them: ARGB, 32 bits a pixel in
// network byte order, not premultiplied. Empty when the PNG cannot be read.
std::string argb_pixels(const std::string& png, int& width, int& height) {
  // Both sizes are zeroed first, so a PNG that cannot be decoded leaves 0 x 0 beside the empty
  // result.
  width = height = 0;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return {};
  std::string out;
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // The loader is closed even after a failed write, because GdkPixbuf expects a close before the
  // last reference goes. The image counts only when both steps succeed, which also turns away a
  // truncated PNG.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    width = gdk_pixbuf_get_width(pixbuf);
    height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    out.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Rows are stepped by the stride and not by width * channels, since GdkPixbuf may pad the
        // end of a row.
        const guchar* p = pixels + y * stride + x * channels;
        // Alpha moves from last place to first: a pixel stored as R=10, G=20, B=30, A=128 goes out
        // as the bytes 128, 10, 20, 30. An image without alpha gets 255, fully opaque. Writing
        // single bytes gives network order on any machine.
        out.push_back(static_cast<char>(alpha ? p[3] : 255));
        out.push_back(static_cast<char>(p[0]));
        out.push_back(static_cast<char>(p[1]));
        out.push_back(static_cast<char>(p[2]));
      }
    }
  }
  // The pixbuf belongs to the loader, so the loader may be released only after the pixels have
  // been copied out.
  g_object_unref(loader);
  return out;
}

// Writes `text` over `path` through a private temporary file beside it.
bool write_file(const std::filesystem::path& path, const std::string& text) {
  // The error code keeps create_directories from throwing and is not looked at; the result of the
  // write alone decides what the caller gets.
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return platform::write_private(path, text).has_value();
}

// Copies the bytes into a new floating "ay" value, so the string may change afterwards. pixmaps
// hands the value to a builder, which takes it over.
GVariant* bytes_variant(const std::string& bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// The menu's labels take "_" as a mnemonic mark; a plain one is doubled.
std::string menu_label(const std::string& title) {
  // For example "save_as" becomes "save__as", which a host draws with a single underscore and no
  // mnemonic.
  std::string out;
  for (char c : title) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

// The dbusmenu form of an accelerator: [["Control", "Shift", "h"]].
GVariant* shortcut_variant(const std::string& accelerator) {
  // Returns null for an accelerator that does not parse or whose key has no GDK name; fill then
  // shows the item without a shortcut.
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return nullptr;
  guint key = 0;
  GdkModifierType mods{};
  // The text goes through GTK's own form only to learn the key's GDK name. The modifiers GTK
  // reports in mods are not used, because the parsed accelerator already has them as flags.
  gtk_accelerator_parse(gtk_accelerator(*parsed).c_str(), &key, &mods);
  const gchar* name = key != 0 ? gdk_keyval_name(key) : nullptr;
  if (name == nullptr) return nullptr;
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  if (parsed->control) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_CONTROL);
  if (parsed->alt) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_ALT);
  if (parsed->shift) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_SHIFT);
  if (parsed->super) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_SUPER);
  g_variant_builder_add(&keys, "s", name);
  // dbusmenu's shortcut is a list of key presses, each a list of strings with the modifiers first
  // and the key last. One press is written here, so the outer array has exactly one element.
  GVariantBuilder outer;
  g_variant_builder_init(&outer, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&outer, g_variant_builder_end(&keys));
  return g_variant_builder_end(&outer);
}

using Activate = std::function<void(const std::string& id)>;

// Runs when a host reports a click on a menu item. The data is the item's own heap-allocated
// shared_ptr, hence the two dereferences to reach the function, which may itself be empty.
void on_dbusmenu_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  auto* activate = static_cast<std::shared_ptr<Activate>*>(data);
  const gchar* id = static_cast<const gchar*>(g_object_get_data(G_OBJECT(item), "tervo-id"));
  if (id != nullptr && **activate) (**activate)(id);
}

// Builds dbusmenu items for the entries under the parent and calls itself for submenus. All items
// of one tree share a single Activate through the shared_ptr, so the function lives as long as
// some item can still call it.
void fill(DbusmenuMenuitem* parent, const Menu& menu, const std::shared_ptr<Activate>& activate) {
  for (const auto& entry : menu) {
    // Of the predefined entries only separators have a counterpart here; the others are left out
    // of the exported menu.
    if (entry.kind == MenuItem::Kind::Predefined && entry.predefined != PredefinedItem::Separator) continue;
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.kind == MenuItem::Kind::Predefined) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.title).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      if (!entry.icon_png.empty()) {
        dbusmenu_menuitem_property_set_byte_array(item, DBUSMENU_MENUITEM_PROP_ICON_DATA,
                                                  reinterpret_cast<const guchar*>(entry.icon_png.data()),
                                                  entry.icon_png.size());
      }
      if (entry.kind == MenuItem::Kind::Check) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(
            item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
            entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
      if (entry.accelerator) {
        if (GVariant* shortcut = shortcut_variant(*entry.accelerator))
          dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT, shortcut);
      }
      if (entry.kind == MenuItem::Kind::Submenu) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        // A submenu gets neither an id nor an activation handler of its own; only the entries
        // inside it report clicks.
        fill(item, entry.items, activate);
      } else {
        // The item keeps its own copy of the id, freed with the item, because the Menu passed in
        // may be gone by the time of the click.
        g_object_set_data_full(G_OBJECT(item), "tervo-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect_data(
            item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_dbusmenu_activated),
            new std::shared_ptr<Activate>(activate),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Activate>*>(data); }, GConnectFlags{});
      }
    }
    dbusmenu_menuitem_child_append(parent, item);
    // The parent holds its own reference after the append, so the one from dbusmenu_menuitem_new
    // is given up here.
    g_object_unref(item);
  }
}

class StatusNotifierTray final : public Tray {
 public:
  // Takes over the caller's reference to the bus, which the destructor releases. The id is copied
  // before the config is moved from; this relies on id_ being declared before config_, as members
  // are initialised in declaration order.
  StatusNotifierTray(GtkAppImpl& app, TrayConfig config, GDBusConnection* bus)
      : app_(app), id_(config.id), config_(std::move(config)), bus_(bus) {}

  ~StatusNotifierTray() override {
    // The watch and the object both carry a plain pointer to this tray, so they go first. The bus
    // reference goes last because the steps before it still use the connection. The checks let
    // this run after an init that stopped halfway.
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
    if (!name_.empty()) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
    }
    if (server_ != nullptr) g_object_unref(server_);
    if (gtk_menu_ != nullptr) gtk_widget_destroy(gtk_menu_);
    g_object_unref(bus_);
  }

  // Serves the item and its menu and registers with the watcher; false
  // when the bus refuses the object.
  bool init() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    if (node == nullptr) return false;
    // There is no setter, in keeping with the properties all being declared read-only in the XML.
    static const GDBusInterfaceVTable vtable{&StatusNotifierTray::on_call, &StatusNotifierTray::on_get, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed node
    // can be released whether or not it succeeded.
    g_dbus_node_info_unref(node);
    if (object_ == 0) return false;
    // The process id separates programs and the counter separates trays within one. In process
    // 4242 the first tray asks for org.kde.StatusNotifierItem-4242-1 and the next for
    // org.kde.StatusNotifierItem-4242-2.
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial());
    GVariant* owned =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                    G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    // Stays 0 when the call fails or times out, so that case ends like a refusal: the name is
    // cleared, and the destructor has nothing to release.
    guint32 answer = 0;
    if (owned != nullptr) {
      g_variant_get(owned, "(u)", &answer);
      g_variant_unref(owned);
    }
    // Without its own name the item is known by the connection's.
    if (answer != 1) name_.clear();
    server_ = dbusmenu_server_new(kMenuPath);
    // An icon that cannot be read does not stop the tray: the pixels stay empty and IconPixmap is
    // then served as an empty list. The icon and menu are set before the watch starts, so a host
    // finds them in place once the item is registered.
    set_icon_pixels(config_.icon_png);
    write_named(config_.icon_named);
    (void)set_menu(config_.menu);
    // The watcher is asked now and again whenever it comes back.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &StatusNotifierTray::on_watcher_appeared, nullptr, this, nullptr);
    return true;
  }

  const std::string& id() const override { return id_; }

  std::expected<void, ShellError> set_icon(const std::string& png) override {
    // On a PNG that cannot be read the method stops here, so the previous pixels and config stay
    // in use and no signal is sent.
    if (!set_icon_pixels(png)) return std::unexpected(ShellError{"cannot read the tray icon"});
    config_.icon_png = png;
    // The signal carries no data; it tells hosts to read the icon properties again. It therefore
    // has to follow the update, or a quick host could fetch the old pixels.
    emit("NewIcon", nullptr);
    return {};
  }

  std::expected<void, ShellError> set_icon_as_template(bool on) override {
    config_.icon_as_template = on;
    return {};
  }

  std::expected<void, ShellError> set_icon_named(const std::optional<NamedIcon>& icon) override {
    if (icon == config_.icon_named) return {};
    const bool written = write_named(icon);
    config_.icon_named = icon;
    // Sent after a failed write as well: write_named has by then withdrawn the name, and hosts
    // must read again to fall back to the pixels.
    emit("NewIcon", nullptr);
    if (!written) return std::unexpected(ShellError{"cannot write the tray icon"});
    return {};
  }

  std::expected<void, ShellError> set_menu(const Menu& menu) override {
    // The copy is kept for popup_menu, which builds its GTK menu from it on demand.
    config_.menu = menu;
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    GtkAppImpl* app = &app_;
    // The closure holds the application and a copy of the handler, not the tray, so menu items
    // that outlive the tray never reach into it.
    const MenuEventHandler handler = config_.on_menu_event;
    fill(root, menu, std::make_shared<Activate>([app, handler](const std::string& id) {
           if (handler) handler(*app, MenuEvent{id});
         }));
    // The whole tree is replaced on each call instead of being patched. The server keeps its own
    // reference to the root, so the local one is dropped next.
    dbusmenu_server_set_root(server_, root);
    g_object_unref(root);
    return {};
  }

  std::expected<void, ShellError> set_tooltip(const std::string& tooltip) override {
    config_.tooltip = tooltip;
    // The one text is served both as Title and inside ToolTip, so each property needs its own
    // change signal.
    emit("NewTitle", nullptr);
    emit("NewToolTip", nullptr);
    return {};
  }

 private:
  static unsigned& serial() {
    static unsigned n = 0;
    return n;
  }

  // The named icon's file, where hosts look in an icon folder: at its top
  // and in the fallback theme's tree. False when it cannot be written; the
  // name is then not offered. A name's drawing never changes, so its files
  // are written once: the frames that follow each copy only switch names.
  bool write_named(const std::optional<NamedIcon>& icon) {
    // Cleared first, so every early return leaves the name withdrawn. With no icon wanted that is
    // a success, and hosts go back to the pixels.
    named_ready_ = false;
    if (!icon) return true;
    // An animation switching between two names writes four files over its first two frames, two
    // for each name; from the third frame on, this lookup is all that happens.
    if (written_names_.contains(icon->name)) return named_ready_ = true;
    if (icon_folder_.empty()) {
      auto folder = app_.private_dir();
      if (!folder) return false;
      icon_folder_ = *folder / "icons";
    }
    const std::string file = icon->name + ".svg";
    // The second copy is tried only when the first succeeded. A name is remembered only once both
    // files exist, so after a failure the next call for that name writes them again.
    named_ready_ = write_file(icon_folder_ / file, icon->svg) &&
                   write_file(icon_folder_ / "hicolor" / "scalable" / "status" / file, icon->svg);
    if (named_ready_) written_names_.insert(icon->name);
    return named_ready_;
  }

  bool set_icon_pixels(const std::string& png) {
    int width = 0, height = 0;
    std::string pixels = argb_pixels(png, width, height);
    // The members are replaced only after a successful decode, so pixels_, width_ and height_
    // always describe the same image.
    if (pixels.empty()) return false;
    pixels_ = std::move(pixels);
    width_ = width;
    height_ = height;
    return true;
  }

  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, parameters, nullptr);
  }

  // Gives a list with one size, or an empty list while no icon has been decoded. A 22 x 22 icon is
  // sent as 22, 22 and 22 * 22 * 4 = 1936 bytes.
  GVariant* pixmaps() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (!pixels_.empty()) g_variant_builder_add(&builder, "(ii@ay)", width_, height_, bytes_variant(pixels_));
    return g_variant_builder_end(&builder);
  }

  void register_with_watcher() {
    // The watcher accepts a bus name or an object path. With a path it takes the item to live on
    // the connection that made the call, which is what is needed when the tray has no name of its
    // own.
    const std::string service = name_.empty() ? std::string(kItemPath) : name_;
    g_dbus_connection_call(bus_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
                           nullptr, &StatusNotifierTray::on_registered, nullptr);
  }

  // Finishing the call yields either a reply or an error, and each has to be freed. A refusal is
  // only logged; the tray stays up and registers again when the watcher next appears.
  static void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) {
      LOG_WARN(kLog, "tray.register-failed reason={}", log::quote_value(error->message));
      g_error_free(error);
    }
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<StatusNotifierTray*>(data)->register_with_watcher();
  }

  // A host reports a click as one call, while the program's handler gets presses and releases, so
  // each click is delivered as Down followed by Up.
  void icon_event(TrayIconEvent::Button button) {
    if (!config_.on_icon_event) return;
    config_.on_icon_event(app_, TrayIconEvent{button, TrayIconEvent::State::Down});
    config_.on_icon_event(app_, TrayIconEvent{button, TrayIconEvent::State::Up});
  }

  // A host without menus of its own asks the item to show it.
  void popup_menu(gint x, gint y) {
    // The menu has to outlive this call while it is on screen, so it is kept in gtk_menu_ and
    // destroyed only when the next one is asked for or the tray ends. Building it afresh picks up
    // the latest set_menu.
    if (gtk_menu_ != nullptr) gtk_widget_destroy(gtk_menu_);
    GtkAppImpl* app = &app_;
    const MenuEventHandler handler = config_.on_menu_event;
    gtk_menu_ = build_gtk_menu(config_.menu, [app, handler](const std::string& id) {
      if (handler) handler(*app, MenuEvent{id});
    });
    GdkWindow* root = gdk_get_default_root_window();
    if (root == nullptr) return;
    // The host gives a point in screen coordinates, hence a 1 x 1 rectangle on the root window.
    // With north-west on both sides, a request at 800, 20 puts the menu's top left corner there,
    // unless GTK has to shift it to fit.
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(gtk_menu_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  }

  // Every method gets an empty reply, Scroll included, which has no further effect. Activate
  // becomes a left click and SecondaryActivate a middle one.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    // Answered first: the host does not wait for what the click opens.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    gint x = 0, y = 0;
    if (g_strcmp0(method, "Activate") == 0) {
      self->icon_event(TrayIconEvent::Button::Left);
    } else if (g_strcmp0(method, "SecondaryActivate") == 0) {
      self->icon_event(TrayIconEvent::Button::Middle);
    } else if (g_strcmp0(method, "ContextMenu") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) {
      g_variant_get(parameters, "(ii)", &x, &y);
      self->popup_menu(x, y);
    }
  }

  // Answers from the current members on each read, so a setter only has to update them and then
  // emit its signal.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->id_.c_str());
    if (name == "Title") return g_variant_new_string(self->config_.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return self->pixmaps();
    // Both conditions are needed: an icon was chosen and its files are on disk. Otherwise the name
    // and folder are both empty, so hosts are not sent to a missing file and have IconPixmap to
    // draw.
    const bool named = self->named_ready_ && self->config_.icon_named;
    if (name == "IconName") return g_variant_new_string(named ? self->config_.icon_named->name.c_str() : "");
    if (name == "IconThemePath") return g_variant_new_string(named ? self->icon_folder_.c_str() : "");
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
      // An empty array needs its element type spelled out, as there is no element to take it from.
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    if (name == "ToolTip") {
      // The fields are icon name, icon pixels, title and description; only the title is filled.
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           self->config_.tooltip.c_str(), "");
    }
    // False tells hosts that the item has an action of its own, so a left click is sent as
    // Activate instead of opening the menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    // OverlayIconName, AttentionIconName, AttentionMovieName.
    return g_variant_new_string("");
  }

  // Held by reference and also captured by address in the menu callbacks, so the application must
  // outlive the tray and its menu items.
  GtkAppImpl& app_;
  const std::string id_;
  TrayConfig config_;
  GDBusConnection* bus_;
  guint object_ = 0;
  guint watch_ = 0;
  // Empty means that the tray owns no bus name; registration then sends the object path, and the
  // destructor skips ReleaseName.
  std::string name_;
  DbusmenuServer* server_ = nullptr;
  GtkWidget* gtk_menu_ = nullptr;
  std::string pixels_;
  int width_ = 0;
  int height_ = 0;
  std::filesystem::path icon_folder_;  // made with the first named icon
  bool named_ready_ = false;
  std::set<std::string> written_names_;  // icon names whose files are written
};

}  // namespace sni

// Returns null when there is no session bus, no watcher on it, or the item cannot be put on the
// bus, so the caller has to check before using the tray.
std::shared_ptr<Tray> make_status_notifier(GtkAppImpl& app, TrayConfig config) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  // Only a host that keeps a watcher shows the item.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", sni::kWatcher), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, sni::kBusTimeoutMs, nullptr, nullptr);
  // Stays FALSE when the query fails or times out, which is treated like a desktop without a
  // watcher.
  gboolean watched = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &watched);
    g_variant_unref(reply);
  }
  if (!watched) {
    // The reference is released here because no tray has taken it over yet. From the construction
    // below on it belongs to the tray, so when init fails the destructor gives it back.
    g_object_unref(bus);
    return nullptr;
  }
  auto tray = std::make_shared<sni::StatusNotifierTray>(app, std::move(config), bus);
  if (!tray->init()) return nullptr;
  return tray;
}

}  // namespace tervo::shell::gtk
