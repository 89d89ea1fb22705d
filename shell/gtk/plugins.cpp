#include <condition_variable>
#include <csignal>
#include <vector>

#include <gio/gdesktopappinfo.h>
#include <glib-unix.h>

#include "base/log.h"
#include "platform/common/file_url.h"
#include "shell/common/hotkey_shortcuts.h"
#include "shell/common/panels.h"
#include "shell/gtk/internal.h"
#include "shell/gtk/reveal.h"

namespace tervo::shell::gtk {

namespace fs = std::filesystem;

// -------------------------------------------------------------------- dialogs

namespace {

// A dialog's answer, handed from the main thread to the waiting one.
template <class Answer>
struct Channel {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<Answer> answer;

  void finish(std::optional<Answer> result) {
    std::lock_guard lock(mutex);
    answer = std::move(result);
    done = true;
    cv.notify_all();
  }
};
using DialogChannel = Channel<fs::path>;

// The panels step down while a dialog is open (defined with the panels).
void panels_dialog_opened(GtkAppImpl& app);
void panels_dialog_closed(GtkAppImpl& app);

struct ChooserResponse {
  std::shared_ptr<DialogChannel> channel;
  GtkAppImpl* app;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserResponse> answer(static_cast<ChooserResponse*>(data));
  panels_dialog_closed(*answer->app);
  auto& channel = answer->channel;
  std::optional<fs::path> result;
  if (response == GTK_RESPONSE_ACCEPT) {
    // None when the choice is not a local file.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      result = fs::path(name);
      g_free(name);
    }
  }
  channel->finish(std::move(result));
  g_object_unref(dialog);
}

void add_filter(GtkFileChooser* chooser, const std::optional<FileFilter>& filter) {
  if (!filter || filter->extensions.empty()) return;
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter->name.c_str());
  for (const auto& extension : filter->extensions) gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
  gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the filter
}

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkAppImpl& app) : app_(app) {}

  std::optional<fs::path> save_file(const SaveFileRequest& request) override {
    return run_chooser([request](std::shared_ptr<DialogChannel> channel) {
      GtkFileChooserNative* native =
          gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(), nullptr,
                                      GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (request.start_dir) gtk_file_chooser_set_current_folder(chooser, request.start_dir->c_str());
      gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
      add_filter(chooser, request.filter);
      return std::pair(native, std::move(channel));
    });
  }

  std::optional<fs::path> pick_file(const OpenFileRequest& request) override {
    return run_chooser([request](std::shared_ptr<DialogChannel> channel) {
      GtkFileChooserNative* native =
          gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
      if (request.start_dir) gtk_file_chooser_set_current_folder(chooser, request.start_dir->c_str());
      add_filter(chooser, request.filter);
      return std::pair(native, std::move(channel));
    });
  }

  std::optional<PickedApplication> pick_application(const ApplicationRequest& request) override {
    GtkAppImpl* app = &app_;
    return wait_for_answer<PickedApplication>([request, app](std::shared_ptr<Channel<PickedApplication>> channel) {
      panels_dialog_opened(*app);
      show_application_chooser(request, [channel, app](std::optional<PickedApplication> answer) {
        panels_dialog_closed(*app);
        channel->finish(std::move(answer));
      });
    });
  }

  void alert(const AlertRequest& request) override {
    if (!app_.is_main_thread()) {
      LOG_ERROR(kLog, "dialogs.alert-off-main-thread");
      return;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
      LOG_ERROR(kLog, "dialogs.alert-without-display");
      return;
    }
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               request.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.body.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.button.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // A request to end the program (SIGTERM, SIGINT, SIGHUP) answers the
    // alert as its one button would: the caller then ends the program.
    std::vector<guint> sources;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      sources.push_back(g_unix_signal_add(
          signal_number,
          [](gpointer data) -> gboolean {
            gtk_dialog_response(GTK_DIALOG(data), GTK_RESPONSE_ACCEPT);
            return G_SOURCE_CONTINUE;
          },
          dialog));
    }
    gtk_dialog_run(GTK_DIALOG(dialog));
    for (guint source : sources) g_source_remove(source);
    gtk_widget_destroy(dialog);
  }

 private:
  // Shows a chooser on the main thread and waits for the user's answer; the
  // calling thread is never the main one.
  template <class Make>
  std::optional<fs::path> run_chooser(Make make) {
    GtkAppImpl* app = &app_;
    return wait_for_answer<fs::path>([make, app](std::shared_ptr<DialogChannel> channel) {
      auto [native, ch] = make(channel);
      g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), (new ChooserResponse{ch, app}));
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
      panels_dialog_opened(*app);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    });
  }

  // Runs `show` on the main thread with a channel for the answer and waits
  // for it; none when called on the main thread or when the loop ends first.
  template <class Answer, class Show>
  std::optional<Answer> wait_for_answer(Show show) {
    if (app_.is_main_thread()) {
      LOG_ERROR(kLog, "dialogs.chooser-on-main-thread");
      return std::nullopt;
    }
    auto channel = std::make_shared<Channel<Answer>>();
    if (!app_.run_on_main_thread([show, channel] { show(channel); })) return std::nullopt;
    std::unique_lock lock(channel->mutex);
    while (!channel->done) {
      // The loop may end while the dialog is open; then nobody answers.
      if (channel->cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return channel->done; })) break;
      if (app_.queue()->ended()) return std::nullopt;
    }
    return channel->answer;
  }

  GtkAppImpl& app_;
};

