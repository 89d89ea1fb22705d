// The GTK shell's own classes. Included only by shell/gtk sources: it pulls
// in GTK and WebKitGTK.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/json.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/single_instance.h"

namespace tervo::shell::gtk {

inline constexpr const char* kLog = "tervo_shell::gtk";

// Tasks for the main thread, run in the order posted.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  bool post(std::function<void()> task);
  void end();
  bool ended() const;

 private:
  static gboolean drain(gpointer data);
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool ended_ = false;
};

struct Hooks {
  std::vector<Plugin> plugins;
  MenuEventHandler on_menu_event;
  SetupHook setup;
  WindowEventHandler on_window_event;
  PageLoadHandler on_page_load;
  std::map<std::string, UriSchemeHandler> uri_schemes;
  InvokeHandler invoke_handler;
};

class GtkAppImpl;

class ShellWindow final : public Window {
 public:
  ShellWindow(GtkAppImpl& app, WindowConfig config);
  ~ShellWindow() override;

  // Makes the widgets and loads the page.
  std::expected<void, ShellError> create(const std::string& url);

  const std::string& label() const override { return config_.label; }
  std::expected<void, ShellError> show() override;
  std::expected<void, ShellError> hide() override;
  std::expected<void, ShellError> close() override;
  std::expected<void, ShellError> set_focus() override;
  std::expected<bool, ShellError> is_visible() const override;
  std::expected<bool, ShellError> is_focused() const override;
  std::expected<void, ShellError> set_always_on_top(bool on) override;
  std::expected<void, ShellError> set_size(LogicalSize size) override;
  std::expected<void, ShellError> set_position(LogicalPosition position) override;
  std::expected<PhysicalPosition, ShellError> outer_position() const override;
  std::expected<PhysicalSize, ShellError> inner_size() const override;
  std::expected<double, ShellError> scale_factor() const override;
  std::expected<std::optional<Monitor>, ShellError> current_monitor() const override;
  std::expected<void, ShellError> set_theme(Theme theme) override;
  std::expected<void, ShellError> set_background_colour(Rgba colour) override;
  std::expected<void, ShellError> start_dragging() override;
  void on_window_event(EventListener listener) override;

  GtkWindow* gtk_window() const { return window_; }
  // Whether a press has asked for a move that waits for the pointer to drag.
  bool drag_pending() const { return pending_drag_.has_value(); }
  WebKitWebView* view() const { return view_; }
  bool alive() const { return window_ != nullptr; }
  // Whether the page listens to `event` (through the shell's event.listen).
  bool listens(const std::string& event) const;
  void subscribe(const std::string& event, std::int64_t id);
  // How many key events wait for the page (keys_wait_for_page).
  std::size_t held_key_count() const { return held_keys_.size(); }
  void unsubscribe(const std::string& event, std::int64_t id);
  // Lets the next navigation to `uri` past the filter (a test's foreign page).
  void allow_once(std::string uri) { allowed_once_ = std::move(uri); }
  void deliver(WindowEvent::Kind kind);
  // A focus event of the X server for this window (focus.cpp's filter, main
  // thread, before the toolkit sees it): `grab` when it was caused by a
  // keyboard grab taking or giving back the keyboard.
  void x_focus_event(bool in, bool grab);

