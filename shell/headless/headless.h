// The in-process shell for tests and tools. The thread that builds the
// application is its main thread and drives the event loop by hand (pump,
// pump_until); emitted events and the state of windows, menus, tray, panels,
// shortcuts and the opener are recorded; dialogs answer from a script.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/common/panels.h"
#include "shell/include/app.h"

namespace tervo::shell::headless {

struct Options {
  std::optional<std::filesystem::path> data_dir;  // none: the path resolver fails
  std::optional<std::filesystem::path> log_dir;
  std::optional<std::filesystem::path> home_dir;
  double scale_factor = 1.0;  // of every window
  std::vector<Monitor> monitors;
  // A waiting pump ends its wait as soon as a task is posted, a call is
  // answered, an event is emitted or wake() is called. For a condition that
  // changes outside the shell it also looks again after a short sleep that
  // grows up to this; none: it looks again only on those.
  std::optional<std::chrono::milliseconds> recheck = std::chrono::milliseconds(5);
};

// One event sent to the pages.
struct EmittedEvent {
  std::string event;
  std::optional<std::string> target;  // none: every window
  json::Value payload;
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

// One call made through the headless shell, answered later.
class PendingCall {
 public:
  bool answered() const;
  std::optional<Answer> answer() const;

 private:
  friend class HeadlessApp;
  void set(Answer answer);
  mutable std::mutex mutex_;
  std::optional<Answer> answer_;
};

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(std::weak_ptr<class HeadlessApp> app, WindowConfig config, double scale_factor);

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

  // What a test looks at.
  struct Snapshot {
    WindowConfig config;
    bool visible = false;
    bool focused = false;
    bool always_on_top = false;
    bool closed = false;
    LogicalPosition position;
    LogicalSize size;
    std::optional<Theme> theme;
    std::optional<Rgba> background_colour;  // the last set, else the config's
    int drags = 0;
  };
  Snapshot snapshot() const;
  // While set, every operation fails with this text.
  void set_failure(std::optional<std::string> message);

 private:
  friend class HeadlessApp;
  std::expected<void, ShellError> check() const;
  std::vector<EventListener> listeners() const;
  void set_focused_flag(bool on);
  std::weak_ptr<HeadlessApp> app_;
  const WindowConfig config_;
  const double scale_;
  mutable std::mutex mutex_;
  Snapshot state_;
  std::optional<std::string> failure_;
  std::vector<EventListener> listeners_;
};

class HeadlessTray final : public Tray {
 public:
  explicit HeadlessTray(TrayConfig config);
  const std::string& id() const override { return id_; }
  std::expected<void, ShellError> set_icon(const std::string& png) override;
  std::expected<void, ShellError> set_icon_as_template(bool on) override;
  std::expected<void, ShellError> set_icon_named(const std::optional<NamedIcon>& icon) override;
  std::expected<void, ShellError> set_menu(const Menu& menu) override;
  std::expected<void, ShellError> set_tooltip(const std::string& tooltip) override;
  TrayConfig snapshot() const;

 private:
  const std::string id_;
  mutable std::mutex mutex_;
  TrayConfig config_;
};

class HeadlessApp final : public App {
 public:
  struct Hooks {
    std::vector<Plugin> plugins;
    MenuEventHandler on_menu_event;
    SetupHook setup;
    WindowEventHandler on_window_event;
    PageLoadHandler on_page_load;
    std::map<std::string, UriSchemeHandler> uri_schemes;
    InvokeHandler invoke_handler;
  };

  HeadlessApp(AppConfig config, Options options, Hooks hooks);
  ~HeadlessApp() override;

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

  // The event loop, driven by the main thread.
  // Runs the queued tasks, also those queued meanwhile; the number run.
  std::size_t pump();
  // Pumps until `done` holds or the time-out passes; whether it holds.
  // Between looks it waits as Options::recheck says. The default time-out
  // only ends a wait that would hang: a busy machine never runs into it.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Ends the wait of a pump_until on the main thread so that it looks at its
  // condition again: for a condition that changes outside the shell. Any thread.
  void wake();