// --------------------------------------------------------------------- opener

std::expected<void, ShellError> launch(const std::string& uri, const std::optional<std::string>& with) {
  GError* error = nullptr;
  gboolean ok = FALSE;
  if (with) {
    std::string id = *with;
    if (!id.ends_with(".desktop")) id += ".desktop";
    GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str());
    if (info == nullptr) return std::unexpected(ShellError{"no application " + *with});
    GList* uris = g_list_append(nullptr, const_cast<char*>(uri.c_str()));
    ok = g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &error);
    g_list_free(uris);
    g_object_unref(info);
  } else {
    ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  }
  if (!ok) {
    std::string message = error ? error->message : "cannot open " + excerpt::of(uri);
    g_clear_error(&error);
    return std::unexpected(ShellError{std::move(message)});
  }
  return {};
}

// The file URL of a path; none for an empty one.
std::optional<std::string> file_uri(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  return platform::path_to_file_url(path.native());
}

class GtkOpener final : public Opener {
 public:
  std::expected<void, ShellError> open_url(std::string_view url, std::optional<std::string> with) override {
    return launch(std::string(url), with);
  }

  std::expected<void, ShellError> open_path(const fs::path& path, std::optional<std::string> with) override {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(ShellError{"not a local path: " + path.string()});
    return launch(*uri, with);
  }

  // Through the desktop's file manager, else by opening the folder.
  std::expected<void, ShellError> reveal(const fs::path& path) override {
    auto uri = file_uri(path);
    auto folder = file_uri(path.parent_path());
    if (!uri || !folder) return std::unexpected(ShellError{"not a local path: " + path.string()});
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto shown =
        reveal_uri(bus, *uri, *folder, [](const std::string& folder_uri) { return launch(folder_uri, std::nullopt); });
    if (bus != nullptr) g_object_unref(bus);
    return shown;
  }
};

// ----------------------------------------------------------- global shortcuts

// Without the platform's hot keys every registration is refused with a
// clear text.
class UnavailableShortcuts final : public GlobalShortcuts {
 public:
  std::expected<void, ShellError> register_shortcut(std::string_view accelerator, ShortcutHandler) override {
    return std::unexpected(ShellError{"global shortcuts are not available: " + std::string(accelerator)});
  }
  std::expected<void, ShellError> unregister(std::string_view accelerator) override {
    return std::unexpected(ShellError{"HotKey not registered: " + std::string(accelerator)});
  }
  bool is_registered(std::string_view) const override { return false; }
  void on_layout_changed(KeyboardLayoutHandler) override {}
};

// --------------------------------------------------------------------- panels

// A floating utility window: undecorated, above the others, out of the task
// bar. X11 has no non-activating key window, so "key" is the window's focus.
class GtkPanel final : public Panel {
 public:
  GtkPanel(std::shared_ptr<ShellWindow> window, PanelClass panel_class)
      : window_(std::move(window)), label_(window_->label()), class_(panel_class) {
    if (GtkWindow* w = window_->gtk_window()) {
      gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
      gtk_window_set_keep_above(w, TRUE);
      gtk_window_set_skip_taskbar_hint(w, TRUE);
      gtk_window_set_skip_pager_hint(w, TRUE);
      gtk_window_set_decorated(w, FALSE);
    }
  }