 private:
  friend class GtkAppImpl;
  std::expected<void, ShellError> check() const;
  void apply_background();
  void paint_background(const Rgba& colour);
  bool dragged_past_threshold(gint x_root, gint y_root) const;
  void begin_move(guint32 time);
  void destroyed();
  // Starts a hidden window's page load now when it is still waiting.
  void start_deferred_load();
  static gboolean on_deferred_load(gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer);
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer);
  static void on_realize(GtkWidget*, gpointer);
  static void on_realize_background(GtkWidget*, gpointer);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
  static void on_composited_changed(GdkScreen*, gpointer);
  static gboolean on_key(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  static void on_destroy(GtkWidget*, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
  static void on_active(GObject*, GParamSpec*, gpointer);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer);
  // shows_when_drawn: waits for the page's view, then maps the window.
  void watch_for_view();
  void show_now();
  static void on_view_drawn(GObject*, GAsyncResult*, gpointer);
  // ...then, once mapped, waits for its first paint and reports Drawn.
  void watch_for_paint();
  static void on_painted(GObject*, GAsyncResult*, gpointer);
  static gboolean on_show_fallback(gpointer);
  static void on_scale(GObject*, GParamSpec*, gpointer);

  GtkAppImpl& app_;
  const WindowConfig config_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::vector<EventListener> listeners_;
  std::multimap<std::string, std::int64_t> subscriptions_;
  std::optional<std::string> allowed_once_;
  // A hidden window's page and the idle source that will load it.
  std::string deferred_url_;
  guint deferred_load_ = 0;
  // The last press on the page: where a window drag starts.
  struct Press {
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> last_press_;
  // The press a move waits on until the pointer drags past the threshold.
  std::optional<Press> pending_drag_;
  // The colour shown before the page paints (and, on a screen without
  // compositing, behind a transparent window's page), and its window rule.
  std::optional<Rgba> background_;
  GtkCssProvider* css_ = nullptr;
  GdkScreen* screen_ = nullptr;  // watched for compositing changes
  int last_x_ = 0, last_y_ = 0, last_w_ = 0, last_h_ = 0;
  bool mapped_ = false;  // between the window manager's map and unmap
  // A visible window waiting for its page before it maps, whether it takes
  // the focus then, the bound on the wait and the look at the page.
  bool show_pending_ = false;
  bool focus_on_show_ = false;
  guint show_fallback_ = 0;
  GCancellable* view_watch_ = nullptr;
  bool paint_pending_ = false;  // shown: the next map waits for the paint
  GCancellable* paint_watch_ = nullptr;
  // A keyboard grab (a global shortcut's key held) took the focus away: the
  // toolkit reports the window inactive, but the window has not lost the
  // focus to another one, so neither that nor its return is reported.
  bool grab_out_ = false;   // the last focus-out came from a grab
  bool grab_held_ = false;  // an Unfocused withheld for it
  // keys_wait_for_page: whether keys wait now (from a page load's start
  // until the page listens), and copies of those that came meanwhile.
  bool keys_waiting_ = false;
  std::vector<GdkEvent*> held_keys_;
  void release_keys();
  void drop_held_keys();
};

class GtkAppImpl final : public GtkApp {
 public:
  GtkAppImpl(AppConfig config, Options options, Hooks hooks);
  ~GtkAppImpl() override;

  // App
  bool is_main_thread() const override;
  bool run_on_main_thread(std::function<void()> task) override;
  void emit(std::string_view event, const json::Value& payload) override;
  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  std::expected<std::shared_ptr<Window>, ShellError> create_window(const WindowConfig& config) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<PhysicalPosition> cursor_position() const override;
  std::expected<void, ShellError> set_menu(const Menu& menu) override;
  std::expected<std::shared_ptr<Tray>, ShellError> create_tray(TrayConfig config) override;
  std::shared_ptr<Tray> tray(std::string_view id) const override;
  std::expected<std::filesystem::path, ShellError> app_data_dir() const override;
  std::expected<std::filesystem::path, ShellError> app_log_dir() const override;
  std::expected<std::filesystem::path, ShellError> home_dir() const override;
  Dialogs& dialogs() override;
  Opener& opener() override;
  GlobalShortcuts& global_shortcuts() override;
  Panels& panels() override;
  void request_exit(int code) override;
  void set_activation_policy(ActivationPolicy policy) override;
  std::expected<void, ShellError> run(RunEventHandler on_run_event) override;

  // GtkApp
  std::expected<void, ShellError> start(RunEventHandler on_run_event) override;
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) override;
  std::optional<std::string> evaluate(std::string_view label, std::string_view script,
                                      std::chrono::milliseconds timeout) override;
  std::optional<Image> snapshot(std::string_view label, std::chrono::milliseconds timeout) override;
  bool load_foreign_html(std::string_view label, std::string_view html, std::string_view base_uri) override;
  std::optional<int> exit_code() const override;
  void shutdown() override;

  // The single-instance guard, kept for the application's life.
  void adopt_instance(std::unique_ptr<SingleInstance> instance) { instance_ = std::move(instance); }
  // Lines from before logging started, logged once setup has run.
  void defer_warning(std::string line) { early_warnings_.push_back(std::move(line)); }
  // The system asks the program to end (SIGTERM, SIGHUP, SIGINT, the
  // display's loss): the run events ExitRequested, then Exit, run at once on
  // the calling thread, then the loop ends. Once per process, whatever
  // asked first; a later call, or one after request_exit's, does nothing.
  void end_on_request();

  // For the windows.
  const Hooks& hooks() const { return hooks_; }
  const Options& options() const { return options_; }
  WebKitWebContext* web_context();
  GtkApplication* application() const { return application_; }
  const std::shared_ptr<MainQueue>& queue() const { return queue_; }
  std::shared_ptr<ShellWindow> shell_window(std::string_view label) const;
  // A live web view of another window, whose web process a new view shares;
  // null when there is none.
  WebKitWebView* any_live_view(const ShellWindow& except) const;
  void forget_window(const std::string& label);
  // An IPC call from a window's page (main thread).
  void handle_message(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  // The private folder for files the shell writes (tray icons).
  std::expected<std::filesystem::path, ShellError> private_dir();

 private:
  std::expected<void, ShellError> ensure_started();
  void deliver_event(const std::optional<std::string>& target, const std::string& event, const std::string& payload);
  void handle_shell_command(ShellWindow& window, const std::string& name, const json::Value& args,
                            const Resolver& resolver);
  static void on_page_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_menu_action(GSimpleAction* action, GVariant* parameter, gpointer data);
  static gboolean on_signal(gpointer data);
  void watch_lifecycle();

  Options options_;
  Hooks hooks_;
  std::unique_ptr<SingleInstance> instance_;
  std::vector<std::string> early_warnings_;
  std::vector<guint> signal_sources_;
  std::thread::id main_thread_;
  std::shared_ptr<MainQueue> queue_;
  GtkApplication* application_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool started_ = false;
  RunEventHandler on_run_event_;

  mutable std::mutex mutex_;  // the registries below
  std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<Tray>, std::less<>> trays_;
  std::optional<int> exit_code_;
  std::optional<ActivationPolicy> policy_;
  // Set by whichever end runs the exit's run events first.
  std::atomic<bool> ending_{false};

  std::vector<std::string> menu_actions_;  // detailed action names with accelerators
  std::optional<std::filesystem::path> private_dir_;

  std::unique_ptr<Dialogs> dialogs_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::unique_ptr<Panels> panels_;
};

// The plugins (plugins.cpp).
std::unique_ptr<Dialogs> make_dialogs(GtkAppImpl& app);
std::unique_ptr<Opener> make_opener();
std::unique_ptr<GlobalShortcuts> make_global_shortcuts(GtkAppImpl& app);
std::unique_ptr<Panels> make_panels(GtkAppImpl& app);

// Shows the application chooser (app_chooser.cpp, main thread); `done`
// hears the choice, or none, once, when the dialog goes.
GtkWidget* show_application_chooser(const ApplicationRequest& request,
                                    std::function<void(std::optional<PickedApplication>)> done);

// Shows a page's drop-down list as the toolkit's menu, kept on the screen
// (option_menu.cpp); the web view's "show-option-menu" handler.
gboolean show_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent* event, GdkRectangle* field,
                          gpointer);