  // A call from the page in the window `label` (a window of that label need
  // not exist: then the caller is no window). Delivered on the next pump.
  std::shared_ptr<PendingCall> invoke(std::string label, std::string command, InvokePayload payload);
  // invoke, then pump until answered; none on time-out (by default, as
  // patient as pump_until).
  std::optional<Answer> call(std::string label, std::string command, InvokePayload payload,
                             std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Recorded events, in emission order.
  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> take_events();
  // Called with each event as it is emitted, on the emitting thread.
  void set_event_observer(std::function<void(const EmittedEvent&)> observer);

  // Windows, menus, trays and panels as the core left them.
  std::shared_ptr<HeadlessWindow> headless_window(std::string_view label) const;
  std::optional<Menu> app_menu() const;
  std::shared_ptr<HeadlessTray> headless_tray(std::string_view id) const;
  std::optional<ActivationPolicy> activation_policy() const;
  // The label's panel as the core left it; none when the label has no panel.
  struct PanelSnapshot {
    PanelClass panel_class = PanelClass::Popup;
    common::PanelState settings;
    bool key = false;
    bool visible = false;
  };
  std::optional<PanelSnapshot> panel_snapshot(std::string_view label) const;

  // Simulated input, delivered on the next pump.
  void window_event(std::string_view label, WindowEvent::Kind kind);
  void page_load(std::string_view label, PageLoadEvent::Kind kind, std::string url = {});
  void menu_click(std::string id);
  void tray_menu_click(std::string tray_id, std::string item_id);
  void tray_icon_event(std::string tray_id, TrayIconEvent event);
  // false when no handler holds the accelerator.
  bool press_shortcut(std::string_view accelerator, ShortcutState state = ShortcutState::Pressed);
  // The keyboard's layout changed: the layout handler runs on the next
  // pump; false when none is set.
  bool change_keyboard_layout();
  void second_instance(std::vector<std::string> args, std::string cwd);
  // A request to a registered scheme; the response arrives through `on_response`.
  bool uri_request(std::string scheme, UriRequest request, std::function<void(UriResponse)> on_response);

  // Environment a test sets.
  void set_monitors(std::vector<Monitor> monitors);
  void set_cursor(std::optional<PhysicalPosition> position);
  // Makes `accelerator` taken by another application: registering it fails.
  void set_shortcut_taken(std::string accelerator, bool taken = true);

  // Dialog script: answers used in order; an empty script answers none (cancelled).
  void script_save_file(std::optional<std::filesystem::path> answer);
  void script_pick_file(std::optional<std::filesystem::path> answer);
  void script_pick_application(std::optional<PickedApplication> answer);
  std::vector<ApplicationRequest> application_requests() const;
  std::vector<SaveFileRequest> save_requests() const;
  std::vector<OpenFileRequest> pick_requests() const;
  std::vector<AlertRequest> alerts() const;

  // Opener record: "url:<address>", "path:<path>", "reveal:<path>".
  std::vector<std::string> opened() const;
  // While set, every opener call fails with this text (and is not recorded).
  void set_opener_failure(std::optional<std::string> message);

  std::vector<std::string> registered_shortcuts() const;

  std::optional<int> exit_code() const;  // after the Exit run event
  std::vector<int> exit_requests() const;

  // Ends the event loop, drops every window, tray and registered object.
  void shutdown();

 private:
  friend class HeadlessWindow;
  class DialogsImpl;
  class OpenerImpl;
  class ShortcutsImpl;
  class PanelsImpl;

  void deliver_window_event(const std::shared_ptr<HeadlessWindow>& window, WindowEvent::Kind kind);
  void focus_window(const HeadlessWindow& window);
  void close_window(const std::string& label);
  bool post(std::function<void()> task);

  const Options options_;
  Hooks hooks_;
  std::thread::id main_thread_;

  mutable std::mutex loop_mutex_;
  std::condition_variable loop_cv_;
  std::deque<std::function<void()>> tasks_;
  std::uint64_t wakes_ = 0;  // raised by every post and wake()
  bool loop_ended_ = false;

  mutable std::mutex mutex_;  // everything below
  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<HeadlessTray>, std::less<>> trays_;
  std::optional<Menu> menu_;
  std::optional<ActivationPolicy> policy_;
  std::vector<Monitor> monitors_;
  std::optional<PhysicalPosition> cursor_;
  std::vector<EmittedEvent> events_;
  std::function<void(const EmittedEvent&)> observer_;
  std::optional<int> exit_code_;
  std::vector<int> exit_requests_;
  RunEventHandler on_run_event_;

  std::unique_ptr<DialogsImpl> dialogs_;
  std::unique_ptr<OpenerImpl> opener_;
  std::unique_ptr<ShortcutsImpl> shortcuts_;
  std::unique_ptr<PanelsImpl> panels_;
};

class HeadlessBuilder final : public Builder {
 public:
  explicit HeadlessBuilder(Options options = {}) : options_(std::move(options)) {}

  Builder& plugin(Plugin plugin) override;
  Builder& on_menu_event(MenuEventHandler handler) override;
  Builder& setup(SetupHook hook) override;
  Builder& on_window_event(WindowEventHandler handler) override;
  Builder& on_page_load(PageLoadHandler handler) override;
  Builder& register_asynchronous_uri_scheme_protocol(std::string scheme, UriSchemeHandler handler) override;
  Builder& invoke_handler(InvokeHandler handler) override;
  std::expected<AppHandle, ShellError> build(AppConfig config) override;

  // The registrations in the order made: "plugin:single-instance", "plugin:dialog",
  // "plugin:opener", "plugin:global-shortcut", "plugin:updater", "plugin:panel",
  // "menu-event", "setup", "window-event", "page-load", "uri-scheme:<name>", "invoke-handler".
  const std::vector<std::string>& registrations() const { return registrations_; }

  // The built application with its test surface (null before build).
  std::shared_ptr<HeadlessApp> app() const { return app_; }

 private:
  Options options_;
  HeadlessApp::Hooks hooks_;
  std::vector<std::string> registrations_;
  std::shared_ptr<HeadlessApp> app_;
};

}  // namespace tervo::shell::headless
