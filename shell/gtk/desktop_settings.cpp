/*
 * Reads the desktop's accent colour and dark preference and reports changes of look and system
 * sleep. The settings portal is asked first over D-Bus; for dark or light, GTK's own settings
 * decide when it has no answer. The program writes the same GTK property it reads as a fallback,
 * so the desktop's value is remembered once, before the first write. Each watch hands a heap copy
 * of its callback to the signal connection, which frees it when the connection goes.
 */
#include <cmath>
#include <cstdio>

#include <gtk/gtk.h>

#include "base/log.h"
#include "shell/gtk/internal.h"

namespace tervo::shell::gtk {

namespace {

constexpr const char* kDesktopSettingsLog = "tervo_shell::desktop";
// The limit holds for one call. A read that falls back to the second method can block for about
// twice as long, 500 ms.
constexpr int kTimeoutMs = 250;

// Blocks the calling thread until the reply, an error or the timeout. Every failure, a reply of
// another type included, comes back as null with the error text dropped. A portal that is not
// running is not started for this. The caller owns the reply.
GVariant* portal_call(GDBusConnection* bus, const char* method, const char* name_space, const char* key) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", method, g_variant_new("(ss)", name_space, key),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return reply;
}

// One value of the desktop portal's settings; null when there is no portal
// or no such key. ReadOne first; older portals have only Read, which wraps
// the value in one more variant.
GVariant* portal_read(const char* name_space, const char* key) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  GVariant* reply = portal_call(bus, "ReadOne", name_space, key);
  if (reply == nullptr) reply = portal_call(bus, "Read", name_space, key);
  // This gives back one reference; the session connection itself is shared within the process.
  g_object_unref(bus);
  if (reply == nullptr) return nullptr;
  GVariant* outer = nullptr;
  g_variant_get(reply, "(v)", &outer);
  g_variant_unref(reply);
  // Takes off as many layers as there are, so both methods end at the same value: a reply of Read
  // holding a variant around uint32 1 needs one turn, one of ReadOne none. The inner value has its
  // own reference before the outer one is released.
  while (outer != nullptr && g_variant_is_of_type(outer, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(outer);
    g_variant_unref(outer);
    outer = inner;
  }
  return outer;
}

// GTK's own dark preference as the desktop set it, read once before the
// program sets its own (the windows' theme writes the same property).
bool gtk_own_prefers_dark() {
  // The first call fixes the answer for the whole process, also when there are no settings yet and
  // it is false.
  static const bool dark = [] {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return false;
    gboolean prefer = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, nullptr);
    return prefer != FALSE;
  }();
  return dark;
}

// A dark GTK theme by its name ("Adwaita-dark"), or by GTK_THEME ("Adwaita:dark").
bool gtk_theme_is_dark() {
  // A theme forced by the environment settles the question alone: with "Adwaita" the result is
  // false even if the configured theme is dark.
  if (const char* forced = g_getenv("GTK_THEME"); forced != nullptr && *forced != '\0') {
    return g_str_has_suffix(forced, ":dark") || g_str_has_suffix(forced, "-dark");
  }
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-theme-name", &theme, nullptr);
  const bool dark = theme != nullptr && (g_str_has_suffix(theme, "-dark") || g_str_has_suffix(theme, "-Dark"));
  g_free(theme);
  return dark;
}

int channel(double v) {
  if (!(v >= 0)) v = 0;
  if (v > 1) v = 1;
  return static_cast<int>(std::lround(v * 255.0));
}

}  // namespace

// None without a portal answer, or when the value is not three doubles. For example (0.2, 0.4,
// 1.0) becomes 51, 102, 255 and "#3366ff".
std::optional<std::string> desktop_accent() {
  GVariant* value = portal_read("org.freedesktop.appearance", "accent-color");
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("(ddd)"))) {
    double r = 0, g = 0, b = 0;
    g_variant_get(value, "(ddd)", &r, &g, &b);
    // Out-of-range components mean "no accent chosen".
    if (r >= 0 && r <= 1 && g >= 0 && g <= 1 && b >= 0 && b <= 1) {
      char text[8];
      std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(r), channel(g), channel(b));
      out = text;
    }
  }
  g_variant_unref(value);
  return out;
}

bool desktop_prefers_dark() {
  // The portal's colour scheme: 1 prefers dark, 2 prefers light, 0 says
  // nothing (then the GTK theme decides).
  if (GVariant* value = portal_read("org.freedesktop.appearance", "color-scheme")) {
    // A value of another type counts as 0, so it falls through to GTK.
    const guint32 scheme = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    g_variant_unref(value);
    if (scheme == 1) return true;
    if (scheme == 2) return false;
  }
  return gtk_own_prefers_dark() || gtk_theme_is_dark();
}

// The desktop's own preference is captured before the write. Otherwise a later
// desktop_prefers_dark could read back the program's choice as the desktop's.
void set_application_dark(bool dark) {
  (void)gtk_own_prefers_dark();
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  // Writing only on a difference avoids a needless change notification.
  if ((now != FALSE) != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

namespace {

struct SleepWatch {
  std::function<void(bool)> on_sleep;
};

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
  // The type is checked first because unpacking with a format that does not match is an error in
  // GLib.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going = FALSE;
  g_variant_get(parameters, "(b)", &going);
  LOG_INFO(kDesktopSettingsLog, "system.{}", going ? "sleep" : "wake");
  auto* watch = static_cast<SleepWatch*>(data);
  if (watch->on_sleep) watch->on_sleep(going);
}

// Runs for any key of the appearance namespace and passes no value on, so the callback has to read
// what it needs again.
void on_portal_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  // The value came with its own reference, while the two strings are borrowed from the parameters
  // and must not be freed.
  if (value != nullptr) g_variant_unref(value);
  if (g_strcmp0(name_space, "org.freedesktop.appearance") != 0) return;
  auto* changed = static_cast<std::function<void()>*>(data);
  if (*changed) (*changed)();
}

}  // namespace

// True means the system bus was reached and the subscription made, not that a login manager is
// there to send the signal. The callback gets true before sleep and false after waking.
bool watch_sleep(std::function<void(bool going_to_sleep)> on_sleep) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (bus == nullptr) return false;
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                     "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                     &on_prepare_for_sleep, new SleepWatch{std::move(on_sleep)},
                                     [](gpointer data) { delete static_cast<SleepWatch*>(data); });
  // The connection stays open for the process's life.
  return true;
}

// False means there is no session bus; the theme watch may be in place even then. The callback is
// held twice, one copy for each source, so one change of look can call it more than once.
bool watch_appearance(std::function<void()> changed) {
  // Without a portal the GTK theme is the desktop's look: a new theme name
  // comes from the desktop's settings daemon.
  (void)gtk_own_prefers_dark();
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_signal_connect_data(
        settings, "notify::gtk-theme-name", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
          auto* call = static_cast<std::function<void()>*>(data);
          if (*call) (*call)();
        }),
        new std::function<void()>(changed),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                     "SettingChanged", "/org/freedesktop/portal/desktop", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, &on_portal_changed,
                                     new std::function<void()>(std::move(changed)),
                                     [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // The connection stays open for the process's life.
  return true;
}

}  // namespace tervo::shell::gtk