  const std::string& label() const override { return label_; }
  PanelClass panel_class() const override { return class_; }
  void show() override { (void)window_->show(); }
  void hide() override { (void)window_->hide(); }
  void show_and_make_key() override { (void)window_->set_focus(); }
  void make_key() override { (void)window_->set_focus(); }
  void resign_key() override {}
  bool is_key() const override { return window_->is_focused().value_or(false); }
  bool is_visible() const override { return window_->is_visible().value_or(false); }
  std::expected<void, ShellError> set_style_mask(std::uint64_t mask) override {
    state_.style_mask = mask;
    if (GtkWindow* w = window_->gtk_window()) gtk_window_set_resizable(w, (mask & 8) != 0);
    return {};
  }
  void set_hides_on_deactivate(bool on) override { state_.hides_on_deactivate = on; }
  // "Can join all spaces" (bit 1): the panel shows on every workspace.
  void set_collection_behaviour(std::uint64_t bits) override {
    state_.collection_behaviour = bits;
    if (GtkWindow* w = window_->gtk_window()) {
      if ((bits & 1) != 0) {
        gtk_window_stick(w);
      } else {
        gtk_window_unstick(w);
      }
    }
  }
  // The page draws the rounded card; the window is see-through where the
  // screen is composited and shows its background colour elsewhere.
  void round_chrome() override { state_.rounded_chrome = true; }
  const std::shared_ptr<ShellWindow>& window() const { return window_; }
  // Floats above other windows, or steps down while one of the program's
  // own dialogs is open.
  void set_above(bool on) {
    if (GtkWindow* w = window_->gtk_window()) gtk_window_set_keep_above(w, on);
  }

 private:
  std::shared_ptr<ShellWindow> window_;
  const std::string label_;
  const PanelClass class_;
  common::PanelState state_;
};

class GtkPanels final : public Panels {
 public:
  explicit GtkPanels(GtkAppImpl& app) : app_(app) {}

  std::expected<std::shared_ptr<Panel>, ShellError> convert(Window& window, PanelClass panel_class) override {
    auto shell = app_.shell_window(window.label());
    if (!shell || !shell->alive()) return std::unexpected(ShellError{"no window labelled " + window.label()});
    auto panel = std::make_shared<GtkPanel>(std::move(shell), panel_class);
    registry_.put(panel);
    return panel;
  }
  std::shared_ptr<Panel> get(const std::string& label) const override { return registry_.get(label); }
  std::shared_ptr<Window> to_window(const std::string& label) override {
    auto panel = registry_.take(label);
    if (!panel) return nullptr;
    if (GtkWindow* w = panel->window()->gtk_window()) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NORMAL);
    return app_.window(label);
  }

  // While a dialog of the program is open the panels leave the layer above
  // the other windows, so that they cannot cover it (main thread).
  void dialog_opened() {
    if (open_dialogs_++ == 0) each_panel([](GtkPanel& panel) { panel.set_above(false); });
  }
  void dialog_closed() {
    if (open_dialogs_ > 0 && --open_dialogs_ == 0) each_panel([](GtkPanel& panel) { panel.set_above(true); });
  }

 private:
  template <class F>
  void each_panel(F step) {
    for (const char* label : {"popup", "stack"}) {
      if (auto panel = registry_.get(label)) step(*panel);
    }
  }
  GtkAppImpl& app_;
  common::PanelRegistry<GtkPanel> registry_;
  int open_dialogs_ = 0;
};

void panels_dialog_opened(GtkAppImpl& app) { static_cast<GtkPanels&>(app.panels()).dialog_opened(); }
void panels_dialog_closed(GtkAppImpl& app) { static_cast<GtkPanels&>(app.panels()).dialog_closed(); }

}  // namespace

std::unique_ptr<Dialogs> make_dialogs(GtkAppImpl& app) { return std::make_unique<GtkDialogs>(app); }
std::unique_ptr<Opener> make_opener() { return std::make_unique<GtkOpener>(); }
// The platform's hot keys when the options give them; presses reach their
// handlers through the main queue.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts(GtkAppImpl& app) {
  if (!app.options().hotkeys) return std::make_unique<UnavailableShortcuts>();
  std::weak_ptr<MainQueue> queue = app.queue();
  return std::make_unique<common::HotKeyShortcuts>(
      app.options().hotkeys,
      [queue](std::function<void()> task) {
        auto q = queue.lock();
        return q && q->post(std::move(task));
      },
      [&app]() -> App* { return &app; });
}
std::unique_ptr<Panels> make_panels(GtkAppImpl& app) { return std::make_unique<GtkPanels>(app); }

}  // namespace tervo::shell::gtk
