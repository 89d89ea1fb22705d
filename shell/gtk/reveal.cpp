/*
 * Sends one ShowItems call over D-Bus and decides from its outcome whether the folder must be
 * opened as well. reveal_uri picks a waiting or a callback form of the call by thread; both end in
 * after_answer, so the fallback rule is the same on either path. The callback form has no caller
 * left to report to, so its state travels in a heap object that the callback frees.
 */
#include "shell/gtk/reveal.h"

#include <memory>

#include "base/log.h"
#include "shell/gtk/internal.h"

namespace tervo::shell::gtk {

namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

GVariant* show_items_arguments(const std::string& item_uri) {
  const gchar* items[] = {item_uri.c_str(), nullptr};
  // "^as" copies the null-terminated array, so the local one may go. The result is a floating
  // reference, which the D-Bus call takes over; callers do not unref it.
  return g_variant_new("(^ass)", items, "");
}

// What follows the call's answer: nothing when the file manager took the
// request or may still be on it, else the folder.
std::expected<void, ShellError> after_answer(const GError* error, const std::string& folder_uri,
                                             const OpenFolder& open_folder) {
  if (error == nullptr) return {};
  // A missing answer counts as success for the caller; the log line is its one trace.
  if (!show_items_failed(error)) {
    LOG_INFO(kLog, "reveal.file-manager-no-answer reason={}", log::quote_value(error->message));
    return {};
  }
  return open_folder(folder_uri);
}

// Owns copies of both values, because reveal_uri has returned by the time the answer comes.
struct PendingReveal {
  std::string folder_uri;
  OpenFolder open_folder;
};

void on_show_items_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(data));
  GError* error = nullptr;
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
    g_variant_unref(reply);
  }
  if (auto shown = after_answer(error, pending->folder_uri, pending->open_folder); !shown) {
    LOG_WARN(kLog, "reveal.fallback-failed reason={}", log::quote_value(shown.error().message));
  }
  g_clear_error(&error);
}

}  // namespace

bool show_items_failed(const GError* error) {
  if (error == nullptr) return false;
  // GIO reports its own time-out in the G_IO_ERROR domain, the bus in G_DBUS_ERROR, so both
  // domains have to be checked.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return false;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT)) {
    return false;
  }
  return true;
}

std::expected<void, ShellError> reveal_uri(GDBusConnection* bus, const std::string& item_uri,
                                           const std::string& folder_uri, OpenFolder open_folder,
                                           std::chrono::milliseconds timeout) {
  if (bus == nullptr) return open_folder(folder_uri);
  const int timeout_ms = static_cast<int>(timeout.count());
  // True while the calling thread holds the default context, as it does inside a callback of the
  // main loop.
  if (g_main_context_is_owner(g_main_context_default())) {
    // The loop's thread must not wait: the answer comes back on the loop.
    g_dbus_connection_call(bus, kFileManager, kFileManagerPath, kFileManager, "ShowItems",
                           show_items_arguments(item_uri), nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr,
                           &on_show_items_answer, new PendingReveal{folder_uri, std::move(open_folder)});
    // Means only that the call was sent.
    return {};
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kFileManager, kFileManagerPath, kFileManager, "ShowItems",
                                                show_items_arguments(item_uri), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                timeout_ms, nullptr, &error);
  if (reply != nullptr) g_variant_unref(reply);
  // Must come before the error is cleared, since after_answer reads its code and message.
  auto shown = after_answer(error, folder_uri, open_folder);
  g_clear_error(&error);
  return shown;
}

}  // namespace tervo::shell::gtk
