// The desktop web-view shell as the core sees it: the builder that the entry
// point fills in order, the application it builds (state registry, main-thread
// dispatch, events to the pages, windows, menus, tray, paths, plugins) and the
// run events of its event loop.
//
// The event loop runs on the main thread, which owns every window, panel,
// menu and tray; other threads post work to it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "shell/include/ipc.h"
#include "shell/include/menu.h"
#include "shell/include/plugins.h"
#include "shell/include/state.h"
#include "shell/include/types.h"
#include "shell/include/window.h"

namespace tervo::shell {

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  std::optional<int> exit_code;  // ExitRequested: the code asked for
};

// A request to a custom URL scheme and its one answer.
struct UriRequest {
  std::string label;  // the requesting web view
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
};
// A response body that the shell streams from an open file instead of a copy
// in memory; the descriptor is closed with the last reference.
struct UriFileBody {
  int fd = -1;
  std::uint64_t size = 0;  // the length announced
  UriFileBody(int file, std::uint64_t length) : fd(file), size(length) {}
  UriFileBody(const UriFileBody&) = delete;
  UriFileBody& operator=(const UriFileBody&) = delete;
  ~UriFileBody();
};
struct UriResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<const UriFileBody> file;  // when set, the body (and `body` is empty)
};
// Answers once; may be used after the handler returned, from any thread. A
// request whose every responder is dropped unanswered gets 404 "Not Found",
// so the page never waits for an answer that cannot come.
class UriResponder {
 public:
  using Deliver = std::function<void(UriResponse)>;
  UriResponder() = default;
  explicit UriResponder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}
  void respond(UriResponse response) const {
    if (!state_) return;
    Deliver d;
    {
      std::lock_guard lock(state_->mutex);
      d = std::exchange(state_->deliver, nullptr);
    }
    if (d) d(std::move(response));
  }

 private:
  struct State {
    std::mutex mutex;
    Deliver deliver;
    explicit State(Deliver d) : deliver(std::move(d)) {}
    ~State() {
      try {
        if (deliver) deliver(UriResponse{404, {}, "Not Found", nullptr});
      } catch (...) {
        // A destructor must not throw; the request is gone either way.
      }
    }
  };
  std::shared_ptr<State> state_;
};

// Build-time identity of the application.
struct AppConfig {
  std::string identifier = "app.tervo.desktop";
  std::string product_name = "Tervo";
  std::string version;
};

class App;
using AppHandle = std::shared_ptr<App>;

using SetupHook = std::function<std::expected<void, std::string>(App& app)>;
using WindowEventHandler = std::function<void(App& app, Window& window, const WindowEvent& event)>;
using PageLoadHandler = std::function<void(App& app, const PageLoadEvent& event)>;
using UriSchemeHandler = std::function<void(App& app, const UriRequest& request, UriResponder responder)>;
using RunEventHandler = std::function<void(App& app, const RunEvent& event)>;

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;

  AppHandle handle() { return shared_from_this(); }
  const AppConfig& config() const { return config_; }

  // Shared state by type; the first registration of a type wins.
  StateRegistry& state() { return state_; }
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return state_.manage(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state_.get<T>();
  }

  // Main thread.
  virtual bool is_main_thread() const = 0;
  // Queues the task on the event loop; false (task dropped) when the loop has ended.
  virtual bool run_on_main_thread(std::function<void()> task) = 0;

  // Events to the pages: to every window, or to the window with that label.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const json::Value& payload) = 0;

  // Windows by label.
  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  virtual std::expected<std::shared_ptr<Window>, ShellError> create_window(const WindowConfig& config) = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::optional<PhysicalPosition> cursor_position() const = 0;

  // The application menu and the tray.
  virtual std::expected<void, ShellError> set_menu(const Menu& menu) = 0;
  virtual std::expected<std::shared_ptr<Tray>, ShellError> create_tray(TrayConfig config) = 0;
  virtual std::shared_ptr<Tray> tray(std::string_view id) const = 0;

  // Per-user folders of the application's identifier (not created).
  virtual std::expected<std::filesystem::path, ShellError> app_data_dir() const = 0;
  virtual std::expected<std::filesystem::path, ShellError> app_log_dir() const = 0;
  virtual std::expected<std::filesystem::path, ShellError> home_dir() const = 0;

  // Plugins.
  virtual Dialogs& dialogs() = 0;
  virtual Opener& opener() = 0;
  virtual GlobalShortcuts& global_shortcuts() = 0;
  virtual Panels& panels() = 0;

  // Asks the event loop to exit with the code: the run events ExitRequested,
  // then Exit, follow there. A request that cannot be posted is logged.
  virtual void request_exit(int code) = 0;
  virtual void set_activation_policy(ActivationPolicy policy) = 0;

  // Runs the event loop on the calling (main) thread; the setup hook runs
  // once when the loop is ready. A desktop shell never returns from it; the
  // in-process shell returns once setup has run, with setup's failure.
  virtual std::expected<void, ShellError> run(RunEventHandler on_run_event) = 0;

 protected:
  explicit App(AppConfig config) : config_(std::move(config)) {}

 private:
  AppConfig config_;
  StateRegistry state_;
};

// The application builder. Registrations are kept in the order made; the
// plugins are installed and initialised in that order.
class Builder {
 public:
  virtual ~Builder() = default;
  virtual Builder& plugin(Plugin plugin) = 0;
  virtual Builder& on_menu_event(MenuEventHandler handler) = 0;
  virtual Builder& setup(SetupHook hook) = 0;
  virtual Builder& on_window_event(WindowEventHandler handler) = 0;
  virtual Builder& on_page_load(PageLoadHandler handler) = 0;
  virtual Builder& register_asynchronous_uri_scheme_protocol(std::string scheme, UriSchemeHandler handler) = 0;
  virtual Builder& invoke_handler(InvokeHandler handler) = 0;
  virtual std::expected<AppHandle, ShellError> build(AppConfig config) = 0;
};

// Runs `task` on the main thread and waits at most `timeout` for its result:
// at once when already there; none when it could not be posted or did not
// finish in time (it may still run later).
template <class F>
auto run_on_main_sync(App& app, F task, std::chrono::milliseconds timeout) -> std::optional<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "return a value (bool for done) so the caller can tell a time-out");
  if (app.is_main_thread()) return task();
  struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<R> result;
  };
  auto channel = std::make_shared<Channel>();
  bool posted = app.run_on_main_thread([channel, task = std::move(task)]() mutable {
    R value = task();
    std::lock_guard lock(channel->mutex);
    channel->result.emplace(std::move(value));
    channel->cv.notify_all();
  });
  if (!posted) return std::nullopt;
  std::unique_lock lock(channel->mutex);
  channel->cv.wait_for(lock, timeout, [&] { return channel->result.has_value(); });
  return std::move(channel->result);
}

}  // namespace tervo::shell