// Raises and focuses a window now (focus.cpp). A request that carries no
// time reads to a window manager as focus stealing, and one that prevents it
// leaves the focus where it was; a global shortcut has no event time of the
// toolkit's own, so the request carries the X server's current time.
void present_now(GtkWindow* window);
// Has the X server's focus events of the program's windows reach their
// ShellWindow (x_focus_event) before the toolkit handles them. Once.
void watch_focus_events(ShellWindow& window);
void forget_focus_events(ShellWindow& window);

// The page's IPC call (a JSON object with "cmd" and "args"), or nothing when
// the text is not one JSON object or repeats a key anywhere.
std::optional<json::Value> parse_call(std::string_view text);

// The folder of the single-instance socket and the tray's icon files: the
// application's folder under the runtime folder, else (no runtime folder, or
// one that is not private) the private data folder. The instance lock is
// always in the data folder: it is the history that must not be shared.
struct GuardFolder {
  std::filesystem::path path;
  std::filesystem::path lock;          // the private data folder
  std::optional<std::string> warning;  // why the data folder was used
};
std::expected<GuardFolder, std::string> guard_folder(const Options& options, const std::string& identifier);
// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>.
std::expected<std::filesystem::path, std::string> data_folder(const std::string& identifier);

// A monitor in physical pixels.
Monitor describe_monitor(GdkMonitor* monitor, int index);

// Sets the application-wide dark preference of GTK (and so of the web
// views' colour scheme); the desktop's own preference is read before the
// first change (desktop_settings.cpp).
void set_application_dark(bool dark);

// Keeps GDK and EGL from loading a GL driver into this process; called
// before the display opens (graphics.cpp).
void keep_gl_out_of_this_process();

// Menus built from the shell's model (tray.cpp).
GtkWidget* build_gtk_menu(const Menu& menu, const std::function<void(const std::string& id)>& on_activate);

std::expected<std::shared_ptr<Tray>, ShellError> make_tray(GtkAppImpl& app, TrayConfig config);
// The tray icon as our own StatusNotifierItem (status_notifier.cpp); null
// when the session bus has no StatusNotifierWatcher.
std::shared_ptr<Tray> make_status_notifier(GtkAppImpl& app, TrayConfig config);
// Removes the tray icon frames in `folder` of processes that are gone, and
// this process's own too when `own_too`.
void remove_tray_icons(const std::filesystem::path& folder, bool own_too);

}  // namespace tervo::shell::gtk
